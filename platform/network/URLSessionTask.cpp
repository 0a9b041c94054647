/*
 * Runs a session task from resume to its end: picks a protocol class, starts it on the loader
 * thread and turns what it reports into delegate calls or a completion handler call. Reports
 * arrive at TaskClient and become steps, which run one after another on the delegate queue, or on
 * the caller's thread when there is nothing to tell the delegate. A step must call the function it
 * is given, or the steps behind it stay stuck. mutex_ guards the task's changing state and is
 * released before delegate calls; flow_ guards the count of bytes still waiting. Endings go
 * through complete, which acts once.
 */
#include "platform/network/URLSessionTask.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>

#include "platform/app/AppProcess.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/Sync.h"
#include "platform/host/Env.h"
#include "platform/network/URLAuthentication.h"
#include "platform/network/URLCache.h"
#include "platform/network/URLProtocol.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLResponse.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/network/detail/CurlTransfer.h"
#include "platform/network/detail/LoaderThread.h"
#include "platform/network/detail/TaskEngine.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/MessageSend.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

namespace {
namespace tk = msg::NSURLSessionTask;
namespace td = msg::NSURLSessionTaskDelegate;
namespace dd = msg::NSURLSessionDataDelegate;
using Task = URLSessionTask;
using TaskRef = std::shared_ptr<Task>;
using Step = std::function<void(std::function<void()> next)>;

// Data that arrives while a data step waits joins it, up to this size, so a
// delegate behind a fast transfer gets fewer, larger chunks.
constexpr std::size_t kChunkJoinLimit = 1u << 20;
// A protocol that has handed over more bytes than this, not yet through the
// delegate, waits until half of them are (a streaming download stays small).
constexpr std::int64_t kFlowHighWater = 4 << 20;
// Steps run in one turn of the delegate queue before it serves others.
constexpr int kStepsPerTurn = 64;

// A handler the delegate may call at most once; later calls are dropped.
template <class... A, class F>
std::function<void(A...)> once(F f) {
  // Copies of the returned function share the flag, so a handler copied and called from two
  // threads still runs once: exchange gives false to the first caller and true to later ones.
  auto used = std::make_shared<std::atomic<bool>>(false);
  return [used, f = std::move(f)](A... args) mutable {
    if (!used->exchange(true)) f(args...);
  };
}


// The client handed to a protocol instance for one load of a task. After a
// restart, a cancel or the end of the load it goes quiet, so that a protocol
// still running reaches nobody.
class TaskClient : public Object {
 public:
  static Class* runtimeClass();
  // Weak, since the task holds its client in client_: a strong link back would form a cycle that
  // lasts until complete clears that field.
  WeakId task;
  // Read by live and holdBack without the task's mutex, possibly while another thread clears it.
  // It is not set again after that; a new load gets a new client.
  std::atomic<bool> active{true};
  // Null once the load is over or the task is gone, and the caller then drops the event. Otherwise
  // the returned reference keeps the task alive while the event is handled.
  TaskRef live() const {
    if (!active.load()) return nullptr;
    return objectAs<Task>(task.lock());
  }
};
}  // namespace

// Keeps no state of its own: the functions work on the fields of the task they are given.
// onResponse, onData, onRedirect, onFinish and complete run as steps, one at a time for a task,
// and pass the turn on by calling next. The rest may be entered from the loader thread, from the
// app's calls or from inside a step.
struct TaskEngineImpl {
  // Queues the step behind those already waiting and starts the queue if it is idle. A step may
  // add another one: stepRunning_ is set then, so the new step waits until the current one has
  // called next.
  static void addStep(const TaskRef& task, Step step) {
    {
      RecursiveMutexLock lock(task->mutex_);
      task->openChunk_.reset();  // later data must not overtake this step
      task->steps_.push_back(std::move(step));
    }
    drain(task);
  }

  // A step that sends the delegate nothing (the response or data of a task
  // with a completion handler, or of a delegate that does not take them)
  // runs on the caller's thread when no other step waits: a trip through
  // the delegate queue would only delay the load. Otherwise it queues.
  static void addSilentStep(const TaskRef& task, Step step) {
    {
      // The test and the claim of stepRunning_ share one lock, so no other thread can start a step
      // in between and have it run beside this one.
      RecursiveMutexLock lock(task->mutex_);
      if (task->stepRunning_ || !task->steps_.empty()) {
        task->openChunk_.reset();
        task->steps_.push_back(std::move(step));
        // A moved-from std::function is in an unspecified state, so it is emptied by hand: the
        // test below takes an empty step to mean that it was queued.
        step = nullptr;
      } else {
        task->stepRunning_ = true;
      }
    }
    if (!step) return drain(task);
    // Not finished yet: stepRunning_ stays set, and the step's next will queue runSteps, which
    // carries on with the queue and clears the flag.
    if (!runStep(task, step)) return;
    {
      RecursiveMutexLock lock(task->mutex_);
      task->stepRunning_ = false;
    }
    // Steps added while this one ran found stepRunning_ set and were left waiting, so the queue
    // has to be started for them here.
    drain(task);
  }

  // Whether the delegate would be sent nothing for a response or data.
  static bool responseIsSilent(const TaskRef& task) {
    if (task->kind_ == Task::Kind::Download) return false;
    // With a completion handler the delegate gets no response or data calls, whichever methods it
    // has.
    return task->hasCompletion_ || !delegateResponds(delegateOf(task), dd::didReceiveResponse.sel());
  }
  static bool dataIsSilent(const TaskRef& task) {
    // A download is queued even when its delegate takes nothing, so the file writes in onData
    // happen on the delegate queue and not on the caller's thread.
    if (task->kind_ == Task::Kind::Download) return false;
    return task->hasCompletion_ || !delegateResponds(delegateOf(task), dd::didReceiveData.sel());
  }

  // A session without a delegate queue is served on the main queue.
  static std::shared_ptr<OperationQueue> queueOf(const TaskRef& task) {
    auto queue = objectAs<OperationQueue>(SessionEngine::delegateQueue(task->session_));
    return queue ? queue : OperationQueue::main();
  }

  // Starts a run of the queue unless one is under way or nothing waits. stepRunning_ is the token
  // of the single runner: it is set before the block is queued, so a second caller cannot queue a
  // second run and let two steps overlap.
  static void drain(const TaskRef& task) {
    {
      RecursiveMutexLock lock(task->mutex_);
      if (task->stepRunning_ || task->steps_.empty()) return;
      task->stepRunning_ = true;
    }
    queueOf(task)->addBlock([task] { runSteps(task); });
  }

