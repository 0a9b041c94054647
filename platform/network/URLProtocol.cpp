#include "platform/network/URLProtocol.h"

#include <algorithm>
#include <mutex>

#include "platform/network/URLRequest.h"
#include "platform/network/URLSessionTask.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

namespace {
namespace m = msg::NSURLProtocol;

struct URLProtocolRegistry {
  Mutex mutex;
  std::vector<Class*> classes PF_GUARDED_BY(mutex);  // most recent first
};
URLProtocolRegistry& urlProtocolRegistry() {
  static auto* r = new URLProtocolRegistry();
  return *r;
}

Id currentRequestOf(const Id& task) { return msg::NSURLSessionTask::currentRequest(task); }
}  // namespace

std::vector<Class*> URLProtocol::registeredClasses() {
  MutexLock lock(urlProtocolRegistry().mutex);
  return urlProtocolRegistry().classes;
}

Protocol* urlProtocolClientProtocol() {
  namespace c = msg::NSURLProtocolClient;
  static Protocol* p = ProtocolBuilder("NSURLProtocolClient")
                           .adopt("NSObject")
                           .method(c::wasRedirectedToRequest)
                           .method(c::cachedResponseIsValid)
                           .method(c::didReceiveResponse)
                           .method(c::didLoadData)
                           .method(c::didFinishLoading)
                           .method(c::didFailWithError)
                           .method(c::didReceiveAuthenticationChallenge)
                           .method(c::didCancelAuthenticationChallenge)
                           .build();
  return p;
}

Class* URLProtocol::runtimeClass() {
  using P = URLProtocol;
  static Class* cls =
      ClassBuilder("NSURLProtocol")
          .native<URLProtocol>()
          .method(m::registerClass,
                  [](Class*, Sel, Class* cls) {
                    if (!cls || !classIsSubclassOf(cls, URLProtocol::runtimeClass())) return false;
                    MutexLock lock(urlProtocolRegistry().mutex);
                    auto& list = urlProtocolRegistry().classes;
                    std::erase(list, cls);
                    list.insert(list.begin(), cls);
                    return true;
                  })
          .method(m::unregisterClass,
                  [](Class*, Sel, Class* cls) {
                    MutexLock lock(urlProtocolRegistry().mutex);
                    std::erase(urlProtocolRegistry().classes, cls);
                  })
          .method(m::canInitWithRequest, [](Class*, Sel, const Id&) { return false; })
          .method(m::canInitWithTask,
                  [](Class* c, Sel, const Id& task) { return m::canInitWithRequest(c, currentRequestOf(task)); })
          .method(m::canonicalRequestForRequest, [](Class*, Sel, const Id& request) { return request; })
          .method(m::requestIsCacheEquivalent,
                  [](Class*, Sel, const Id& a, const Id& b) {
                    return msg::NSURLRequest::URL(a) == msg::NSURLRequest::URL(b);
                  })
          .method(m::propertyForKey,
                  [](Class*, Sel, const std::string& key, const Id& request) -> Id {
                    auto* r = objectAs<URLRequest>(request.get());
                    return r ? r->property(key) : nullptr;
                  })
          .method(m::setProperty,
                  [](Class*, Sel, const Id& value, const std::string& key, const Id& request) {
                    // Only a mutable request takes properties, as on the OS.
                    if (auto* r = objectAs<MutableURLRequest>(request.get())) {
                      if (value) {
                        r->setProperty(key, value);
                      } else {
                        r->removeProperty(key);
                      }
                    }
                  })
          .method(m::removePropertyForKey,
                  [](Class*, Sel, const std::string& key, const Id& request) {
                    if (auto* r = objectAs<MutableURLRequest>(request.get())) r->removeProperty(key);
                  })
          .method(m::initWithRequest,
                  [](P* self, Sel, const Id& request, const Id& cached, const Id& client) -> Id {
                    self->request = request;
                    self->cachedResponse = cached;
                    self->client = client;
                    return retain(self);
                  })
          .method(m::initWithTask,
                  [](P* self, Sel, const Id& task, const Id& cached, const Id& client) -> Id {
                    Id made = m::initWithRequest(self, currentRequestOf(task), cached, client);
                    if (auto* p = objectAs<URLProtocol>(made.get())) p->task = task;
                    return made;
                  })
          .method(m::request, [](P* self, Sel) { return self->request; })
          .method(m::cachedResponse, [](P* self, Sel) { return self->cachedResponse; })
          .method(m::client, [](P* self, Sel) { return self->client; })
          .method(m::task, [](P* self, Sel) { return self->task; })
          .method(m::startLoading, [](P*, Sel) {})
          .method(m::stopLoading, [](P*, Sel) {})
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSURLProtocol", &URLProtocol::runtimeClass);

}  // namespace pf
