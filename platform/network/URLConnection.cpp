/*
 * Runs each URL connection as one data task in a private session and reports its progress in the
 * connection's own delegate messages. start() creates the session with a ConnectionLoader as its
 * delegate; the loader takes the session's calls and passes them to ConnectionEngine, whose
 * deliver() carries them to the delegate queue, a run loop or the current thread. A connection
 * with a completion handler collects its body and reports once at the end. The asynchronous send
 * is built on such a connection, and the synchronous one waits for the asynchronous. Shared state
 * sits in the connection under a recursive mutex, and end() closes every route.
 */
#include "platform/network/URLConnection.h"

#include <condition_variable>

#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/Perform.h"
#include "platform/network/URLAuthentication.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/network/detail/TaskEngine.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

namespace {
namespace connection = msg::NSURLConnection;
namespace cd = msg::NSURLConnectionDelegate;
namespace cdd = msg::NSURLConnectionDataDelegate;
namespace sd = msg::NSURLSessionDelegate;
namespace td = msg::NSURLSessionTaskDelegate;
namespace dd = msg::NSURLSessionDataDelegate;
using C = URLConnection;
using ConnectionRef = std::shared_ptr<URLConnection>;


// The delegate of a connection's private session: holds the connection
// while it loads and translates each session call into the connection's.
class ConnectionLoader : public Object {
 public:
  static Class* runtimeClass();
  // Taken out when the task completes, so the loader stops keeping the connection alive.
  ConnectionRef connection;
};
}  // namespace

// The state changes behind the connection's messages and the loader's calls. Fields are read or
// written under the connection's mutex, but the delegate, the completion handler and the session
// are called after it is released, so they can call back into the connection from another thread
// without waiting on it.
struct ConnectionEngine {
  // Runs FN with the delegate where the connection's messages go; nothing
  // once the connection was cancelled or has ended.
  static void deliver(const ConnectionRef& c, std::function<void(const Id& delegate)> fn) {
    Id queue;
    std::vector<std::pair<std::shared_ptr<RunLoop>, std::string>> loops;
    {
      // The destination is read afresh for each message, so a queue or run loop changed during the
      // load applies from the next message on.
      RecursiveMutexLock lock(c->mutex_);
      if (c->ended_) return;
      queue = c->delegateQueue_;
      loops = c->runLoops_;
    }
    // The block may run much later, so it checks ended_ again and fetches the delegate only then.
    // A cancel() made between posting and running thus still silences the message. Holding C keeps
    // the connection alive until the block has run.
    auto run = [c, fn = std::move(fn)] {
      Id delegate;
      {
        RecursiveMutexLock lock(c->mutex_);
        if (c->ended_) return;
        delegate = c->delegate_;
      }
      fn(delegate);
    };
    // A delegate queue wins over run loops, and of several run loops the first one scheduled gets
    // the message. With neither, FN runs at once on the calling thread.
    if (auto op = objectAs<OperationQueue>(queue)) {
      op->addBlock(std::move(run));
    } else if (!loops.empty()) {
      performOnRunLoop(loops.front().first, std::move(run), false, {loops.front().second});
      // A loop asleep waiting for events would otherwise not notice the new block until something
      // else woke it.
      loops.front().first->wakeUp();
    } else {
      run();
    }
  }

  // The load is over: the delegate and the connection are let go.
  static void end(const ConnectionRef& c) {
    Id session;
    {
      // Clearing self_ ends the connection's hold on itself, so C must be a reference of the
      // caller's own. Moving session_ out makes a second call harmless: it finds no session to
      // invalidate. That happens when a delegate cancels from within its last message.
      RecursiveMutexLock lock(c->mutex_);
      c->ended_ = true;
      c->delegate_ = nullptr;
      c->completion_ = nullptr;
      c->task_ = nullptr;
      c->self_ = nullptr;
      session = std::move(c->session_);
    }
    // Sent outside the lock. Invalidating makes the session let go of its delegate, the loader,
    // once its task has finished.
    if (session) msg::NSURLSession::finishTasksAndInvalidate(session);
  }

  static void setCompletion(C* c, ConnectionCompletion done) {
    RecursiveMutexLock lock(c->mutex_);
    // A missing handler becomes one that does nothing, because a set completion_ is what tells
    // collect() and completed() that this connection has no delegate to report to.
    c->completion_ = done ? std::move(done) : [](const Id&, const Id&, const std::optional<Error>&) {};
  }

