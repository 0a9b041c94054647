#include "platform/network/URLCache.h"

#include "platform/app/PerProcess.h"
#include "platform/network/URLRequest.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

struct URLCacheAccess {
  static std::mutex& mutex(URLCache* c) { return c->mutex_; }
  static std::map<std::string, Id>& entries(URLCache* c) { return c->entries_; }
};

namespace {
using CacheAccess = URLCacheAccess;

Id sharedCache() {
  static auto* shared = new PerProcess<URLCache>();
  return shared->get([] { return URLCache::makeEmpty(); });
}
}  // namespace

std::string URLCache::keyFor(const Id& request) {
  auto url = msg::NSURLRequest::URL(request);
  if (!url) return {};
  std::string key = url->absoluteString();
  return key.substr(0, key.find('#'));
}

std::shared_ptr<URLCache> URLCache::shared() {
  return objectAs<URLCache>(msg::NSURLCache::sharedURLCache(runtimeClass()));
}

std::shared_ptr<URLCache> URLCache::makeEmpty() {
  return objectAs<URLCache>(msg::NSURLCache::initWithMemoryCapacity(msg::NSObject::alloc(runtimeClass()),
                                                                   4u << 20, 20u << 20, std::nullopt));
}

std::shared_ptr<CachedURLResponse> CachedURLResponse::make(const Id& response, const Id& data,
                                                           std::uint64_t policy) {
  return objectAs<CachedURLResponse>(msg::NSCachedURLResponse::initWithResponseDataUserInfo(
      msg::NSObject::alloc(runtimeClass()), response, data, {}, policy));
}

Class* CachedURLResponse::runtimeClass() {
  namespace m = msg::NSCachedURLResponse;
  using C = CachedURLResponse;
  static Class* cls =
      ClassBuilder("NSCachedURLResponse")
          .native<CachedURLResponse>()
          .method(m::initWithResponseDataUserInfo,
                  [](C* self, Sel, const Id& response, const Id& data, const PlistDictionary& info,
                     std::uint64_t policy) -> Id {
                    self->response = response;
                    self->data = data;
                    self->userInfo = info;
                    self->storagePolicy = policy;
                    return retain(self);
                  })
          .method(m::initWithResponseData,
                  [](C* self, Sel, const Id& response, const Id& data) {
                    return m::initWithResponseDataUserInfo(self, response, data, {}, NSURLCacheStorageAllowed);
                  })
          .method(m::response, [](C* self, Sel) { return self->response; })
          .method(m::data, [](C* self, Sel) { return self->data; })
          .method(m::userInfo, [](C* self, Sel) { return self->userInfo; })
          .method(m::storagePolicy, [](C* self, Sel) { return self->storagePolicy; })
          .build();
  return cls;
}

Class* URLCache::runtimeClass() {
  namespace m = msg::NSURLCache;
  static Class* cls =
      ClassBuilder("NSURLCache")
          .native<URLCache>()
          .method(m::sharedURLCache, [](Class*, Sel) { return sharedCache(); })
          .method(m::initWithMemoryCapacity,
                  [](URLCache* self, Sel, std::uint64_t, std::uint64_t, const std::optional<std::string>&) {
                    return retain(self);
                  })
          .method(m::cachedResponseForRequest,
                  [](URLCache* self, Sel, const Id& request) -> Id {
                    std::lock_guard<std::mutex> lock(CacheAccess::mutex(self));
                    auto it = CacheAccess::entries(self).find(keyFor(request));
                    return it == CacheAccess::entries(self).end() ? nullptr : it->second;
                  })
          .method(m::storeCachedResponseForRequest,
                  [](URLCache* self, Sel, const Id& cached, const Id& request) {
                    std::string key = keyFor(request);
                    if (key.empty() || !objectAs<CachedURLResponse>(cached.get())) return;
                    if (msg::NSCachedURLResponse::storagePolicy(cached) == NSURLCacheStorageNotAllowed) return;
                    std::lock_guard<std::mutex> lock(CacheAccess::mutex(self));
                    CacheAccess::entries(self)[key] = cached;
                  })
          .method(m::removeCachedResponseForRequest,
                  [](URLCache* self, Sel, const Id& request) {
                    std::lock_guard<std::mutex> lock(CacheAccess::mutex(self));
                    CacheAccess::entries(self).erase(keyFor(request));
                  })
          .method(m::removeAllCachedResponses,
                  [](URLCache* self, Sel) {
                    std::lock_guard<std::mutex> lock(CacheAccess::mutex(self));
                    CacheAccess::entries(self).clear();
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSCachedURLResponse", &CachedURLResponse::runtimeClass);
PF_REGISTER_CLASS("NSURLCache", &URLCache::runtimeClass);

}  // namespace pf
