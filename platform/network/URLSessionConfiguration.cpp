/*
 * Builds the runtime class NSURLSessionConfiguration and the objects it hands out. The C++
 * factories send the same class messages an app would, and these end in fresh, which fills in the
 * protocol list, cookie storage and cache. The getters and setters then read and write plain
 * fields of the object, with no checks on the values. A copy takes over the fields one by one, so
 * a session can work on a copy while the app goes on changing its own object.
 */
#include "platform/network/URLSessionConfiguration.h"

#include "platform/network/HTTPCookie.h"
#include "platform/network/URLCache.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

namespace {
namespace configuration = msg::NSURLSessionConfiguration;
using SessionConfig = URLSessionConfiguration;

// Allocates through messages to cls, the class that received the call, so a subclass asked for a
// default configuration gets an instance of itself.
std::shared_ptr<SessionConfig> fresh(Class* cls, bool ephemeral) {
  auto config = objectAs<SessionConfig>(msg::NSObject::init(msg::NSObject::alloc(cls)));
  // The list starts with one entry. Classes the app puts in front of it are asked first when a
  // task looks for a protocol.
  config->protocolClasses = {builtInHTTPProtocolClass()};
  config->ephemeral = ephemeral;
  if (ephemeral) {
    // Both objects are created for this configuration, so cookies and answers kept by an ephemeral
    // session do not show up in the shared stores.
    config->cookieStorage = make<HTTPCookieStorage>();
    config->urlCache = URLCache::makeEmpty();
  } else {
    config->cookieStorage = HTTPCookieStorage::shared();
    config->urlCache = URLCache::shared();
  }
  return config;
}
}  // namespace

// Goes through the class message and not straight to fresh, so C++ callers and apps take the same
// path.
std::shared_ptr<SessionConfig> URLSessionConfiguration::makeDefault() {
  return objectAs<SessionConfig>(configuration::defaultSessionConfiguration(runtimeClass()));
}
std::shared_ptr<SessionConfig> URLSessionConfiguration::makeEphemeral() {
  return objectAs<SessionConfig>(configuration::ephemeralSessionConfiguration(runtimeClass()));
}

// The static is initialised once, on the first call, even when several threads arrive together;
// later calls return the same class.
Class* URLSessionConfiguration::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSURLSessionConfiguration")
          .native<URLSessionConfiguration>()
          .method(configuration::defaultSessionConfiguration, [](Class* c, Sel) -> Id { return fresh(c, false); })
          .method(configuration::ephemeralSessionConfiguration, [](Class* c, Sel) -> Id { return fresh(c, true); })
          .method(configuration::backgroundSessionConfigurationWithIdentifier,
                  [](Class* c, Sel, const std::string& identifier) -> Id {
                    // Starts as a default configuration, so it has the shared cookie storage and
                    // cache and ephemeral is false; the identifier is the one difference.
                    auto config = fresh(c, false);
                    config->identifier = identifier;
                    return config;
                  })
          .method(configuration::backgroundSessionConfiguration,
                  [](Class* c, Sel, const std::string& identifier) {
                    // Sent as a message to c, so a subclass that replaces the longer-named method
                    // is used for this one too.
                    return configuration::backgroundSessionConfigurationWithIdentifier(c, identifier);
                  })
          .method(configuration::identifier, [](SessionConfig* self, Sel) { return self->identifier; })
          .method(configuration::protocolClasses, [](SessionConfig* self, Sel) { return self->protocolClasses; })
          .method(configuration::setProtocolClasses,
                  [](SessionConfig* self, Sel, const std::vector<Class*>& classes) { self->protocolClasses = classes; })
          .method(configuration::HTTPCookieStorage, [](SessionConfig* self, Sel) { return self->cookieStorage; })
          .method(configuration::setHTTPCookieStorage,
                  [](SessionConfig* self, Sel, const Id& s) { self->cookieStorage = s; })
          .method(configuration::URLCache, [](SessionConfig* self, Sel) { return self->urlCache; })
          .method(configuration::setURLCache, [](SessionConfig* self, Sel, const Id& c) { self->urlCache = c; })
          .method(configuration::timeoutIntervalForRequest,
                  [](SessionConfig* self, Sel) { return self->timeoutIntervalForRequest; })
          .method(configuration::setTimeoutIntervalForRequest,
                  [](SessionConfig* self, Sel, double s) { self->timeoutIntervalForRequest = s; })
          .method(configuration::timeoutIntervalForResource,
                  [](SessionConfig* self, Sel) { return self->timeoutIntervalForResource; })
          .method(configuration::setTimeoutIntervalForResource,
                  [](SessionConfig* self, Sel, double s) { self->timeoutIntervalForResource = s; })
          .method(configuration::HTTPAdditionalHeaders,
                  [](SessionConfig* self, Sel) { return self->additionalHeaders; })
          .method(configuration::setHTTPAdditionalHeaders,
                  [](SessionConfig* self, Sel, const HTTPHeaderFields& h) { self->additionalHeaders = h; })
          .method(configuration::requestCachePolicy, [](SessionConfig* self, Sel) { return self->requestCachePolicy; })
          .method(configuration::setRequestCachePolicy,
                  [](SessionConfig* self, Sel, std::uint64_t p) { self->requestCachePolicy = p; })
          .method(configuration::HTTPShouldSetCookies, [](SessionConfig* self, Sel) { return self->shouldSetCookies; })
          .method(configuration::setHTTPShouldSetCookies,
                  [](SessionConfig* self, Sel, bool b) { self->shouldSetCookies = b; })
          .method(msg::NSObject::copyWithZone,
                  [](SessionConfig* self, Sel, void*) -> Id {
                    // Made with make and not with fresh, since the fields are overwritten below. A
                    // field added to the class needs a line here too, or copies will carry its
                    // default value.
                    auto copy = make<SessionConfig>();
                    copy->identifier = self->identifier;
                    copy->protocolClasses = self->protocolClasses;
                    // The storage and the cache are shared with the original, not duplicated: a
                    // copy of an ephemeral configuration goes on using the same storage and cache
                    // as its source. The lists, headers and identifier are separate values.
                    copy->cookieStorage = self->cookieStorage;
                    copy->urlCache = self->urlCache;
                    copy->timeoutIntervalForRequest = self->timeoutIntervalForRequest;
                    copy->timeoutIntervalForResource = self->timeoutIntervalForResource;
                    copy->additionalHeaders = self->additionalHeaders;
                    copy->requestCachePolicy = self->requestCachePolicy;
                    copy->shouldSetCookies = self->shouldSetCookies;
                    copy->ephemeral = self->ephemeral;
                    return copy;
                  })
          .build();
  return cls;
}

// Registers the function and not its result, so the class can be looked up by name.
PF_REGISTER_CLASS("NSURLSessionConfiguration", &URLSessionConfiguration::runtimeClass);

}  // namespace pf
