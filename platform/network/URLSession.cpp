/*
 * Creates URL sessions, hands out their tasks and winds a session down after invalidation. The
 * factory messages end in one helper that refuses a null request or an invalidated session and
 * otherwise asks TaskEngine for the task. A task counts as running from taskStarted to
 * taskFinished, and the set of running tasks decides when the delegate can be told that the
 * session is over. That set, the delegate and the invalidation flags share the session's mutex,
 * while work that calls out, such as cancelling tasks or queueing the delegate's block, is done
 * after it is released.
 */
#include "platform/network/URLSession.h"

#include <atomic>

#include "platform/app/PerProcess.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/network/Stream.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/network/detail/TaskEngine.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

namespace {
namespace session = msg::NSURLSession;
using Kind = URLSessionTask::Kind;
using OptURL = std::optional<URL>;
}  // namespace

// Holds the session logic that needs URLSession's private fields, which it reaches as a friend.
// The runtime methods further down mostly unpack their arguments and call in here.
struct SessionEngineImpl {
  static std::shared_ptr<URLSession> create(Class* cls, const Id& configuration, const Id& delegate, const Id& queue,
                                            bool shared) {
    auto session = makeOf<URLSession>(cls);
    // Working on a copy keeps the session apart from later changes the caller makes to its
    // configuration object. A null configuration gets the default one.
    Id config = configuration ? msg::NSObject::copy(configuration) : Id(URLSessionConfiguration::makeDefault());
    session->configuration_ = config;
    session->delegateQueue_ = queue ? queue : Id(OperationQueue::makeBackground(true));
    session->shared_ = shared;
    // No other thread can know the session yet; the lock is taken because delegate_ is declared as
    // guarded by this mutex.
    RecursiveMutexLock lock(session->mutex_);
    session->delegate_ = delegate;
    return session;
  }

  // Makes a task without adding it to tasks_, so a task that is created but not resumed does not
  // hold up invalidation. Callers pass at most one of the two completion handlers, the one that
  // fits the kind. Null comes back for a null request, which also covers a failed mutable copy
  // from withBody or withFileBody.
  static Id addTask(URLSession* self, Kind kind, const Id& request, DataTaskCompletion data,
                    DownloadTaskCompletion download, bool streamed = false) {
    if (!request) return nullptr;
    // Held until the task is made, so invalidate() on another thread cannot slip in between the
    // check and the creation.
    RecursiveMutexLock lock(self->mutex_);
    if (self->invalidated_) return nullptr;  // a task of an invalidated session is refused
    return TaskEngine::make(kind, retain(self), request, std::move(data), std::move(download), streamed);
  }

  // After invalidation, once no task runs: the delegate hears of it and is let go.
  static void finishInvalidationIfIdle(URLSession* self) {
    // Both are copied out under the lock so that the block can be queued after it is released.
    Id delegate;
    Id queue;
    {
      RecursiveMutexLock lock(self->mutex_);
      // Runs after invalidate() and after every finished task, possibly on different threads.
      // Setting invalidationSent_ under the same lock as the test lets exactly one of those calls
      // go on to notify the delegate.
      if (!self->invalidated_ || self->invalidationSent_ || !self->tasks_.empty()) return;
      self->invalidationSent_ = true;
      delegate = self->delegate_;
      queue = self->delegateQueue_;
    }
    auto op = objectAs<OperationQueue>(queue);
    // The block owns a strong reference, so the session lives until the block has run even if
    // everyone else has let go of it.
    auto session = retainAs(self);
    op->addBlock([session, delegate] {
      namespace sd = msg::NSURLSessionDelegate;
      // The protocol declares this method as optional, so the delegate is asked first. The missing
      // error says that the session ended by request.
      if (delegate && respondsToSelector(delegate.get(), sd::didBecomeInvalidWithError.sel())) {
        sd::didBecomeInvalidWithError(delegate, session, std::nullopt);
      }
      // Cleared after the callback, so the delegate can still be read from the session while it is
      // being notified. This also ends the session's strong hold on it, which would otherwise keep
      // a delegate that owns its session alive in a cycle.
      RecursiveMutexLock lock(session->mutex_);
      session->delegate_ = nullptr;
    });
  }

