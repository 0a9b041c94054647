/*
 * Declares the session configuration as an object with public fields, together with the typed
 * messages that reach it through the runtime. Apps use the messages, which runtimeClass binds to
 * getters and setters, while C++ code such as the task engine reads the fields directly. Lists and
 * headers are returned by value, so changing a returned one has no effect until it is set again.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/network/URLTypes.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

// The runtime class "NSURLSessionConfiguration". A default configuration
// uses the process's cookie storage and URL cache; an ephemeral one a fresh
// storage and cache of its own; a background one is a default one with an
// identifier. protocolClasses holds the built-in HTTP protocol class.
class PF_EXPORT URLSessionConfiguration : public Object {
 public:
  static Class* runtimeClass();
  static std::shared_ptr<URLSessionConfiguration> makeDefault();
  static std::shared_ptr<URLSessionConfiguration> makeEphemeral();

  // Empty unless the configuration was made as a background one.
  std::optional<std::string> identifier;
  // Order counts: the task engine asks these classes in turn and puts the registered ones just
  // before the built-in class.
  std::vector<Class*> protocolClasses;
  Id cookieStorage;
  // Null turns caching off: the task engine then neither looks up nor stores answers.
  Id urlCache;
  double timeoutIntervalForRequest = 60.0;
  // In seconds: 7 * 24 * 3600 = 604,800, one week.
  double timeoutIntervalForResource = 7 * 24 * 3600.0;
  // Fill in fields a request does not set itself; the request's own value wins.
  HTTPHeaderFields additionalHeaders;
  // Applies to requests that leave their own policy at the default.
  std::uint64_t requestCachePolicy = NSURLRequestUseProtocolCachePolicy;
  bool shouldSetCookies = true;
  bool ephemeral = false;
};

// The built-in HTTP protocol class (over libcurl).
PF_EXPORT Class* builtInHTTPProtocolClass();

}  // namespace pf

namespace pf::msg::NSURLSessionConfiguration {
using Classes = std::vector<Class*>;
using OptText = std::optional<std::string>;
// The string is the selector, in which a colon stands for an argument, so it must agree with the
// signature. constinit guarantees setup at compile time, which lets static initialisers elsewhere
// use these messages.
inline constinit const ClassMessage<Id()> defaultSessionConfiguration{"defaultSessionConfiguration"};
inline constinit const ClassMessage<Id()> ephemeralSessionConfiguration{"ephemeralSessionConfiguration"};
inline constinit const ClassMessage<Id(const std::string&)> backgroundSessionConfigurationWithIdentifier{
    "backgroundSessionConfigurationWithIdentifier:"};
inline constinit const ClassMessage<Id(const std::string&)> backgroundSessionConfiguration{
    "backgroundSessionConfiguration:"};
inline constinit const Message<OptText()> identifier{"identifier"};
inline constinit const Message<Classes()> protocolClasses{"protocolClasses"};
inline constinit const Message<void(const Classes&)> setProtocolClasses{"setProtocolClasses:"};
inline constinit const Message<Id()> HTTPCookieStorage{"HTTPCookieStorage"};
inline constinit const Message<void(const Id&)> setHTTPCookieStorage{"setHTTPCookieStorage:"};
inline constinit const Message<Id()> URLCache{"URLCache"};
inline constinit const Message<void(const Id&)> setURLCache{"setURLCache:"};
inline constinit const Message<double()> timeoutIntervalForRequest{"timeoutIntervalForRequest"};
inline constinit const Message<void(double)> setTimeoutIntervalForRequest{"setTimeoutIntervalForRequest:"};
inline constinit const Message<double()> timeoutIntervalForResource{"timeoutIntervalForResource"};
inline constinit const Message<void(double)> setTimeoutIntervalForResource{"setTimeoutIntervalForResource:"};
inline constinit const Message<HTTPHeaderFields()> HTTPAdditionalHeaders{"HTTPAdditionalHeaders"};
inline constinit const Message<void(const HTTPHeaderFields&)> setHTTPAdditionalHeaders{"setHTTPAdditionalHeaders:"};
inline constinit const Message<std::uint64_t()> requestCachePolicy{"requestCachePolicy"};
inline constinit const Message<void(std::uint64_t)> setRequestCachePolicy{"setRequestCachePolicy:"};
inline constinit const Message<bool()> HTTPShouldSetCookies{"HTTPShouldSetCookies"};
inline constinit const Message<void(bool)> setHTTPShouldSetCookies{"setHTTPShouldSetCookies:"};
}  // namespace pf::msg::NSURLSessionConfiguration
