#include "platform/network/URLSessionConfiguration.h"

#include "platform/network/HTTPCookie.h"
#include "platform/network/URLCache.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

namespace {
namespace m = msg::NSURLSessionConfiguration;
using C = URLSessionConfiguration;

std::shared_ptr<C> fresh(Class* cls, bool ephemeral) {
  auto config = objectAs<C>(msg::NSObject::init(msg::NSObject::alloc(cls)));
  config->protocolClasses = {builtInHTTPProtocolClass()};
  config->ephemeral = ephemeral;
  if (ephemeral) {
    config->cookieStorage = make<HTTPCookieStorage>();
    config->urlCache = URLCache::makeEmpty();
  } else {
    config->cookieStorage = HTTPCookieStorage::shared();
    config->urlCache = URLCache::shared();
  }
  return config;
}
}  // namespace

std::shared_ptr<C> URLSessionConfiguration::makeDefault() {
  return objectAs<C>(m::defaultSessionConfiguration(runtimeClass()));
}
std::shared_ptr<C> URLSessionConfiguration::makeEphemeral() {
  return objectAs<C>(m::ephemeralSessionConfiguration(runtimeClass()));
}

Class* URLSessionConfiguration::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSURLSessionConfiguration")
          .native<URLSessionConfiguration>()
          .method(m::defaultSessionConfiguration, [](Class* c, Sel) -> Id { return fresh(c, false); })
          .method(m::ephemeralSessionConfiguration, [](Class* c, Sel) -> Id { return fresh(c, true); })
          .method(m::backgroundSessionConfigurationWithIdentifier,
                  [](Class* c, Sel, const std::string& identifier) -> Id {
                    auto config = fresh(c, false);
                    config->identifier = identifier;
                    return config;
                  })
          .method(m::backgroundSessionConfiguration,
                  [](Class* c, Sel, const std::string& identifier) {
                    return m::backgroundSessionConfigurationWithIdentifier(c, identifier);
                  })
          .method(m::identifier, [](C* self, Sel) { return self->identifier; })
          .method(m::protocolClasses, [](C* self, Sel) { return self->protocolClasses; })
          .method(m::setProtocolClasses,
                  [](C* self, Sel, const std::vector<Class*>& classes) { self->protocolClasses = classes; })
          .method(m::HTTPCookieStorage, [](C* self, Sel) { return self->cookieStorage; })
          .method(m::setHTTPCookieStorage, [](C* self, Sel, const Id& s) { self->cookieStorage = s; })
          .method(m::URLCache, [](C* self, Sel) { return self->urlCache; })
          .method(m::setURLCache, [](C* self, Sel, const Id& c) { self->urlCache = c; })
          .method(m::timeoutIntervalForRequest, [](C* self, Sel) { return self->timeoutIntervalForRequest; })
          .method(m::setTimeoutIntervalForRequest, [](C* self, Sel, double s) { self->timeoutIntervalForRequest = s; })
          .method(m::timeoutIntervalForResource, [](C* self, Sel) { return self->timeoutIntervalForResource; })
          .method(m::setTimeoutIntervalForResource,
                  [](C* self, Sel, double s) { self->timeoutIntervalForResource = s; })
          .method(m::HTTPAdditionalHeaders, [](C* self, Sel) { return self->additionalHeaders; })
          .method(m::setHTTPAdditionalHeaders,
                  [](C* self, Sel, const HTTPHeaderFields& h) { self->additionalHeaders = h; })
          .method(m::requestCachePolicy, [](C* self, Sel) { return self->requestCachePolicy; })
          .method(m::setRequestCachePolicy, [](C* self, Sel, std::uint64_t p) { self->requestCachePolicy = p; })
          .method(m::HTTPShouldSetCookies, [](C* self, Sel) { return self->shouldSetCookies; })
          .method(m::setHTTPShouldSetCookies, [](C* self, Sel, bool b) { self->shouldSetCookies = b; })
          .method(msg::NSObject::copyWithZone,
                  [](C* self, Sel, void*) -> Id {
                    auto copy = make<C>();
                    copy->identifier = self->identifier;
                    copy->protocolClasses = self->protocolClasses;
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

PF_REGISTER_CLASS("NSURLSessionConfiguration", &URLSessionConfiguration::runtimeClass);

}  // namespace pf