  // Marks the session as closed to new tasks, then either cancels the running ones or lets them
  // finish, depending on cancel. A repeated call returns early and changes nothing.
  static void invalidate(URLSession* self, bool cancel) {
    std::set<Id> running;
    {
      RecursiveMutexLock lock(self->mutex_);
      if (self->shared_ || self->invalidated_) return;  // the shared session is never invalidated
      self->invalidated_ = true;
      // A copy is needed because a cancelled task that finishes is erased from tasks_, which would
      // upset a loop running over the set itself. The copy also keeps the tasks alive during the
      // loop.
      if (cancel) running = self->tasks_;
    }
    for (const Id& task : running) msg::NSURLSessionTask::cancel(task);
    // Covers a session with nothing running, where no taskFinished call would come to trigger the
    // notification. If tasks remain, this returns and the last one to finish does it.
    finishInvalidationIfIdle(self);
  }

  // Sets the body on a mutable copy, so the caller's request stays untouched.
  static Id withBody(const Id& request, const Id& body) {
    auto copy = mutableCopyOf(request);
    if (copy) msg::NSMutableURLRequest::setHTTPBody(copy, body);
    return copy;
  }

  static Id withFileBody(const Id& request, const URL& file) {
    auto copy = mutableCopyOf(request);
    // The file is attached as a stream rather than loaded here into a data object.
    if (copy) msg::NSMutableURLRequest::setHTTPBodyStream(copy, InputStream::withFile(file.path()));
    return copy;
  }

  // Gives the caller a real download task that fails once it is resumed, so the error arrives the
  // way other task errors do instead of as a null task. The about:blank request is a placeholder,
  // because addTask refuses a null one.
  static Id unsupportedResumeData(URLSession* self, DownloadTaskCompletion done) {
    Id task = addTask(self, Kind::Download, URLRequest::with(*URL::parse("about:blank")), nullptr, std::move(done));
    TaskEngine::failOnResume(task,
                             urlError(NSURLErrorCannotDecodeContentData, std::nullopt, "resume data is not supported"));
    return task;
  }
};

// Returns a strong reference taken under the lock, since the invalidation block can clear
// delegate_ on another thread. The answer is null once that block has run, or if the object is not
// a URLSession.
Id SessionEngine::delegate(const Id& session) {
  auto* s = objectAs<URLSession>(session.get());
  if (!s) return nullptr;
  RecursiveMutexLock lock(s->mutex_);
  return s->delegate_;
}
// Needs no lock because the queue does not change after the session is made.
Id SessionEngine::delegateQueue(const Id& session) {
  auto* s = objectAs<URLSession>(session.get());
  return s ? s->delegateQueue_ : nullptr;
}
// Gives out the session's own configuration object, unlike the configuration message, which
// returns a copy. Callers should treat it as read-only.
Id SessionEngine::configuration(const Id& session) {
  auto* s = objectAs<URLSession>(session.get());
  return s ? s->configuration_ : nullptr;
}
// Registers a task as running. False means the session was invalidated after the task was made,
// and the task is then not tracked.
bool SessionEngine::taskStarted(const Id& session, const Id& task) {
  auto* s = objectAs<URLSession>(session.get());
  if (!s) return false;
  RecursiveMutexLock lock(s->mutex_);
  // Test and insert share one lock, so invalidate() either finds the task in the set and can
  // cancel it, or the task is refused here.
  if (s->invalidated_) return false;
  s->tasks_.insert(task);
  return true;
}
void SessionEngine::taskFinished(const Id& session, const Id& task) {
  auto* s = objectAs<URLSession>(session.get());
  if (!s) return;
  {
    // The inner scope releases the lock before the idle check, which takes it again for itself and
    // then queues work. Erasing a task that is not in the set does nothing.
    RecursiveMutexLock lock(s->mutex_);
    s->tasks_.erase(task);
  }
  SessionEngineImpl::finishInvalidationIfIdle(s);
}
// Builds a session without sending the factory message, so a replaced
// sessionWithConfiguration:delegate:delegateQueue: is not consulted.
Id SessionEngine::makeDirect(const Id& configuration, const Id& delegate, const Id& queue) {
  return SessionEngineImpl::create(URLSession::runtimeClass(), configuration, delegate, queue, false);
}
// One counter serves all sessions in the process. fetch_add returns the value before the
// increment, so the first caller gets 1 and the next 2, without duplicates across threads.
std::uint64_t SessionEngine::nextTaskIdentifier() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

