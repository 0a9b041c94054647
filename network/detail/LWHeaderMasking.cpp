/*
 * Builds log texts in which secret values are replaced by a fixed mask while field names and the
 * rest of a URL stay readable. Header fields are judged by name alone, and the request text is
 * built on the URL text, so both treat a password alike.
 */
#include "network/detail/LWHeaderMasking.h"

#include <array>

#include "platform/foundation/Plist.h"
#include "platform/network/URLRequest.h"
#include "policy/Configurations/LWTunnelingConfig.h"

namespace lwnet {

namespace {
// Credentials, the tunnel's own fields (the app's URL, its service) and the
// tunnelling policy's header lines (user and device identities).
bool isMaskedField(const std::string& name) {
  static constexpr std::array<const char*, 4> kFields{"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"};
  for (const char* field : kFields)
    if (pf::equalsIgnoringCase(name, field)) return true;
  static constexpr std::string_view kTunnelPrefix = "X-Quorvane-";
  // The prefix is 11 characters long, so "x-quorvane-app" matches through its first 11 in either
  // letter case, while a shorter name is ruled out by its size.
  if (name.size() >= kTunnelPrefix.size() &&
      pf::equalsIgnoringCase(std::string_view(name).substr(0, kTunnelPrefix.size()), kTunnelPrefix))
    return true;
  return LWTunnelingConfig::isPolicyHeaderName(name);
}
}  // namespace

std::string maskedHeaderFields(const pf::HTTPHeaderFields& fields) {
  pf::PlistDictionary shown;
  // The whole value is replaced, so not even its length shows.
  for (const auto& [name, value] : fields) shown.set(name, pf::Plist(isMaskedField(name) ? kMaskedValue : value));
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