  static void start(C* self) {
    auto c = retainAs(self);
    Id request;
    {
      RecursiveMutexLock lock(c->mutex_);
      // A second start, or a start after cancel(), does nothing.
      if (c->started_ || c->ended_) return;
      c->started_ = true;
      // With no destination chosen, messages go to the run loop of the thread that calls start, in
      // the default mode. A queue or run loop meant to replace it has to be set before this point.
      if (!c->delegateQueue_ && c->runLoops_.empty())
        c->runLoops_.emplace_back(RunLoop::currentShared(), kDefaultRunLoopMode);
      request = c->originalRequest_;
    }
    auto loader = make<ConnectionLoader>();
    loader->connection = c;
    // The transport's calls reach the loader on a serial queue of the session's
    // own; from there they go where the connection's messages go.
    Id session = SessionEngine::makeDirect(URLSessionConfiguration::makeDefault(), loader, nullptr);
    Id task = TaskEngine::make(URLSessionTask::Kind::Data, session, request, nullptr, nullptr, false);
    {
      // Stored before resume, since calls from the session can arrive as soon as the task runs.
      // Setting self_ lets the connection outlive its creator's reference until end().
      RecursiveMutexLock lock(c->mutex_);
      c->session_ = session;
      c->task_ = task;
      c->self_ = c;
    }
    msg::NSURLSessionTask::resume(task);
  }

  static void cancel(C* self) {
    auto c = retainAs(self);
    Id task;
    {
      RecursiveMutexLock lock(c->mutex_);
      if (c->ended_) return;
      // Read before end(), which clears task_.
      task = c->task_;
      if (!c->started_) c->started_ = true;  // a cancelled connection never starts
    }
    // Ending first means that whatever the task reports about its cancellation is dropped:
    // completion_ is gone and deliver() sees ended_. A cancelled connection therefore gets neither
    // a failure message nor its completion handler.
    end(c);
    if (task) msg::NSURLSessionTask::cancel(task);
  }

  static void setCurrentRequest(const ConnectionRef& c, const Id& request) {
    RecursiveMutexLock lock(c->mutex_);
    c->currentRequest_ = request;
  }
  static void setResponse(const ConnectionRef& c, const Id& response) {
    RecursiveMutexLock lock(c->mutex_);
    c->response_ = response;
  }
  // A connection with a completion handler keeps the body for it.
  static bool collect(const ConnectionRef& c, const Id& data) {
    RecursiveMutexLock lock(c->mutex_);
    // False tells the loader to send the data to the delegate instead. After end() the answer is
    // false too, and deliver() then drops the data.
    if (!c->completion_) return false;
    c->body_.append(msg::NSData::bytes(data));
    return true;
  }