namespace {
using SessionImpl = SessionEngineImpl;

Id sharedSession() {
  // The holder is allocated and not deleted, so no destructor runs for it at exit while other
  // threads may still use the session.
  static auto* shared = new PerProcess<URLSession>();
  return shared->get([] {
    // The final true sets shared_, which makes both invalidation messages do nothing on this
    // session. It has no delegate.
    return SessionImpl::create(URLSession::runtimeClass(), URLSessionConfiguration::makeDefault(), nullptr,
                               OperationQueue::makeBackground(true), true);
  });
}
}  // namespace

std::shared_ptr<URLSession> URLSession::shared() {
  return objectAs<URLSession>(session::sharedSession(runtimeClass()));
}

std::shared_ptr<URLSession> URLSession::make(const Id& configuration, const Id& delegate, const Id& queue) {
  return objectAs<URLSession>(
      session::sessionWithConfigurationDelegate(runtimeClass(), configuration, delegate, queue));
}

Protocol* urlSessionDelegateProtocol() {
  namespace sd = msg::NSURLSessionDelegate;
  // The flag after each message says whether an adopter must implement it. With both optional,
  // senders have to ask respondsToSelector first, as the invalidation block does.
  static Protocol* p = ProtocolBuilder("NSURLSessionDelegate")
                           .adopt("NSObject")
                           .method(sd::didBecomeInvalidWithError, false)
                           .method(sd::didReceiveChallenge, false)
                           .build();
  return p;
}

Protocol* urlSessionTaskDelegateProtocol() {
  namespace td = msg::NSURLSessionTaskDelegate;
  // Adopts the session protocol by calling its function, which builds the parent on demand before
  // this one.
  static Protocol* p = ProtocolBuilder("NSURLSessionTaskDelegate")
                           .adopt(urlSessionDelegateProtocol())
                           .method(td::willPerformHTTPRedirection, false)
                           .method(td::didReceiveChallenge, false)
                           .method(td::needNewBodyStream, false)
                           .method(td::didSendBodyData, false)
                           .method(td::didCompleteWithError, false)
                           .build();
  return p;
}

Protocol* urlSessionDataDelegateProtocol() {
  namespace dd = msg::NSURLSessionDataDelegate;
  static Protocol* p = ProtocolBuilder("NSURLSessionDataDelegate")
                           .adopt(urlSessionTaskDelegateProtocol())
                           .method(dd::didReceiveResponse, false)
                           .method(dd::didReceiveData, false)
                           .method(dd::willCacheResponse, false)
                           .build();
  return p;
}

Protocol* urlSessionDownloadDelegateProtocol() {
  namespace dl = msg::NSURLSessionDownloadDelegate;
  // Branches off the task protocol, not the data one. didFinishDownloadingToURL is the one
  // required method in these four protocols, as a download delegate has no other way to learn
  // where the file is.
  static Protocol* p = ProtocolBuilder("NSURLSessionDownloadDelegate")
                           .adopt(urlSessionTaskDelegateProtocol())
                           .method(dl::didFinishDownloadingToURL, true)
                           .method(dl::didWriteData, false)
                           .build();
  return p;
}