  // On the delegate queue: runs queued steps in order. A step that finishes
  // at once is followed by the next in the same turn; one that finishes
  // later (a delegate's completion handler) queues the next turn itself.
  static void runSteps(const TaskRef& task) {
    for (int turn = 0;; ++turn) {
      Step step;
      {
        RecursiveMutexLock lock(task->mutex_);
        // The flag is cleared under the lock that addStep takes to push. A step added just before
        // is seen here; one added just after finds the flag clear and starts a new run.
        if (task->steps_.empty()) {
          task->stepRunning_ = false;
          return;
        }
        // After 64 steps with more waiting, the loop ends with stepRunning_ still set, and the
        // block queued below goes on. A queue of exactly 64 steps has already returned above,
        // without an extra block.
        if (turn == kStepsPerTurn) break;
        step = std::move(task->steps_.front());
        task->steps_.pop_front();
      }
      // The step's next will queue the following turn, so going on here would run two steps at
      // once.
      if (!runStep(task, step)) return;
    }
    queueOf(task)->addBlock([task] { runSteps(task); });
  }

  // Runs STEP; true when it finished at once. One that finishes later (a
  // delegate's completion handler) queues the next turn of the steps itself.
  static bool runStep(const TaskRef& task, const Step& step) {
    enum : int { kRunning, kFinishedAtOnce, kFinishesLater };
    // Each side swaps in its own mark and looks at what it replaced. When next is called inside
    // the step, the last line finds kFinishedAtOnce and returns true. When the step returns first,
    // that line leaves kFinishesLater, and the later next finds it and queues the turn. Even if
    // next runs on another thread at the moment of return, exactly one of the two carries on with
    // the queue.
    auto state = std::make_shared<std::atomic<int>>(kRunning);
    step(once<>([task, state] {
      if (state->exchange(kFinishedAtOnce) == kFinishesLater) queueOf(task)->addBlock([task] { runSteps(task); });
    }));
    return state->exchange(kFinishesLater) == kFinishedAtOnce;
  }

  // Data from the protocol: queued for the delegate, joining the data step
  // still waiting when there is one; a caller off the delegate queue waits
  // while the delegate is far behind.
  static void loadData(const TaskRef& task, TaskClient* client, const Id& data) {
    auto* bytes = objectAs<Data>(data.get());
    if (!bytes) return;
    const std::size_t length = bytes->length();
    // Data the delegate will not see is left out of queuedBytes_ and does not hold the protocol
    // back.
    if (dataIsSilent(task)) {
      addSilentStep(task, [task, data](std::function<void()> next) { onData(task, data, next); });
      return;
    }
    // Counted before the step is queued: the delegate queue could otherwise run delivered first
    // and take the count below zero.
    task->flow_.lock();
    task->queuedBytes_ += static_cast<std::int64_t>(length);
    task->flow_.unlock();
    // A piece of 1 MiB or more gets a step of its own and is not copied into a chunk. addStep
    // closes the open chunk, so small pieces that follow cannot slip in ahead of it.
    if (length >= kChunkJoinLimit) {
      addStep(task, [task, data, length](std::function<void()> next) {
        onData(task, data, [task, length, next] {
          delivered(task, length);
          next();
        });
      });
    } else {
      bool joined = false;
      {
        RecursiveMutexLock lock(task->mutex_);
        // Example with the limit of 1,048,576 bytes: an open chunk of 700,000 takes a piece of
        // 300,000 and grows to 1,000,000. A further 100,000 would make 1,100,000, so that piece
        // opens a new chunk.
        if (task->openChunk_ && task->openChunk_->size() + length <= kChunkJoinLimit) {
          task->openChunk_->append(bytes->bytes());
          joined = true;
        } else {
          auto chunk = std::make_shared<Bytes>(bytes->bytes());
          task->steps_.push_back([task, chunk](std::function<void()> next) {
            Bytes joinedBytes;
            {
              RecursiveMutexLock lock(task->mutex_);
              // Closes the chunk before its bytes are taken, so loadData cannot append to one
              // already on its way to the delegate. If a newer chunk is open by now, it stays
              // open.
              if (task->openChunk_ == chunk) task->openChunk_.reset();
              joinedBytes = std::move(*chunk);
            }
            const std::size_t size = joinedBytes.size();
            onData(task, make<Data>(std::move(joinedBytes)), [task, size, next] {
              delivered(task, size);
              next();
            });
          });
          // Set under the same lock as the push. If the step could run in between, its chunk would
          // be opened after its bytes were taken, and data joined to it later would be lost.
          task->openChunk_ = chunk;
        }
      }
      // Joined data needs no drain: the step that owns the chunk is still queued, and the call
      // that queued it started the run.
      if (!joined) drain(task);
    }
    holdBack(task, client);
  }

  // Called once onData is through with the bytes. Waiting threads are woken at 2 MiB or less, half
  // the limit, and not as soon as the count drops under 4 MiB, so a held protocol does not stop
  // again after the next small piece.
  static void delivered(const TaskRef& task, std::size_t length) {
    task->flow_.lock();
    task->queuedBytes_ -= static_cast<std::int64_t>(length);
    if (task->queuedBytes_ <= kFlowHighWater / 2) task->flow_.broadcast();
    task->flow_.unlock();
  }

  // Waits while the delegate is far behind, unless this thread is the one
  // that must catch up (the delegate queue, the main thread).
  static void holdBack(const TaskRef& task, TaskClient* client) {
    task->flow_.lock();
    bool behind = task->queuedBytes_ > kFlowHighWater;
    task->flow_.unlock();
    // These threads may be the ones that empty the queue. Blocking them would stop the steps that
    // lower queuedBytes_, and the wait could last forever.
    if (!behind || isMainThread() || OperationQueue::current() == queueOf(task)) return;
    // The client's flag is part of the condition, so a cancel or a restart frees this thread
    // although its bytes are still queued.
    task->flow_.lock();
    while (task->queuedBytes_ > kFlowHighWater && client->active.load()) task->flow_.wait();
    task->flow_.unlock();
  }

  static Id delegateOf(const TaskRef& task) { return SessionEngine::delegate(task->session_); }

  // The order matters: the flag is cleared before flow_ is taken for the broadcast. A thread in
  // holdBack then either sees the cleared flag before it waits or is already waiting and gets
  // woken.
  static void deactivateClient(const TaskRef& task) {
    {
      RecursiveMutexLock lock(task->mutex_);
      if (auto* client = objectAs<TaskClient>(task->client_.get())) client->active = false;
    }
    task->flow_.lock();
    task->flow_.broadcast();  // a protocol held back goes on, to find its client gone
    task->flow_.unlock();
  }

