/*
 * Declares the response objects and the typed messages they answer. The data sits in public
 * members that C++ code can read directly, while message senders reach the same values through the
 * constants in the msg namespaces. Each constant ties a selector string to a C++ signature, which
 * the handlers registered for the class have to match.
 */
#pragma once

#include <optional>
#include <string>

#include "platform/base/Export.h"
#include "platform/foundation/URL.h"
#include "platform/network/URLTypes.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

// The runtime class "NSURLResponse": URL, MIME type, expected length.
class PF_EXPORT URLResponse : public Object {
 public:
  static Class* runtimeClass();
  std::optional<URL> url;
  std::optional<std::string> mimeType;
  // -1 stands for an unknown length and remains when an HTTP response has no usable
  // Content-Length.
  std::int64_t expectedContentLength = -1;
  std::optional<std::string> textEncodingName;
};

// The runtime class "NSHTTPURLResponse": status, version and header fields.
class PF_EXPORT HTTPURLResponse : public URLResponse {
 public:
  static Class* runtimeClass();
  // A response through -initWithURL:statusCode:HTTPVersion:headerFields:.
  static std::shared_ptr<HTTPURLResponse> make(const URL& url, std::int64_t status, const std::string& version,
                                               const HTTPHeaderFields& fields);
  std::optional<std::string> header(std::string_view name) const;

  // 0 lies outside the 100 to 999 that the initialiser accepts, so it marks a response that was
  // not initialised.
  std::int64_t statusCode = 0;
  std::string httpVersion = "HTTP/1.1";
  HTTPHeaderFields headerFields;
};

}  // namespace pf

namespace pf::msg::NSURLResponse {
// From here on the name URL means this constant inside the namespace, which is why the signatures
// below spell the type as pf::URL.
inline constinit const Message<std::optional<pf::URL>()> URL{"URL"};
inline constinit const Message<std::optional<std::string>()> MIMEType{"MIMEType"};
inline constinit const Message<std::int64_t()> expectedContentLength{"expectedContentLength"};
inline constinit const Message<std::optional<std::string>()> textEncodingName{"textEncodingName"};
inline constinit const Message<Id(const pf::URL&, const std::optional<std::string>&, std::int64_t,
                                  const std::optional<std::string>&)>
    initWithURLMIMEType{"initWithURL:MIMEType:expectedContentLength:textEncodingName:"};
}  // namespace pf::msg::NSURLResponse

namespace pf::msg::NSHTTPURLResponse {
// The version is optional here but a plain string in make(), so only message senders can leave it
// out and get the default.
inline constinit const Message<Id(const pf::URL&, std::int64_t, const std::optional<std::string>&,
                                  const HTTPHeaderFields&)>
    initWithURLStatusCode{"initWithURL:statusCode:HTTPVersion:headerFields:"};
inline constinit const Message<std::int64_t()> statusCode{"statusCode"};
inline constinit const Message<HTTPHeaderFields()> allHeaderFields{"allHeaderFields"};
inline constinit const Message<std::optional<std::string>(const std::string&)> valueForHTTPHeaderField{
    "valueForHTTPHeaderField:"};
}  // namespace pf::msg::NSHTTPURLResponse
