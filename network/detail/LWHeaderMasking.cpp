#include "network/detail/LWHeaderMasking.h"

#include <array>

#include "platform/foundation/Plist.h"
#include "platform/network/URLRequest.h"

namespace lwnet {

namespace {
bool isCredentialField(const std::string& name) {
  static constexpr std::array<const char*, 4> kFields{"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"};
  for (const char* field : kFields)
    if (pf::equalsIgnoringCase(name, field)) return true;
  return false;
}
}  // namespace

std::string maskedHeaderFields(const pf::HTTPHeaderFields& fields) {
  pf::PlistDictionary shown;
  for (const auto& [name, value] : fields) shown.set(name, pf::Plist(isCredentialField(name) ? kMaskedValue : value));
  return pf::Plist(std::move(shown)).description();
}

std::string maskedURL(const std::optional<pf::URL>& url) {
  if (!url) return "(null)";
  if (!url->password()) return url->absoluteString();
  pf::URLComponents parts(*url);
  parts.password = kMaskedValue;
  return parts.string().value_or(url->absoluteString());
}

std::string maskedRequest(const pf::Id& request) {
  if (!request) return "(null)";
  return "<NSURLRequest: " + maskedURL(pf::msg::NSURLRequest::URL(request)) + ">";
}

}  // namespace lwnet
