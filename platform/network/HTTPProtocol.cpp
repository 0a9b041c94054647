/*
 * Serves http and https loads by handing each one to a CurlTransfer and keeping hold of it so that
 * it can be paused or cancelled. startLoading creates the transfer, stopLoading takes it back out
 * and cancels it, and setBuiltInLoadPaused may come before or after the start. The mutex guards
 * the transfer and the pause flag these three share.
 */
#include <mutex>

#include "platform/app/Bundle.h"
#include "platform/network/URLProtocol.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/network/detail/CurlTransfer.h"
#include "platform/network/detail/TaskEngine.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

namespace {
namespace urlProtocol = msg::NSURLProtocol;

// The built-in protocol for http and https: each load is a CurlTransfer.
class HTTPProtocol : public URLProtocol {
 public:
  static Class* runtimeClass();
  Mutex mutex;
  std::shared_ptr<detail::CurlTransfer> transfer PF_GUARDED_BY(mutex);
  // A pause asked before the transfer is known here, applied when it is.
  bool paused PF_GUARDED_BY(mutex) = false;
};

// A request without a URL or scheme compares as "" and is declined.
bool isHTTP(const Id& request) {
  auto url = msg::NSURLRequest::URL(request);
  std::string scheme = lowercased(url ? url->scheme().value_or("") : "");
  return scheme == "http" || scheme == "https";
}

// The comma expression gives the static a value, so the bundle is registered once, and before the
// class is built.
Class* HTTPProtocol::runtimeClass() {
  using P = HTTPProtocol;
  // The OS's own class: its bundle lies in the system domain.
  static const bool inSystemBundle =
      (Bundle::registerSystemBundleForClass("PFHTTPURLProtocol", "Frameworks/CFNetwork.framework"), true);
  (void)inSystemBundle;
  static Class* cls =
      ClassBuilder("PFHTTPURLProtocol", URLProtocol::runtimeClass())
          .native<HTTPProtocol>()
          .method(urlProtocol::canInitWithRequest, [](Class*, Sel, const Id& request) { return isHTTP(request); })
          .method(urlProtocol::canonicalRequestForRequest, [](Class*, Sel, const Id& request) { return request; })
          .method(urlProtocol::startLoading,
                  [](P* self, Sel) {
                    // A load without a task, or whose task yields no configuration, runs with the
                    // default one.
                    Id config = self->task ? TaskEngine::configurationOf(self->task) : nullptr;
                    if (!config) config = URLSessionConfiguration::makeDefault();
                    auto transfer = detail::CurlTransfer::start(
                        {retain(self), self->client, self->task, self->request, self->cachedResponse, config});
                    // start runs without the lock, so a pause may arrive before the transfer is
                    // stored. It then only sets the flag, which is applied here under the same
                    // lock.
                    MutexLock lock(self->mutex);
                    self->transfer = transfer;
                    if (self->paused && transfer) transfer->setPaused(true);
                  })
          .method(urlProtocol::stopLoading,
                  [](P* self, Sel) {
                    std::shared_ptr<detail::CurlTransfer> transfer;
                    {
                      MutexLock lock(self->mutex);
                      // The swap empties the field under the lock, so a second stop finds nothing
                      // to cancel, and cancel itself runs with the lock released.
                      transfer.swap(self->transfer);
                    }
                    if (transfer) transfer->cancel();
                  })
          .build();
  return cls;
}
}  // namespace

// Does nothing for a protocol of another class. The flag and the transfer change under one lock,
// so they cannot end up in different states when calls overlap.
void detail::setBuiltInLoadPaused(const Id& protocol, bool paused) {
  auto* self = objectAs<HTTPProtocol>(protocol.get());
  if (!self) return;
  MutexLock lock(self->mutex);
  self->paused = paused;
  if (self->transfer) self->transfer->setPaused(paused);
}

// HTTPProtocol lies in an unnamed namespace, so other files get its class through this function.
Class* builtInHTTPProtocolClass() { return HTTPProtocol::runtimeClass(); }

PF_REGISTER_CLASS("PFHTTPURLProtocol", &HTTPProtocol::runtimeClass);

}  // namespace pf