  // Sends stopLoading (once) to the protocol loading now, on the loader thread.
  static void stopProtocol(const TaskRef& task) { stopTakenProtocol(takeProtocol(task)); }

  // Takes the protocol loading now and quiets its client.
  static Id takeProtocol(const TaskRef& task) {
    Id protocol;
    {
      RecursiveMutexLock lock(task->mutex_);
      // The swap leaves null behind, so when two callers stop the same load, one gets the protocol
      // and the other gets nothing to stop.
      protocol.swap(task->protocol_);
    }
    deactivateClient(task);
    return protocol;
  }

  static void stopTakenProtocol(const Id& protocol) {
    if (protocol) detail::performOnLoader([protocol] { msg::NSURLProtocol::stopLoading(protocol); });
  }

  static Id lookUpCache(const Id& config, const Id& request) {
    auto* c = objectAs<URLSessionConfiguration>(config.get());
    if (!c || !c->urlCache) return nullptr;
    // A request that leaves its policy at the default takes the session's. With the session set to
    // NSURLRequestReloadIgnoringLocalCacheData, such a request skips the cache, while a request
    // that names a different policy is still looked up.
    std::uint64_t policy = msg::NSURLRequest::cachePolicy(request);
    if (policy == NSURLRequestUseProtocolCachePolicy) policy = c->requestCachePolicy;
    if (policy == NSURLRequestReloadIgnoringLocalCacheData) return nullptr;
    return msg::NSURLCache::cachedResponseForRequest(c->urlCache, asSent(c, request));
  }

  // REQUEST with the fields the session adds to every request, as the
  // transfer sends it: the cache matches varied fields against these.
  static Id asSent(const URLSessionConfiguration* c, const Id& request) {
    if (!c || c->additionalHeaders.empty() || !request) return request;
    auto copy = mutableCopyOf(request);
    if (!copy) return request;
    for (const auto& [name, value] : c->additionalHeaders) {
      // The request's own value wins: with Accept set to text/html on the request and to
      // application/json in the session, text/html stays. The fields go into a copy, so the task's
      // currentRequest_ does not show them.
      if (!msg::NSURLRequest::valueForHTTPHeaderField(copy, name))
        msg::NSMutableURLRequest::setValueForHTTPHeaderField(copy, value, name);
    }
    return copy;
  }

  // The order in which classes are asked: the configuration's own classes up
  // to its first built-in one, then the registered classes, then the rest of
  // the configuration's; each class once.
  static std::vector<Class*> protocolClassesToAsk(const Id& config) {
    std::vector<Class*> configured;
    if (auto* c = objectAs<URLSessionConfiguration>(config.get())) configured = c->protocolClasses;
    // Example: own classes {Custom, built-in, Late} with Extra registered give Custom, Extra,
    // built-in, Late. If the configuration lacks the built-in class, find returns the end, and its
    // whole list comes before the registered classes.
    auto builtIn = std::find(configured.begin(), configured.end(), builtInHTTPProtocolClass());
    std::vector<Class*> order(configured.begin(), builtIn);
    for (Class* cls : URLProtocol::registeredClasses()) order.push_back(cls);
    order.insert(order.end(), builtIn, configured.end());
    std::vector<Class*> unique;
    for (Class* cls : order) {
      // Null entries are dropped, and a class listed twice keeps its first place.
      if (cls && std::find(unique.begin(), unique.end(), cls) == unique.end()) unique.push_back(cls);
    }
    return unique;
  }

  // On the loader thread: picks the protocol class and starts it.
  static void startLoad(const TaskRef& task, const Id& request) {
    {
      RecursiveMutexLock lock(task->mutex_);
      // The task may have been cancelled or completed while this load waited for its turn on the
      // loader thread.
      if (task->completed_ || task->state_ == NSURLSessionTaskStateCanceling) return;
      task->currentRequest_ = request;
    }
    Id config = SessionEngine::configuration(task->session_);
    std::vector<Class*> classes = protocolClassesToAsk(config);
    Class* chosen = nullptr;
    for (Class* cls : classes) {
      // The first class that accepts the task gets it, so the order from protocolClassesToAsk
      // decides who may take over a request.
      if (cls && msg::NSURLProtocol::canInitWithTask(cls, task)) {
        chosen = cls;
        break;
      }
    }
    if (!chosen) {
      fail(task, urlError(NSURLErrorUnsupportedURL, msg::NSURLRequest::URL(request), "unsupported URL"));
      return;
    }
    // The chosen class may rewrite the request; null leaves it as it was. The result becomes
    // currentRequest_, so the lookup here and the store in onFinish work from the same request.
    Id canonical = msg::NSURLProtocol::canonicalRequestForRequest(chosen, request);
    if (!canonical) canonical = request;
    {
      RecursiveMutexLock lock(task->mutex_);
      task->currentRequest_ = canonical;
    }
    Id cached = lookUpCache(config, canonical);
    // The client of an earlier load stays quiet, so late reports from a stopped protocol cannot
    // mix with those of this one.
    auto client = make<TaskClient>();
    client->task = task;
    Id protocol = msg::NSURLProtocol::initWithTask(msg::NSObject::alloc(chosen), task, cached, client);
    if (!protocol) {
      fail(task, urlError(NSURLErrorUnknown, msg::NSURLRequest::URL(request), "the protocol refused the task"));
      return;
    }
    {
      RecursiveMutexLock lock(task->mutex_);
      // Checked again because the class and the new instance were called without the lock. A
      // cancel during that time found no protocol to stop, so this load must not begin; from here
      // on a cancel finds protocol_ and stops it.
      if (task->completed_ || task->state_ == NSURLSessionTaskStateCanceling) return;
      task->protocol_ = protocol;
      task->client_ = client;
    }
    msg::NSURLProtocol::startLoading(protocol);
  }

  static void restart(const TaskRef& task, const Id& request) {
    // The old load is silenced and told to stop before the new one is handed to the loader thread,
    // where startLoad puts the new protocol and client in place.
    stopProtocol(task);
    detail::performOnLoader([task, request] { startLoad(task, request); });
  }

  // Stops the load under way and completes the task with ERROR.
  static void stopWith(const TaskRef& task, Error error) {
    // Stops the protocol right away, unlike fail, since the completion step may have to wait
    // behind a delegate that has not answered yet.
    stopProtocol(task);
    addStep(task, [task, error](std::function<void()> next) { complete(task, error, next); });
  }

