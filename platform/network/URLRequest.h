#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/URL.h"
#include "platform/network/URLTypes.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

// What a request holds.
struct PF_EXPORT URLRequestFields {
  std::optional<URL> url;
  std::string method = "GET";
  HTTPHeaderFields headers;
  Id body;
  Id bodyStream;
  std::uint64_t cachePolicy = NSURLRequestUseProtocolCachePolicy;
  double timeout = 60.0;
  std::optional<URL> mainDocumentURL;
  bool shouldHandleCookies = true;   // NO: the built-in protocol neither sends nor stores cookies
  bool shouldUsePipelining = false;  // kept and answered; loads here never pipeline
  std::map<std::string, Id> properties;
};

// The runtime class "NSURLRequest": URL, method, headers, a body as data or
// as a stream, cache policy, timeout, main-document URL, and the properties
// that protocol classes put on a request (NSURLProtocol's property store,
// which travels with every copy).
class PF_EXPORT URLRequest : public Object {
 public:
  static Class* runtimeClass();
  // A new request for URL, through +requestWithURL:.
  static std::shared_ptr<URLRequest> with(const URL& url);

  std::optional<URL> url() const;
  std::string method() const;
  HTTPHeaderFields headers() const;
  std::optional<std::string> header(std::string_view name) const;
  Id body() const;        // NSData or null
  Id bodyStream() const;  // NSInputStream or null
  std::uint64_t cachePolicy() const;
  double timeoutInterval() const;
  std::optional<URL> mainDocumentURL() const;
  bool shouldHandleCookies() const;

  // The property store (NSURLProtocol's class methods reach it).
  Id property(const std::string& key) const;
  void setProperty(const std::string& key, Id value);
  void removeProperty(const std::string& key);

 private:
  friend struct URLRequestAccess;
  mutable Mutex mutex_;
  URLRequestFields fields_ PF_GUARDED_BY(mutex_);
};

// The runtime class "NSMutableURLRequest".
class PF_EXPORT MutableURLRequest : public URLRequest {
 public:
  static Class* runtimeClass();
  static std::shared_ptr<MutableURLRequest> with(const URL& url);
};

// A mutable copy of REQUEST, through -mutableCopy (null for null).
PF_EXPORT std::shared_ptr<MutableURLRequest> mutableCopyOf(const Id& request);

}  // namespace pf

namespace pf::msg::NSURLRequest {
using OptURL = std::optional<pf::URL>;
inline constinit const ClassMessage<Id(const pf::URL&)> requestWithURL{"requestWithURL:"};
inline constinit const ClassMessage<Id(const pf::URL&, std::uint64_t, double)> requestWithURLCachePolicyTimeout{
    "requestWithURL:cachePolicy:timeoutInterval:"};
inline constinit const Message<Id(const pf::URL&)> initWithURL{"initWithURL:"};
inline constinit const Message<OptURL()> URL{"URL"};
inline constinit const Message<std::string()> HTTPMethod{"HTTPMethod"};
inline constinit const Message<HTTPHeaderFields()> allHTTPHeaderFields{"allHTTPHeaderFields"};
inline constinit const Message<std::optional<std::string>(const std::string&)> valueForHTTPHeaderField{
    "valueForHTTPHeaderField:"};
inline constinit const Message<Id()> HTTPBody{"HTTPBody"};
inline constinit const Message<Id()> HTTPBodyStream{"HTTPBodyStream"};
inline constinit const Message<std::uint64_t()> cachePolicy{"cachePolicy"};
inline constinit const Message<double()> timeoutInterval{"timeoutInterval"};
inline constinit const Message<OptURL()> mainDocumentURL{"mainDocumentURL"};
inline constinit const Message<bool()> HTTPShouldHandleCookies{"HTTPShouldHandleCookies"};
inline constinit const Message<bool()> HTTPShouldUsePipelining{"HTTPShouldUsePipelining"};
}  // namespace pf::msg::NSURLRequest

namespace pf::msg::NSMutableURLRequest {
using OptURL = std::optional<pf::URL>;
inline constinit const Message<void(const OptURL&)> setURL{"setURL:"};
inline constinit const Message<void(const std::string&)> setHTTPMethod{"setHTTPMethod:"};
inline constinit const Message<void(const std::optional<std::string>&, const std::string&)> setValueForHTTPHeaderField{
    "setValue:forHTTPHeaderField:"};
inline constinit const Message<void(const std::string&, const std::string&)> addValueForHTTPHeaderField{
    "addValue:forHTTPHeaderField:"};
inline constinit const Message<void(const HTTPHeaderFields&)> setAllHTTPHeaderFields{"setAllHTTPHeaderFields:"};
inline constinit const Message<void(const Id&)> setHTTPBody{"setHTTPBody:"};
inline constinit const Message<void(const Id&)> setHTTPBodyStream{"setHTTPBodyStream:"};
inline constinit const Message<void(std::uint64_t)> setCachePolicy{"setCachePolicy:"};
inline constinit const Message<void(double)> setTimeoutInterval{"setTimeoutInterval:"};
inline constinit const Message<void(const OptURL&)> setMainDocumentURL{"setMainDocumentURL:"};
inline constinit const Message<void(bool)> setHTTPShouldHandleCookies{"setHTTPShouldHandleCookies:"};
inline constinit const Message<void(bool)> setHTTPShouldUsePipelining{"setHTTPShouldUsePipelining:"};
}  // namespace pf::msg::NSMutableURLRequest
