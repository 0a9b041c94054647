/*
 * Builds the runtime class for request-loading protocols and keeps the process-wide list of
 * registered ones. Registering and unregistering edit that list under its mutex, and
 * registeredClasses() hands out a copy for the caller to walk. The class built here supplies
 * default answers: the task variants of the class check and the initializer reduce to the request
 * variants by taking the task's current request, so a subclass can get by with overriding the
 * request ones. Properties are not kept here but on the request object itself.
 */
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
namespace urlProtocol = msg::NSURLProtocol;

// Holds a class at most once, because registering erases an older entry before inserting.
struct URLProtocolRegistry {
  Mutex mutex;
  std::vector<Class*> classes PF_GUARDED_BY(mutex);  // most recent first
};
// Allocated on first use and never deleted, so the list stays usable even while static destructors
// run at exit.
URLProtocolRegistry& urlProtocolRegistry() {
  static auto* r = new URLProtocolRegistry();
  return *r;
}

Id currentRequestOf(const Id& task) { return msg::NSURLSessionTask::currentRequest(task); }
}  // namespace

// The copy is made while the lock is held and the lock is gone on return, so a caller can message
// the classes, and they can register or unregister, without deadlock. Later changes don't show in
// a list already handed out.
std::vector<Class*> URLProtocol::registeredClasses() {
  MutexLock lock(urlProtocolRegistry().mutex);
  return urlProtocolRegistry().classes;
}

// Built once on the first call; later calls return the same pointer.
Protocol* urlProtocolClientProtocol() {
  namespace protocolClient = msg::NSURLProtocolClient;
  static Protocol* p = ProtocolBuilder("NSURLProtocolClient")
                           .adopt("NSObject")
                           .method(protocolClient::wasRedirectedToRequest)
                           .method(protocolClient::cachedResponseIsValid)
                           .method(protocolClient::didReceiveResponse)
                           .method(protocolClient::didLoadData)
                           .method(protocolClient::didFinishLoading)
                           .method(protocolClient::didFailWithError)
                           .method(protocolClient::didReceiveAuthenticationChallenge)
                           .method(protocolClient::didCancelAuthenticationChallenge)
                           .build();
  return p;
}

// The handlers call runtimeClass() again, which works because they run only when a message
// arrives, after the static below is set. Calling it while the builder is still running would
// re-enter the static's initialization.
Class* URLProtocol::runtimeClass() {
  using P = URLProtocol;
  // The base class accepts no request and its startLoading and stopLoading do nothing, so a useful
  // subclass overrides these. canInitWithTask: is sent on to the receiving class, so a subclass's
  // own canInitWithRequest: gives the answer.
  static Class* cls =
      ClassBuilder("NSURLProtocol")
          .native<URLProtocol>()
          .method(urlProtocol::registerClass,
                  [](Class*, Sel, Class* cls) {
                    // Null and classes outside this hierarchy are refused with false, leaving the
                    // list as it was.
                    if (!cls || !classIsSubclassOf(cls, URLProtocol::runtimeClass())) return false;
                    MutexLock lock(urlProtocolRegistry().mutex);
                    auto& list = urlProtocolRegistry().classes;
                    // Registering again moves a class to the front: with the list [B, A],
                    // registering A gives [A, B].
                    std::erase(list, cls);
                    list.insert(list.begin(), cls);
                    return true;
                  })
          .method(urlProtocol::unregisterClass,
                  [](Class*, Sel, Class* cls) {
                    MutexLock lock(urlProtocolRegistry().mutex);
                    // Does nothing for a class that isn't in the list. One call is enough however
                    // often the class was registered.
                    std::erase(urlProtocolRegistry().classes, cls);
                  })
          .method(urlProtocol::canInitWithRequest, [](Class*, Sel, const Id&) { return false; })
          .method(
              urlProtocol::canInitWithTask,
              [](Class* c, Sel, const Id& task) { return urlProtocol::canInitWithRequest(c, currentRequestOf(task)); })
          .method(urlProtocol::canonicalRequestForRequest, [](Class*, Sel, const Id& request) { return request; })
          .method(urlProtocol::requestIsCacheEquivalent,
                  [](Class*, Sel, const Id& a, const Id& b) {
                    // Only the URLs count; method, headers and body are ignored. Two requests that
                    // both lack a URL compare equal.
                    return msg::NSURLRequest::URL(a) == msg::NSURLRequest::URL(b);
                  })
          .method(urlProtocol::propertyForKey,
                  [](Class*, Sel, const std::string& key, const Id& request) -> Id {
                    // Reading works on mutable and immutable requests alike; another kind of
                    // object gives null, as does a missing key.
                    auto* r = objectAs<URLRequest>(request.get());
                    return r ? r->property(key) : nullptr;
                  })
          .method(urlProtocol::setProperty,
                  [](Class*, Sel, const Id& value, const std::string& key, const Id& request) {
                    // Only a mutable request takes properties, as on the OS.
                    if (auto* r = objectAs<MutableURLRequest>(request.get())) {
                      // A null value removes the key, so this path never stores a null that would
                      // read the same as a missing key.
                      if (value) {
                        r->setProperty(key, value);
                      } else {
                        r->removeProperty(key);
                      }
                    }
                  })
          .method(urlProtocol::removePropertyForKey,
                  [](Class*, Sel, const std::string& key, const Id& request) {
                    if (auto* r = objectAs<MutableURLRequest>(request.get())) r->removeProperty(key);
                  })
          .method(urlProtocol::initWithRequest,
                  [](P* self, Sel, const Id& request, const Id& cached, const Id& client) -> Id {
                    // These are plain fields with no lock, so they need to be set before the
                    // instance is used from other threads.
                    self->request = request;
                    self->cachedResponse = cached;
                    self->client = client;
                    return retain(self);
                  })
          .method(urlProtocol::initWithTask,
                  [](P* self, Sel, const Id& task, const Id& cached, const Id& client) -> Id {
                    // Sent as a message, so a subclass's override of the request initializer runs
                    // here too. The task is set only afterwards, so such an override still sees a
                    // null task.
                    Id made = urlProtocol::initWithRequest(self, currentRequestOf(task), cached, client);
                    // An initializer may answer another object than self, so the task goes on the
                    // object it returned, or nowhere if that is null or no URLProtocol.
                    if (auto* p = objectAs<URLProtocol>(made.get())) p->task = task;
                    return made;
                  })
          .method(urlProtocol::request, [](P* self, Sel) { return self->request; })
          .method(urlProtocol::cachedResponse, [](P* self, Sel) { return self->cachedResponse; })
          .method(urlProtocol::client, [](P* self, Sel) { return self->client; })
          .method(urlProtocol::task, [](P* self, Sel) { return self->task; })
          .method(urlProtocol::startLoading, [](P*, Sel) {})
          .method(urlProtocol::stopLoading, [](P*, Sel) {})
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSURLProtocol", &URLProtocol::runtimeClass);

}  // namespace pf
