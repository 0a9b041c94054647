#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/URL.h"
#include "platform/network/URLTypes.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

// The runtime class "NSHTTPCookie": one cookie as a server set it.
class PF_EXPORT HTTPCookie : public Object {
 public:
  static Class* runtimeClass();
  std::string name;
  std::string value;
  std::string domain;  // a leading "." matches subdomains too
  std::string path = "/";
  std::optional<double> expiresDate;  // platform-clock date; absent: session only
  bool secure = false;
  bool httpOnly = false;

  bool matches(const URL& url, double now) const;
};

// Cookies of the folded Set-Cookie value of FIELDS for URL: values joined with
// commas, whose Expires dates hold commas too. Invalid cookies are skipped.
PF_EXPORT std::vector<std::shared_ptr<HTTPCookie>> parseSetCookie(const HTTPHeaderFields& fields, const URL& url);
// The seconds since 1970 of an HTTP date (RFC 1123, RFC 850 or asctime form).
PF_EXPORT std::optional<double> parseHTTPDate(std::string_view text);

// The runtime class "NSHTTPCookieStorage": cookies by domain and path.
class PF_EXPORT HTTPCookieStorage : public Object {
 public:
  static Class* runtimeClass();
  // The process's storage, through +sharedHTTPCookieStorage.
  static std::shared_ptr<HTTPCookieStorage> shared();

 private:
  friend struct HTTPCookieStorageAccess;
  Mutex mutex_;
  std::vector<std::shared_ptr<HTTPCookie>> cookies_ PF_GUARDED_BY(mutex_);
};

}  // namespace pf

namespace pf::msg::NSHTTPCookie {
using Cookies = std::vector<Id>;
inline constinit const ClassMessage<Cookies(const HTTPHeaderFields&, const URL&)> cookiesWithResponseHeaderFields{
    "cookiesWithResponseHeaderFields:forURL:"};
inline constinit const ClassMessage<HTTPHeaderFields(const Cookies&)> requestHeaderFieldsWithCookies{
    "requestHeaderFieldsWithCookies:"};
inline constinit const Message<std::string()> name{"name"};
inline constinit const Message<std::string()> value{"value"};
inline constinit const Message<std::string()> domain{"domain"};
inline constinit const Message<std::string()> path{"path"};
inline constinit const Message<std::optional<double>()> expiresDate{"expiresDate"};
inline constinit const Message<bool()> isSecure{"isSecure"};
inline constinit const Message<bool()> isHTTPOnly{"isHTTPOnly"};
inline constinit const Message<bool()> isSessionOnly{"isSessionOnly"};
}  // namespace pf::msg::NSHTTPCookie

namespace pf::msg::NSHTTPCookieStorage {
using Cookies = std::vector<Id>;
using OptURL = std::optional<URL>;
inline constinit const ClassMessage<Id()> sharedHTTPCookieStorage{"sharedHTTPCookieStorage"};
inline constinit const Message<void(const Cookies&, const OptURL&, const OptURL&)> setCookiesForURL{
    "setCookies:forURL:mainDocumentURL:"};
inline constinit const Message<void(const Id&)> setCookie{"setCookie:"};
inline constinit const Message<void(const Id&)> deleteCookie{"deleteCookie:"};
inline constinit const Message<Cookies(const URL&)> cookiesForURL{"cookiesForURL:"};
inline constinit const Message<Cookies()> cookies{"cookies"};
}  // namespace pf::msg::NSHTTPCookieStorage