  static void fail(const TaskRef& task, Error error) {
    // Silences the client so that nothing reported after the error queues further steps. The
    // protocol, if there is one, stays in place until complete takes it and stops it.
    deactivateClient(task);
    addStep(task, [task, error](std::function<void()> next) { complete(task, error, next); });
  }

  // ---- steps ----

  // The largest body of RESPONSE the task's cache would take; 0 when the
  // body is not worth keeping for it.
  static std::uint64_t largestCachedBody(const TaskRef& task, const Id& response, std::uint64_t policy) {
    auto* c = objectAs<URLSessionConfiguration>(SessionEngine::configuration(task->session_).get());
    // HTTP answers to plain data tasks qualify; uploads and downloads give 0.
    if (!c || !c->urlCache || task->kind_ != Task::Kind::Data || !objectAs<HTTPURLResponse>(response.get())) return 0;
    Id request;
    {
      RecursiveMutexLock lock(task->mutex_);
      request = task->currentRequest_;
    }
    if (!request || !URLCache::keepsAnswersTo(request)) return 0;
    std::uint64_t largest = URLCache::largestStorableBody(c->urlCache, policy);
    std::int64_t expected = msg::NSURLResponse::expectedContentLength(response);
    // With a limit of 500,000, an announced length of 600,000 gives 0, so nothing is gathered for
    // the cache. A length of 400,000 gives 500,000, and so does a negative one, which means
    // unknown: onData then watches the size as the body grows.
    return expected >= 0 && static_cast<std::uint64_t>(expected) > largest ? 0 : largest;
  }