Class* URLSession::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSURLSession")
          .native<URLSession>()
          .method(session::sharedSession, [](Class*, Sel) { return sharedSession(); })
          .method(session::sessionWithConfiguration,
                  [](Class* c, Sel, const Id& config) {
                    // Forwards the receiving class c, so a subclass that gets this message ends up
                    // with an instance of itself, because create() makes the object from the class
                    // it is given.
                    return session::sessionWithConfigurationDelegate(c, config, nullptr, nullptr);
                  })
          .method(session::sessionWithConfigurationDelegate,
                  [](Class* c, Sel, const Id& config, const Id& delegate, const Id& queue) -> Id {
                    return SessionImpl::create(c, config, delegate, queue, false);
                  })
          .method(session::configuration,
                  [](URLSession* self, Sel) { return msg::NSObject::copy(self->configuration_); })
          .method(session::delegate, [](URLSession* self, Sel) { return SessionEngine::delegate(retain(self)); })
          .method(session::delegateQueue, [](URLSession* self, Sel) { return self->delegateQueue_; })
          .method(session::invalidateAndCancel, [](URLSession* self, Sel) { SessionImpl::invalidate(self, true); })
          .method(session::finishTasksAndInvalidate,
                  [](URLSession* self, Sel) { SessionImpl::invalidate(self, false); })
          // Delegate-style factories funnel into the completion-handler ones.
          .method(session::dataTaskWithURL,
                  [](URLSession* self, Sel, const URL& url) {
                    return session::dataTaskWithRequest(self, URLRequest::with(url));
                  })
          .method(session::dataTaskWithURLCompletion,
                  [](URLSession* self, Sel, const URL& url, DataTaskCompletion done) {
                    return session::dataTaskWithRequestCompletion(self, URLRequest::with(url), std::move(done));
                  })
          .method(session::dataTaskWithRequest,
                  [](URLSession* self, Sel, const Id& request) {
                    // The null handler marks the task as one that reports to the delegate.
                    return session::dataTaskWithRequestCompletion(self, request, nullptr);
                  })
          .method(session::dataTaskWithRequestCompletion,
                  [](URLSession* self, Sel, const Id& request, DataTaskCompletion done) {
                    return SessionImpl::addTask(self, Kind::Data, request, std::move(done), nullptr);
                  })
          .method(session::uploadTaskWithRequestFromData,
                  [](URLSession* self, Sel, const Id& request, const Id& body) {
                    return session::uploadTaskWithRequestFromDataCompletion(self, request, body, nullptr);
                  })
          .method(session::uploadTaskWithRequestFromDataCompletion,
                  [](URLSession* self, Sel, const Id& request, const Id& body, DataTaskCompletion done) {
                    // withBody runs first, so a null request turns into a null copy and addTask
                    // then answers null.
                    return SessionImpl::addTask(self, Kind::Upload, SessionImpl::withBody(request, body),
                                                std::move(done), nullptr);
                  })
          .method(session::uploadTaskWithRequestFromFile,
                  [](URLSession* self, Sel, const Id& request, const URL& file) {
                    return session::uploadTaskWithRequestFromFileCompletion(self, request, file, nullptr);
                  })
          .method(session::uploadTaskWithRequestFromFileCompletion,
                  [](URLSession* self, Sel, const Id& request, const URL& file, DataTaskCompletion done) {
                    return SessionImpl::addTask(self, Kind::Upload, SessionImpl::withFileBody(request, file),
                                                std::move(done), nullptr);
                  })
          .method(session::uploadTaskWithStreamedRequest,
                  [](URLSession* self, Sel, const Id& request) {
                    // Sends the request on unchanged, with no body attached here. This is the one
                    // factory that sets the streamed flag.
                    return SessionImpl::addTask(self, Kind::Upload, request, nullptr, nullptr, true);
                  })
          .method(session::downloadTaskWithURL,
                  [](URLSession* self, Sel, const URL& url) {
                    return session::downloadTaskWithRequest(self, URLRequest::with(url));
                  })
          .method(session::downloadTaskWithRequest,
                  [](URLSession* self, Sel, const Id& request) {
                    return session::downloadTaskWithRequestCompletion(self, request, nullptr);
                  })
          .method(session::downloadTaskWithRequestCompletion,
                  [](URLSession* self, Sel, const Id& request, DownloadTaskCompletion done) {
                    return SessionImpl::addTask(self, Kind::Download, request, nullptr, std::move(done));
                  })
          .method(session::downloadTaskWithResumeData,
                  [](URLSession* self, Sel, const Id&) {
                    // The resume data is dropped at this point, since the completion variant
                    // ignores it as well.
                    return session::downloadTaskWithResumeDataCompletion(self, nullptr, nullptr);
                  })
          .method(session::downloadTaskWithResumeDataCompletion,
                  [](URLSession* self, Sel, const Id&, DownloadTaskCompletion done) {
                    return SessionImpl::unsupportedResumeData(self, std::move(done));
                  })
          .method(session::streamTaskWithHostName,
                  [](URLSession* self, Sel, const std::string& host, std::int64_t port) -> Id {
                    auto url = URL::parse("tcp://" + host + ":" + std::to_string(port));
                    if (!url) return nullptr;
                    Id task = SessionImpl::addTask(self, Kind::Stream, URLRequest::with(*url), nullptr, nullptr);
                    // As with resume data, the caller gets a task object and learns of the missing
                    // support when it resumes it.
                    TaskEngine::failOnResume(task,
                                             urlError(NSURLErrorUnsupportedURL, url, "stream tasks are not supported"));
                    return task;
                  })
          .method(session::streamTaskWithNetService, [](URLSession*, Sel, const Id&) -> Id { return nullptr; })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSURLSession", &URLSession::runtimeClass);

}  // namespace pf