  static void challenge(const ConnectionRef& c, const Id& challenge, ChallengeCompletion handler) {
    deliver(c, [c, challenge, handler](const Id& delegate) {
      // The delegate answers a challenge by messaging its sender, whereas the session expects a
      // handler call. The delegate is therefore given a copy of the challenge whose sender is
      // built from HANDLER.
      auto sender = URLChallengeBlockSender::make(handler);
      Id relayed = msg::NSURLAuthenticationChallenge::initWithAuthenticationChallenge(
          msg::NSObject::alloc(URLAuthenticationChallenge::runtimeClass()), challenge, sender);
      Id space = msg::NSURLAuthenticationChallenge::protectionSpace(challenge);
      // The single newer method is preferred. Otherwise the older pair applies: didReceive is sent
      // if canAuthenticate is not implemented or says yes. A delegate that has didReceive but
      // answers no to canAuthenticate gets default handling, as does one with none of these
      // methods. In the first two branches nothing here calls HANDLER; the answer has to come
      // through the sender.
      if (delegateResponds(delegate, cd::willSendRequestForAuthenticationChallenge.sel())) {
        cd::willSendRequestForAuthenticationChallenge(delegate, c, relayed);
      } else if (delegateResponds(delegate, cd::didReceiveAuthenticationChallenge.sel()) &&
                 (!delegateResponds(delegate, cd::canAuthenticateAgainstProtectionSpace.sel()) ||
                  cd::canAuthenticateAgainstProtectionSpace(delegate, c, space))) {
        cd::didReceiveAuthenticationChallenge(delegate, c, relayed);
      } else {
        handler(NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
      }
    });
  }

  static void completed(const ConnectionRef& c, const std::optional<Error>& error) {
    ConnectionCompletion completion;
    Id queue;
    Id response;
    Bytes body;
    {
      RecursiveMutexLock lock(c->mutex_);
      // Copied out, as end() clears completion_ and the block below may run after that.
      completion = c->completion_;
      queue = c->delegateQueue_;
      response = c->response_;
      body = std::move(c->body_);
    }
    if (completion) {
      // A failed load gives null data, even if part of the body had arrived, while a successful
      // one without a body gives an empty data object. The response is passed in both cases when
      // one was received.
      Id data = error ? nullptr : Id(make<Data>(std::move(body)));
      if (auto op = objectAs<OperationQueue>(queue)) {
        op->addBlock([completion, response, data, error] { completion(response, data, error); });
      }
      // The posted block holds its own copies, so the connection can end without waiting for it.
      end(c);
      return;
    }
    deliver(c, [c, error](const Id& delegate) {
      if (error) {
        if (delegateResponds(delegate, cd::didFailWithError.sel())) cd::didFailWithError(delegate, c, *error);
      } else if (delegateResponds(delegate, cdd::didFinishLoading.sel())) {
        cdd::didFinishLoading(delegate, c);
      }
      // Ending belongs inside the block, after the last message. Done right after posting, it
      // would set ended_ and the block would then drop didFinishLoading or didFailWithError. If
      // the connection was cancelled the block is skipped, and cancel() has already ended it.
      end(c);
    });
  }
};

namespace {
using E = ConnectionEngine;
using L = ConnectionLoader;

// The session's delegate class. Its handlers run on the session's serial queue and pass the work
// on through deliver(). Where a session call carries a handler that depends on the delegate, the
// handler is called inside the delivered block, so the load waits until the delegate has answered
// on its own thread.
Class* ConnectionLoader::runtimeClass() {
  static Class* cls =
      ClassBuilder("PFURLConnectionLoader")
          .native<ConnectionLoader>()
          .protocol(urlSessionDataDelegateProtocol())
          .method(
              td::willPerformHTTPRedirection,
              [](L* self, Sel, const Id&, const Id&, const Id& response, const Id& request, RequestCompletion handler) {
                auto c = self->connection;
                E::deliver(c, [c, response, request, handler](const Id& delegate) {
                  // A delegate without willSendRequest follows the proposed request. One that has
                  // it may return that request, a different one, or null to stay with the redirect
                  // response.
                  Id next = request;
                  if (delegateResponds(delegate, cdd::willSendRequest.sel())) {
                    next = cdd::willSendRequest(delegate, c, request, response);
                  }
                  if (next) {
                    // Updated before the handler lets the load go on, so currentRequest already
                    // names the new request by then.
                    E::setCurrentRequest(c, next);
                  } else {
                    // Not followed: the redirect response is the answer.
                    E::setResponse(c, response);
                    if (delegateResponds(delegate, cdd::didReceiveResponse.sel())) {
                      cdd::didReceiveResponse(delegate, c, response);
                    }
                  }
                  handler(next);
                });
              })
          .method(td::didReceiveChallenge,
                  [](L* self, Sel, const Id&, const Id&, const Id& challenge, ChallengeCompletion handler) {
                    E::challenge(self->connection, challenge, std::move(handler));
                  })
          .method(td::needNewBodyStream,
                  [](L* self, Sel, const Id&, const Id& task, StreamCompletion handler) {
                    auto c = self->connection;
                    // Read from the task here rather than in the block, so the delegate is asked
                    // about the request that was current when the stream was needed.
                    Id request = msg::NSURLSessionTask::currentRequest(task);
                    E::deliver(c, [c, request, handler](const Id& delegate) {
                      // Null tells the session that there is no new stream to send.
                      handler(delegateResponds(delegate, cdd::needNewBodyStream.sel())
                                  ? cdd::needNewBodyStream(delegate, c, request)
                                  : nullptr);
                    });
                  })
          .method(td::didSendBodyData,
                  [](L* self, Sel, const Id&, const Id&, std::int64_t sent, std::int64_t total, std::int64_t expected) {
                    auto c = self->connection;
                    E::deliver(c, [c, sent, total, expected](const Id& delegate) {
                      if (delegateResponds(delegate, cdd::didSendBodyData.sel())) {
                        cdd::didSendBodyData(delegate, c, sent, total, expected);
                      }
                    });
                  })
          .method(dd::didReceiveResponse,
                  [](L* self, Sel, const Id&, const Id&, const Id& response, ResponseCompletion handler) {
                    auto c = self->connection;
                    // Recorded directly and not in the delivered block, so completed() finds it
                    // even if the delegate's thread is slow or there is no delegate.
                    E::setResponse(c, response);
                    E::deliver(c, [c, response](const Id& delegate) {
                      if (delegateResponds(delegate, cdd::didReceiveResponse.sel())) {
                        cdd::didReceiveResponse(delegate, c, response);
                      }
                    });
                    // Connection delegates have no say in whether a response is accepted, so the
                    // load continues without waiting for them.
                    handler(NSURLSessionResponseAllow);
                  })
          .method(dd::didReceiveData,
                  [](L* self, Sel, const Id&, const Id&, const Id& data) {
                    auto c = self->connection;
                    // With a completion handler the data stops here and didReceiveData is not
                    // sent.
                    if (E::collect(c, data)) return;
                    E::deliver(c, [c, data](const Id& delegate) {
                      if (delegateResponds(delegate, cdd::didReceiveData.sel())) cdd::didReceiveData(delegate, c, data);
                    });
                  })
          .method(dd::willCacheResponse,
                  [](L* self, Sel, const Id&, const Id&, const Id& cached, CachedResponseCompletion handler) {
                    auto c = self->connection;
                    E::deliver(c, [c, cached, handler](const Id& delegate) {
                      // A delegate without the method leaves the proposed response as it is; one
                      // that has it can return a changed response, or null to store nothing.
                      handler(delegateResponds(delegate, cdd::willCacheResponse.sel())
                                  ? cdd::willCacheResponse(delegate, c, cached)
                                  : cached);
                    });
                  })
          .method(td::didCompleteWithError,
                  [](L* self, Sel, const Id&, const Id&, const std::optional<Error>& error) {
                    // Moving the reference out breaks the loop from connection to session to
                    // loader and back. A repeated call would find null and do nothing.
                    auto c = std::move(self->connection);
                    if (c) E::completed(c, error);
                  })
          .build();
  return cls;
}

// Blocks the calling thread on an asynchronous send. A null REQUEST takes the same path: the send
// posts NSURLErrorBadURL to the queue, and the caller gets null data and that error.
Id sendSynchronously(const Id& request, Id* response, ErrorOut error) {
  struct Outcome {
    Mutex mutex;
    CondVar done;
    bool finished PF_GUARDED_BY(mutex) = false;
    Id response PF_GUARDED_BY(mutex);
    Id data PF_GUARDED_BY(mutex);
    std::optional<Error> error PF_GUARDED_BY(mutex);
  };
  // Shared with the handler, so the result's storage lives as long as either side needs it. The
  // handler runs on a background queue of its own, because on the main queue it could wait for the
  // very thread that is blocked here.
  auto outcome = std::make_shared<Outcome>();
  connection::sendAsynchronousRequest(C::runtimeClass(), request, OperationQueue::makeBackground(true),
                                      [outcome](const Id& r, const Id& d, const std::optional<Error>& e) {
                                        MutexLock lock(outcome->mutex);
                                        outcome->response = r;
                                        outcome->data = d;
                                        outcome->error = e;
                                        outcome->finished = true;
                                        outcome->done.notify_all();
                                      });
  // The transport's own timeouts end every load, so this wait ends too.
  MutexLock lock(outcome->mutex);
  // The predicate covers a handler that finished before the wait began, as well as spurious
  // wakeups.
  outcome->done.wait(lock, [&]() PF_REQUIRES(outcome->mutex) { return outcome->finished; });
  // Both outputs are optional for the caller. ERROR is written on success too, which clears what
  // it held before.
  if (response) *response = outcome->response;
  if (error) *error = outcome->error;
  return outcome->data;
}
}  // namespace

// The connection is already started when this returns, so without a later change its messages come
// on the calling thread's run loop in the default mode.
std::shared_ptr<URLConnection> URLConnection::make(const Id& request, const Id& delegate) {
  return objectAs<URLConnection>(connection::connectionWithRequest(runtimeClass(), request, delegate));
}

// The methods are optional for a delegate, so ask delegateResponds before sending one, as the
// engine and the loader do.
Protocol* urlConnectionDelegateProtocol() {
  static Protocol* p = ProtocolBuilder("NSURLConnectionDelegate")
                           .adopt("NSObject")
                           .method(cd::didFailWithError, false)
                           .method(cd::shouldUseCredentialStorage, false)
                           .method(cd::willSendRequestForAuthenticationChallenge, false)
                           .method(cd::canAuthenticateAgainstProtectionSpace, false)
                           .method(cd::didReceiveAuthenticationChallenge, false)
                           .build();
  return p;
}

Protocol* urlConnectionDataDelegateProtocol() {
  static Protocol* p = ProtocolBuilder("NSURLConnectionDataDelegate")
                           .adopt(urlConnectionDelegateProtocol())
                           .method(cdd::willSendRequest, false)
                           .method(cdd::didReceiveResponse, false)
                           .method(cdd::didReceiveData, false)
                           .method(cdd::needNewBodyStream, false)
                           .method(cdd::didSendBodyData, false)
                           .method(cdd::willCacheResponse, false)
                           .method(cdd::didFinishLoading, false)
                           .build();
  return p;
}

Class* URLConnection::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSURLConnection")
          .native<URLConnection>()
          .method(connection::connectionWithRequest,
                  [](Class* cls, Sel, const Id& request, const Id& delegate) -> Id {
                    // Allocates the class the message was sent to, so a subclass gets an instance
                    // of its own kind.
                    return connection::initWithRequest(msg::NSObject::alloc(cls), request, delegate);
                  })
          .method(connection::sendAsynchronousRequest,
                  [](Class* cls, Sel, const Id& request, const Id& queue, ConnectionCompletion done) {
                    // Created without starting: the completion handler and the queue must be in
                    // place before the load runs, or early data would be treated as meant for a
                    // delegate.
                    Id connection =
                        connection::initWithRequestStartImmediately(msg::NSObject::alloc(cls), request, nullptr, false);
                    auto* c = objectAs<C>(connection.get());
                    // A null request makes the initializer return null. The failure is still
                    // reported through the queue instead of from within this call, provided there
                    // are both a queue and a handler.
                    if (!c) {
                      if (auto op = objectAs<OperationQueue>(queue); op && done) {
                        op->addBlock(
                            [done] { done(nullptr, nullptr, urlError(NSURLErrorBadURL, std::nullopt, "no request")); });
                      }
                      return;
                    }
                    E::setCompletion(c, std::move(done));
                    // Without a queue the handler runs on the main queue. Because a delegate queue
                    // is set here, start() does not fall back to the caller's run loop.
                    connection::setDelegateQueue(connection, queue ? queue : Id(OperationQueue::main()));
                    connection::start(connection);
                  })
          .method(connection::sendSynchronousRequest,
                  [](Class*, Sel, const Id& request, Id* response, ErrorOut error) -> Id {
                    return sendSynchronously(request, response, error);
                  })
          .method(connection::initWithRequest,
                  [](C* self, Sel, const Id& request, const Id& delegate) -> Id {
                    return connection::initWithRequestStartImmediately(self, request, delegate, true);
                  })
          .method(connection::initWithRequestStartImmediately,
                  [](C* self, Sel, const Id& request, const Id& delegate, bool startNow) -> Id {
                    // Refused before any state is set, so a connection that was initialized here
                    // has a request.
                    if (!request) return nullptr;
                    {
                      RecursiveMutexLock lock(self->mutex_);
                      // A copy, so that later changes to a mutable request do not reach the load.
                      // The current request starts out as the same object and moves on with each
                      // redirect followed.
                      self->originalRequest_ = msg::NSObject::copy(request);
                      self->currentRequest_ = self->originalRequest_;
                      self->delegate_ = delegate;
                    }
                    // Comes after the fields are set, as starting reads the request, and goes
                    // through a message so that a subclass's start is used.
                    if (startNow) connection::start(self);
                    return retain(self);
                  })
          .method(connection::start, [](C* self, Sel) { E::start(self); })
          .method(connection::cancel, [](C* self, Sel) { E::cancel(self); })
          .method(connection::scheduleInRunLoop,
                  [](C* self, Sel, connection::LoopRef loop, const std::string& mode) {
                    if (!loop) return;
                    RecursiveMutexLock lock(self->mutex_);
                    // Appended without a check for duplicates. The earliest pair is the one
                    // deliver() uses, so a pair added behind it matters once the earlier ones are
                    // unscheduled.
                    self->runLoops_.emplace_back(loop, mode);
                  })
          .method(connection::unscheduleFromRunLoop,
                  [](C* self, Sel, connection::LoopRef loop, const std::string& mode) {
                    RecursiveMutexLock lock(self->mutex_);
                    // Removes every entry with both this loop and this mode, duplicates included.
                    // The same loop under another mode stays.
                    std::erase_if(self->runLoops_, [&](const auto& s) { return s.first == loop && s.second == mode; });
                  })
          .method(connection::setDelegateQueue,
                  [](C* self, Sel, const Id& queue) {
                    RecursiveMutexLock lock(self->mutex_);
                    // Null is accepted and sends later messages back to the scheduled run loops.
                    self->delegateQueue_ = queue;
                  })
          .method(connection::originalRequest,
                  [](C* self, Sel) {
                    RecursiveMutexLock lock(self->mutex_);
                    return self->originalRequest_;
                  })
          .method(connection::currentRequest,
                  [](C* self, Sel) {
                    RecursiveMutexLock lock(self->mutex_);
                    // The original request until a redirect is followed, then the request that was
                    // last followed.
                    return self->currentRequest_;
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSURLConnection", &URLConnection::runtimeClass);

}  // namespace pf