  // An unsafe method that succeeds (a status below 400, a redirect too)
  // changes what its URL names: what the cache keeps for the URL goes, so
  // the next GET asks the server.
  static void forgetKeptAnswersAfter(const TaskRef& task, const Id& response) {
    auto* c = objectAs<URLSessionConfiguration>(SessionEngine::configuration(task->session_).get());
    auto* http = objectAs<HTTPURLResponse>(response.get());
    // A DELETE answered with 204 goes on to drop the kept entry; answered with 404 it stops here
    // and the entry stays.
    if (!c || !c->urlCache || !http || http->statusCode >= 400) return;
    Id request;
    {
      RecursiveMutexLock lock(task->mutex_);
      // onRedirect calls this before it restarts the load, so this is still the request that was
      // answered and not the redirect's target.
      request = task->currentRequest_;
    }
    if (!request) return;
    const std::string method = msg::NSURLRequest::HTTPMethod(request);
    if (method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE") return;
    msg::NSURLCache::removeCachedResponseForRequest(c->urlCache, request);
  }

  static void onResponse(const TaskRef& task, const Id& response, std::uint64_t policy, std::function<void()> next) {
    forgetKeptAnswersAfter(task, response);
    const std::uint64_t largest = largestCachedBody(task, response, policy);
    bool quiet = false;
    {
      RecursiveMutexLock lock(task->mutex_);
      task->response_ = response;
      task->storagePolicy_ = policy;
      // A further response starts the body afresh, so bytes of an earlier one do not end up in the
      // handler's data or the cache.
      task->body_ = Bytes();
      task->finishedBody_ = nullptr;
      task->largestCachedBody_ = largest;
      task->keepsBodyForCache_ = largest > 0;
      quiet = task->hasCompletion_ || task->kind_ == Task::Kind::Download;
    }
    Id delegate = delegateOf(task);
    if (quiet || !delegateResponds(delegate, dd::didReceiveResponse.sel())) return next();
    dd::didReceiveResponse(delegate, task->session_, task, response,
                           once<std::int64_t>([task, next](std::int64_t disposition) {
                             // Cancelling before next means that the client is quiet and the
                             // completion step queued by the time the queue moves on. Other
                             // dispositions let the load continue.
                             if (disposition == NSURLSessionResponseCancel) cancel(task);
                             next();
                           }));
  }

  static void onData(const TaskRef& task, const Id& data, std::function<void()> next) {
    auto* bytes = objectAs<Data>(data.get());
    if (!bytes) return next();
    bool quiet = false;
    std::int64_t total = 0;
    int fd = -1;
    std::int64_t offset = 0;
    {
      RecursiveMutexLock lock(task->mutex_);
      // The count before this piece is its place in the download file: after 1,000 bytes, a piece
      // of 500 is written at offset 1,000 and total becomes 1,500.
      offset = task->received_;
      task->received_ += static_cast<std::int64_t>(bytes->length());
      total = task->received_;
      quiet = task->hasCompletion_;
      fd = task->downloadFd_;
      // The body is gathered for the completion handler, for the cache or for both. Without
      // either, the bytes just pass through to the delegate.
      if (task->kind_ != Task::Kind::Download && (task->hasCompletion_ || task->keepsBodyForCache_)) {
        task->body_.append(bytes->bytes());
        if (task->keepsBodyForCache_ && task->body_.size() > task->largestCachedBody_) {
          task->keepsBodyForCache_ = false;  // too large for the cache: kept only for a handler
          if (!task->hasCompletion_) task->body_ = Bytes();
        }
      }
    }
    Id delegate = delegateOf(task);
    if (task->kind_ == Task::Kind::Download) {
      if (fd >= 0 && !Env::current().writeAt(fd, bytes->bytes(), static_cast<std::uint64_t>(offset)).ok()) {
        // cancelWith queues a completion step carrying the error, and that step gets its turn
        // because next is still called.
        cancelWith(task, urlError(NSURLErrorCannotWriteToFile, std::nullopt, "cannot write the download"));
        return next();
      }
      if (!quiet && delegateResponds(delegate, msg::NSURLSessionDownloadDelegate::didWriteData.sel())) {
        msg::NSURLSessionDownloadDelegate::didWriteData(delegate, task->session_, task,
                                                        static_cast<std::int64_t>(bytes->length()), total, -1);
      }
    } else if (!quiet && delegateResponds(delegate, dd::didReceiveData.sel())) {
      dd::didReceiveData(delegate, task->session_, task, data);
    }
    next();
  }

  // The redirects a task follows at most, as on the OS; the next one ends it
  // with -1007 without asking the delegate.
  static constexpr std::int64_t kMostRedirects = 16;

  static void onRedirect(const TaskRef& task, const Id& request, const Id& response, std::function<void()> next) {
    forgetKeptAnswersAfter(task, response);
    bool tooMany = false;
    {
      RecursiveMutexLock lock(task->mutex_);
      // Counted before the test: the 16th redirect compares 16 > 16 and is followed, the 17th
      // compares 17 > 16 and ends the task.
      tooMany = ++task->redirects_ > kMostRedirects;
    }
    if (tooMany) {
      stopWith(task,
               urlError(NSURLErrorHTTPTooManyRedirects, msg::NSURLRequest::URL(request), "too many HTTP redirects"));
      return next();
    }
    // May run long after this function has returned, when the delegate answers. Until then the
    // step is unfinished and later steps wait. once keeps a second answer from starting a second
    // load.
    auto decide = once<const Id&>([task, response, next](const Id& chosen) {
      if (chosen) {
        restart(task, chosen);
      } else {
        // Not followed: the redirect response is the task's answer.
        {
          RecursiveMutexLock lock(task->mutex_);
          task->response_ = response;
        }
        // The client went quiet when it reported the redirect, so no finish event will follow and
        // the completion step has to be queued here.
        stopProtocol(task);
        addStep(task, [task](std::function<void()> n) { complete(task, std::nullopt, n); });
      }
      next();
    });
    Id delegate = delegateOf(task);
    if (delegateResponds(delegate, td::willPerformHTTPRedirection.sel())) {
      td::willPerformHTTPRedirection(delegate, task->session_, task, response, request, decide);
    } else {
      // A delegate without the method follows the redirect as proposed.
      decide(request);
    }
  }

  static void onFinish(const TaskRef& task, std::function<void()> next) {
    Id config = SessionEngine::configuration(task->session_);
    auto* c = objectAs<URLSessionConfiguration>(config.get());
    Id cached;
    bool quiet = false;
    {
      RecursiveMutexLock lock(task->mutex_);
      quiet = task->hasCompletion_;
      // Two cases are left out of the cache here: a body that outgrew the limit, for which onData
      // cleared keepsBodyForCache_, and an answer that came from the cache, which carries
      // NSURLCacheStorageNotAllowed.
      if (c && c->urlCache && task->keepsBodyForCache_ && task->storagePolicy_ != NSURLCacheStorageNotAllowed) {
        // One body object serves the cache and the completion handler.
        task->finishedBody_ = make<Data>(std::move(task->body_));
        task->body_ = Bytes();
        cached = CachedURLResponse::make(task->response_, task->finishedBody_, task->storagePolicy_);
      }
    }
    Id request;
    {
      RecursiveMutexLock lock(task->mutex_);
      request = task->currentRequest_;
    }
    // Stored with the session's own fields added, the same form in which lookUpCache asks, so that
    // answers that vary by such a field can match.
    request = asSent(c, request);
    // Completes the task whether or not something is stored. The entry is null when there was
    // nothing to keep, or when the delegate turns the caching down by passing null.
    auto store = [task, next, cache = c ? c->urlCache : nullptr, request](const Id& entry) {
      if (entry && cache) msg::NSURLCache::storeCachedResponseForRequest(cache, entry, request);
      complete(task, std::nullopt, next);
    };
    Id delegate = delegateOf(task);
    if (cached && !quiet && delegateResponds(delegate, dd::willCacheResponse.sel())) {
      dd::willCacheResponse(delegate, task->session_, task, cached, once<const Id&>(store));
    } else {
      store(cached);
    }
  }

  // Closes the file, then removes what is still at its path. The results are ignored, since the
  // app may have moved the file away by now. Both fields are reset, so a second call finds nothing
  // to do.
  static void removeDownload(const TaskRef& task) {
    std::string path;
    {
      RecursiveMutexLock lock(task->mutex_);
      if (task->downloadFd_ >= 0) (void)Env::current().close(task->downloadFd_);
      task->downloadFd_ = -1;
      path.swap(task->downloadPath_);
    }
    if (!path.empty()) (void)Env::current().remove(path);
  }

  static void complete(const TaskRef& task, std::optional<Error> error, std::function<void()> next) {
    DataTaskCompletion dataDone;
    DownloadTaskCompletion downloadDone;
    Id response;
    Bytes body;
    Id finishedBody;
    bool hadCompletion = false;
    std::string downloadPath;
    {
      RecursiveMutexLock lock(task->mutex_);
      // More than one completion step can be queued, for example when a cancel follows the end of
      // the load. The first to run decides the outcome; a later one just passes the turn on.
      if (task->completed_) return next();
      task->completed_ = true;
      task->state_ = NSURLSessionTaskStateCompleted;
      task->error_ = error;
      // The handlers are swapped out so that they can be called without the lock, and so that what
      // they hold is let go when this function ends and not with the task. hasCompletion_ stays
      // set, which keeps the delegate from being told as well.
      dataDone.swap(task->dataCompletion_);
      downloadDone.swap(task->downloadCompletion_);
      hadCompletion = task->hasCompletion_;
      response = task->response_;
      body = std::move(task->body_);
      finishedBody.swap(task->finishedBody_);
      downloadPath = task->downloadPath_;
    }
    Id protocol = takeProtocol(task);
    Id delegate = delegateOf(task);
    std::optional<URL> location;
    // A failed download has no location, so a partial file is shown to neither the delegate nor
    // the handler.
    if (task->kind_ == Task::Kind::Download && !error && !downloadPath.empty()) location = URL::fileURL(downloadPath);
    if (location && !hadCompletion &&
        delegateResponds(delegate, msg::NSURLSessionDownloadDelegate::didFinishDownloadingToURL.sel())) {
      // The file is removed further down, so the app has to move or open it within this call, or
      // within the completion handler when there is one.
      msg::NSURLSessionDownloadDelegate::didFinishDownloadingToURL(delegate, task->session_, task, *location);
    }
    if (dataDone) {
      if (error) {
        dataDone(nullptr, response, error);
      } else {
        // finishedBody is set when onFinish already wrapped the bytes for the cache. Otherwise the
        // gathered bytes are wrapped here, which gives an empty object when none came.
        dataDone(finishedBody ? finishedBody : Id(make<Data>(std::move(body))), response, error);
      }
    } else if (downloadDone) {
      downloadDone(location, response, error);
    } else if (!hadCompletion && delegateResponds(delegate, td::didCompleteWithError.sel())) {
      td::didCompleteWithError(delegate, task->session_, task, error);
    }
    // The protocol stops once the app has its answer: waking the loader
    // first would only delay the handler.
    stopTakenProtocol(protocol);
    removeDownload(task);
    {
      RecursiveMutexLock lock(task->mutex_);
      task->client_ = nullptr;
    }
    // The session hears of the end after the task's last callback, so what it does in response
    // cannot overtake that callback.
    SessionEngine::taskFinished(task->session_, task);
    next();
  }

  static void cancelWith(const TaskRef& task, Error error) {
    {
      RecursiveMutexLock lock(task->mutex_);
      // A second cancel, or one after completion, changes nothing. The state set below also makes
      // a startLoad still on its way give up.
      if (task->completed_ || task->state_ == NSURLSessionTaskStateCanceling) return;
      task->state_ = NSURLSessionTaskStateCanceling;
    }
    stopWith(task, std::move(error));
  }

  static void cancel(const TaskRef& task) {
    Id request;
    {
      RecursiveMutexLock lock(task->mutex_);  // a redirect may replace it meanwhile
      request = task->currentRequest_;
    }
    cancelWith(task, urlError(NSURLErrorCancelled, msg::NSURLRequest::URL(request), "cancelled"));
  }

  // Counts the challenges of the task for one protection space. A server-trust
  // check comes with every new connection (a redirect, a retry) and never
  // counts as a failure.
  static void countFailures(const TaskRef& task, const Id& challenge) {
    auto* c = objectAs<URLAuthenticationChallenge>(challenge.get());
    auto* space = c ? objectAs<URLProtectionSpace>(c->protectionSpace.get()) : nullptr;
    if (!space || space->authenticationMethod == kNSURLAuthenticationMethodServerTrust) return;
    // Protocol, host, port, realm and method together identify the space; a missing realm counts
    // as an empty one.
    std::string key = space->protocol + "://" + space->host + ":" + std::to_string(space->port) + "/" +
                      space->realm.value_or("") + "#" + space->authenticationMethod;
    RecursiveMutexLock lock(task->mutex_);
    std::int64_t& seen = task->challengesBySpace_[key];
    // On the first challenge for a space, seen is 0 and then becomes 1, so the second reports at
    // least one earlier failure, even when a new load raised it. max keeps a higher count that the
    // challenge already carries.
    c->previousFailureCount = std::max(c->previousFailureCount, seen);
    ++seen;
  }

  // Below system version 10 a delegate's answer to a challenge that a URL
  // protocol other than the system's own raised never reaches that
  // challenge's sender: the protocol waits for an answer that does not come.
  // The system's own protocol is asked first: it needs no look at the device.
  static bool answerReachesSender(const Id& protocol) {
    if (protocol && classIsSubclassOf(classOf(protocol.get()), builtInHTTPProtocolClass())) return true;
    AppProcess* process = AppProcess::current();
    // Without a current app process there is no system version to read, and the answer is passed
    // on.
    return !process || process->device().systemVersionAtLeast("10");
  }

  static void challenge(const TaskRef& task, const Id& protocol, const Id& challenge) {
    countFailures(task, challenge);
    const bool reaches = answerReachesSender(protocol);
    // The delegate is asked even when its answer goes nowhere, so the app sees the same calls in
    // both cases. once drops repeated answers.
    auto handler = once<std::int64_t, const Id&>([challenge, reaches](std::int64_t disposition, const Id& credential) {
      if (reaches) answerChallenge(challenge, disposition, credential);
    });
    Id delegate = delegateOf(task);
    Id space = msg::NSURLAuthenticationChallenge::protectionSpace(challenge);
    std::string method = msg::NSURLProtectionSpace::authenticationMethod(space);
    // These methods go to the session-wide delegate method if there is one, else to the task's
    // method. Other challenges, such as Basic, go to the task's method; with just the session-wide
    // one present they get the default handling.
    bool connectionLevel = method == kNSURLAuthenticationMethodServerTrust ||
                           method == kNSURLAuthenticationMethodClientCertificate ||
                           method == kNSURLAuthenticationMethodNTLM || method == kNSURLAuthenticationMethodNegotiate;
    namespace sd = msg::NSURLSessionDelegate;
    if (!delegateResponds(delegate, sd::didReceiveChallenge.sel()) &&
        !delegateResponds(delegate, td::didReceiveChallenge.sel())) {
      // No delegate takes part: the default handling needs no trip to its queue.
      return handler(NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
    }
    // Queued as a block of its own and not as a step, so a step that still waits for the delegate
    // does not hold the challenge up.
    queueOf(task)->addBlock([task, delegate, challenge, handler, connectionLevel] {
      if (connectionLevel && delegateResponds(delegate, sd::didReceiveChallenge.sel())) {
        sd::didReceiveChallenge(delegate, task->session_, challenge, handler);
      } else if (delegateResponds(delegate, td::didReceiveChallenge.sel())) {
        td::didReceiveChallenge(delegate, task->session_, task, challenge, handler);
      } else {
        handler(NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
      }
    });
  }

  static bool openDownloadFile(const TaskRef& task) {
    try {
      auto folder = temporaryDirectory();
      std::string path = (folder / ("CFNetworkDownload_" + std::to_string(task->identifier_) + ".tmp")).string();
      // The name comes from the identifier, for example CFNetworkDownload_7.tmp for task 7.
      // O_TRUNC empties a file left under that name, so writes from offset 0 do not leave old
      // bytes behind the new ones.
      auto fd = Env::current().open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
      if (!fd.ok()) return false;
      RecursiveMutexLock lock(task->mutex_);
      task->downloadFd_ = *fd;
      task->downloadPath_ = path;
      return true;
    } catch (...) {
      return false;  // no app process, no temporary folder
    }
  }
};

namespace {
using TaskImpl = TaskEngineImpl;
namespace cl = msg::NSURLProtocolClient;

// Messages from a protocol arrive here on whatever thread it uses and become steps. Those that end
// the load make the client quiet before they queue their step, so a protocol that reports a second
// ending adds nothing.
Class* TaskClient::runtimeClass() {
  using C = TaskClient;
  static Class* cls =
      ClassBuilder("PFURLSessionTaskClient")
          .native<TaskClient>()
          .protocol(urlProtocolClientProtocol())
          .method(cl::wasRedirectedToRequest,
                  [](C* self, Sel, const Id&, const Id& request, const Id& response) {
                    auto task = self->live();
                    if (!task || !request) return;
                    self->active = false;  // the load is over; the decision restarts it or ends the task
                    TaskImpl::addStep(task, [task, request, response](std::function<void()> next) {
                      TaskImpl::onRedirect(task, request, response, next);
                    });
                  })
          .method(cl::cachedResponseIsValid,
                  [](C* self, Sel, const Id&, const Id& cached) {
                    auto task = self->live();
                    if (!task || !cached) return;
                    self->active = false;
                    // A valid cached answer stands for a whole load, so response, data and finish
                    // are queued in that order, without the data step when there is no data.
                    // NSURLCacheStorageNotAllowed keeps onFinish from storing the entry again.
                    Id response = msg::NSCachedURLResponse::response(cached);
                    Id data = msg::NSCachedURLResponse::data(cached);
                    TaskImpl::addStep(task, [task, response](std::function<void()> next) {
                      TaskImpl::onResponse(task, response, NSURLCacheStorageNotAllowed, next);
                    });
                    if (data)
                      TaskImpl::addStep(
                          task, [task, data](std::function<void()> next) { TaskImpl::onData(task, data, next); });
                    TaskImpl::addStep(task, [task](std::function<void()> next) { TaskImpl::onFinish(task, next); });
                  })
          .method(cl::didReceiveResponse,
                  [](C* self, Sel, const Id&, const Id& response, std::uint64_t policy) {
                    if (auto task = self->live()) {
                      Step step = [task, response, policy](std::function<void()> next) {
                        TaskImpl::onResponse(task, response, policy, next);
                      };
                      // Either branch keeps the order of events, since addSilentStep also queues
                      // the step when others are waiting.
                      if (TaskImpl::responseIsSilent(task)) {
                        TaskImpl::addSilentStep(task, std::move(step));
                      } else {
                        TaskImpl::addStep(task, std::move(step));
                      }
                    }
                  })
          .method(cl::didLoadData,
                  [](C* self, Sel, const Id&, const Id& data) {
                    // The client is passed along so that holdBack watches the flag of this very
                    // load and lets go when it is cleared.
                    if (auto task = self->live()) TaskImpl::loadData(task, self, data);
                  })
          .method(cl::didFinishLoading,
                  [](C* self, Sel, const Id&) {
                    if (auto task = self->live()) {
                      self->active = false;
                      // Goes behind the data still waiting, so the end is not reported ahead of
                      // the last bytes.
                      TaskImpl::addStep(task, [task](std::function<void()> next) { TaskImpl::onFinish(task, next); });
                    }
                  })
          .method(cl::didFailWithError,
                  [](C* self, Sel, const Id&, const Error& error) {
                    if (auto task = self->live()) TaskImpl::fail(task, error);
                  })
          .method(cl::didReceiveAuthenticationChallenge,
                  [](C* self, Sel, const Id& protocol, const Id& challenge) {
                    if (auto task = self->live()) TaskImpl::challenge(task, protocol, challenge);
                  })
          .method(cl::didCancelAuthenticationChallenge, [](C*, Sel, const Id&, const Id&) {})
          .build();
  return cls;
}

TaskRef asTask(const Id& task) { return objectAs<Task>(task); }
}  // namespace

Id TaskEngine::make(Task::Kind kind, const Id& session, const Id& request, DataTaskCompletion data,
                    DownloadTaskCompletion download, bool streamedBody) {
  auto task = makeOf<Task>(Task::classFor(kind));
  task->kind_ = kind;
  task->identifier_ = SessionEngine::nextTaskIdentifier();
  task->session_ = session;
  // A copy, so that later changes to a mutable request by the app do not reach the task.
  task->originalRequest_ = msg::NSObject::copy(request);
  // Must be read before the handlers are moved away below. It tells the steps that the answer goes
  // to a handler and not to the delegate.
  task->hasCompletion_ = data || download;
  task->streamedBody_ = streamedBody;
  if (auto body = msg::NSURLRequest::HTTPBody(request))
    task->expectedToSend_ = static_cast<std::int64_t>(msg::NSData::length(body));
  RecursiveMutexLock lock(task->mutex_);
  task->currentRequest_ = task->originalRequest_;
  task->dataCompletion_ = std::move(data);
  task->downloadCompletion_ = std::move(download);
  return task;
}

// A running load of the built-in protocol pauses its transfer; loads of other
// protocols go on (they run their own loads).
void TaskEngine::suspend(const Id& t) {
  auto task = asTask(t);
  if (!task) return;
  RecursiveMutexLock lock(task->mutex_);
  // A task that has not started, has completed or is being cancelled is left alone, and so is one
  // already suspended.
  if (!task->started_ || task->completed_ || task->state_ != NSURLSessionTaskStateRunning) return;
  task->state_ = NSURLSessionTaskStateSuspended;
  detail::setBuiltInLoadPaused(task->protocol_, true);
}

void TaskEngine::resume(const Id& t) {
  auto task = asTask(t);
  if (!task) return;
  bool askForBody = false;
  Id request;
  {
    RecursiveMutexLock lock(task->mutex_);
    // A suspended task goes on with the load it has: the transfer is released and no second load
    // starts.
    if (task->started_ && !task->completed_ && task->state_ == NSURLSessionTaskStateSuspended) {
      task->state_ = NSURLSessionTaskStateRunning;
      detail::setBuiltInLoadPaused(task->protocol_, false);
      return;
    }
    // Resuming a running or completed task does nothing. started_ is set under the same lock, so
    // two threads that call at once start one load.
    if (task->started_ || task->completed_) return;
    task->started_ = true;
    task->state_ = NSURLSessionTaskStateRunning;
    request = task->currentRequest_;
    askForBody = task->streamedBody_ && !msg::NSURLRequest::HTTPBodyStream(request);
  }
  // The session may turn the task away. It then ends as cancelled through a completion step, so
  // the app still gets an answer.
  if (!SessionEngine::taskStarted(task->session_, task)) {
    TaskImpl::fail(task, urlError(NSURLErrorCancelled, msg::NSURLRequest::URL(request), "cancelled"));
    return;
  }
  // The file has to be open before the load starts: onData skips the write while downloadFd_ is
  // negative, and those bytes would be missing from the file.
  if (task->kind_ == Task::Kind::Download && !TaskImpl::openDownloadFile(task)) {
    TaskImpl::fail(task, urlError(NSURLErrorCannotWriteToFile, msg::NSURLRequest::URL(request), "no download folder"));
    return;
  }
  if (!askForBody) {
    detail::performOnLoader([task, request] { TaskImpl::startLoad(task, request); });
    return;
  }
  // The question for the stream is a step, so the delegate is called on its queue. The load begins
  // when the answer comes.
  TaskImpl::addStep(task, [task, request](std::function<void()> next) {
    auto start = once<const Id&>([task, request, next](const Id& stream) {
      auto withBody = mutableCopyOf(request);
      // Without a stream the request is sent on with no body stream added. If no mutable copy can
      // be made, the request itself is used.
      if (withBody && stream) msg::NSMutableURLRequest::setHTTPBodyStream(withBody, stream);
      Id chosen = withBody ? Id(withBody) : request;
      detail::performOnLoader([task, chosen] { TaskImpl::startLoad(task, chosen); });
      next();
    });
    Id delegate = TaskImpl::delegateOf(task);
    if (delegateResponds(delegate, td::needNewBodyStream.sel())) {
      td::needNewBodyStream(delegate, task->session_, task, start);
    } else {
      start(nullptr);
    }
  });
}

void TaskEngine::cancel(const Id& task) {
  if (auto t = asTask(task)) TaskImpl::cancel(t);
}

void TaskEngine::failOnResume(const Id& task, Error error) {
  auto t = asTask(task);
  if (!t) return;
  {
    // With started_ set and the state at running, a later resume returns early, so no load begins
    // for this task. The error then reaches the app through a completion step.
    RecursiveMutexLock lock(t->mutex_);
    t->started_ = true;
    t->state_ = NSURLSessionTaskStateRunning;
  }
  SessionEngine::taskStarted(t->session_, t);
  TaskImpl::fail(t, std::move(error));
}

Id TaskEngine::configurationOf(const Id& task) {
  auto t = asTask(task);
  return t ? SessionEngine::configuration(t->session_) : nullptr;
}

void TaskEngine::reportBodySent(const Id& t, std::int64_t bytes, std::int64_t total, std::int64_t expected) {
  auto task = asTask(t);
  if (!task) return;
  {
    RecursiveMutexLock lock(task->mutex_);
    // The task's own count changes at once, while the delegate hears of it in a step, after the
    // events queued before it.
    task->sent_ = total;
  }
  TaskImpl::addStep(task, [task, bytes, total, expected](std::function<void()> next) {
    Id delegate = TaskImpl::delegateOf(task);
    if (delegateResponds(delegate, td::didSendBodyData.sel())) {
      td::didSendBodyData(delegate, task->session_, task, bytes, total, expected);
    }
    next();
  });
}

// Blocks the calling thread until the delegate answers or the deadline passes. Call it off the
// delegate queue: on a queue that runs one block at a time, the question could not be asked while
// this waits.
Id TaskEngine::askNewBodyStream(const Id& t, double deadline) {
  auto task = asTask(t);
  if (!task) return nullptr;
  Id delegate = TaskImpl::delegateOf(task);
  if (!delegateResponds(delegate, td::needNewBodyStream.sel())) return nullptr;
  struct Answer {
    Mutex mutex;
    Id stream PF_GUARDED_BY(mutex);
  };
  // Shared because the delegate may answer after the wait has timed out and this function has
  // returned; the late stream then goes into an object that is still alive.
  auto answer = std::make_shared<Answer>();
  Semaphore answered;
  TaskImpl::queueOf(task)->addBlock([task, delegate, answer, answered]() mutable {
    td::needNewBodyStream(delegate, task->session_, task, once<const Id&>([answer, answered](const Id& s) mutable {
                            {
                              MutexLock lock(answer->mutex);
                              answer->stream = s;
                            }
                            answered.signal();
                          }));
  });
  // A timeout gives null just as a delegate without a stream does, so the caller cannot tell the
  // two apart.
  if (!answered.wait(deadline)) return nullptr;
  MutexLock lock(answer->mutex);
  return answer->stream;
}

Class* URLSessionTask::classFor(Kind kind) {
  // The four classes are built together on the first call, whichever kind is asked for. data has
  // to come before upload, which takes it as its superclass.
  static Class* data = ClassBuilder("NSURLSessionDataTask", runtimeClass()).build();
  static Class* upload = ClassBuilder("NSURLSessionUploadTask", data).build();
  static Class* download = ClassBuilder("NSURLSessionDownloadTask", runtimeClass()).build();
  static Class* stream = ClassBuilder("NSURLSessionStreamTask", runtimeClass()).build();
  switch (kind) {
    case Kind::Data: return data;
    case Kind::Upload: return upload;
    case Kind::Download: return download;
    case Kind::Stream: return stream;
  }
  return data;
}

Class* URLSessionTask::runtimeClass() {
  // Fields that change during a load are read under the mutex. The identifier, the original
  // request and the expected byte count are filled in while TaskEngine::make builds the task, and
  // are read without it. resume, suspend and cancel pass on a retained reference, since the steps
  // they queue can outlive the caller's own.
  static Class* cls = ClassBuilder("NSURLSessionTask")
                          .native<URLSessionTask>()
                          .method(tk::taskIdentifier, [](Task* self, Sel) { return self->identifier_; })
                          .method(tk::originalRequest, [](Task* self, Sel) { return self->originalRequest_; })
                          .method(tk::currentRequest,
                                  [](Task* self, Sel) {
                                    RecursiveMutexLock lock(self->mutex_);
                                    return self->currentRequest_;
                                  })
                          .method(tk::response,
                                  [](Task* self, Sel) {
                                    RecursiveMutexLock lock(self->mutex_);
                                    return self->response_;
                                  })
                          .method(tk::state,
                                  [](Task* self, Sel) {
                                    RecursiveMutexLock lock(self->mutex_);
                                    return self->state_;
                                  })
                          .method(tk::error,
                                  [](Task* self, Sel) {
                                    RecursiveMutexLock lock(self->mutex_);
                                    return self->error_;
                                  })
                          .method(tk::resume, [](Task* self, Sel) { TaskEngine::resume(retain(self)); })
                          .method(tk::suspend, [](Task* self, Sel) { TaskEngine::suspend(retain(self)); })
                          .method(tk::cancel, [](Task* self, Sel) { TaskEngine::cancel(retain(self)); })
                          .method(tk::countOfBytesReceived,
                                  [](Task* self, Sel) {
                                    RecursiveMutexLock lock(self->mutex_);
                                    return self->received_;
                                  })
                          .method(tk::countOfBytesSent,
                                  [](Task* self, Sel) {
                                    RecursiveMutexLock lock(self->mutex_);
                                    return self->sent_;
                                  })
                          .method(tk::countOfBytesExpectedToSend, [](Task* self, Sel) { return self->expectedToSend_; })
                          .method(tk::taskDescription,
                                  [](Task* self, Sel) {
                                    RecursiveMutexLock lock(self->mutex_);
                                    return self->description_;
                                  })
                          .method(tk::setTaskDescription,
                                  [](Task* self, Sel, const std::string& text) {
                                    RecursiveMutexLock lock(self->mutex_);
                                    self->description_ = text;
                                  })
                          .build();
  return cls;
}

PF_REGISTER_CLASS("NSURLSessionTask", &URLSessionTask::runtimeClass);

}  // namespace pf
