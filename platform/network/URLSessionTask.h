#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/dispatch/Sync.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/network/URLTypes.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

using DataTaskCompletion = std::function<void(const Id& data, const Id& response, const std::optional<Error>& error)>;
using DownloadTaskCompletion =
    std::function<void(const std::optional<URL>& location, const Id& response, const std::optional<Error>& error)>;

// The runtime class "NSURLSessionTask" and its kinds ("NSURLSessionDataTask",
// "NSURLSessionUploadTask", "NSURLSessionDownloadTask",
// "NSURLSessionStreamTask"). A task is made suspended; resume starts its load
// on the loading system's loader thread (see URLSession.h for the flow).
class PF_EXPORT URLSessionTask : public Object {
 public:
  enum class Kind { Data, Upload, Download, Stream };
  static Class* runtimeClass();
  static Class* classFor(Kind kind);

 private:
  friend struct TaskEngine;
  friend struct TaskEngineImpl;
  // Fixed when the task is made, before it is shared.
  Kind kind_ = Kind::Data;
  std::uint64_t identifier_ = 0;
  Id session_;  // the task keeps its session, as on the OS
  Id originalRequest_;
  bool hasCompletion_ = false;
  bool streamedBody_ = false;  // an upload whose body the delegate supplies
  std::int64_t expectedToSend_ = 0;

  mutable RecursiveMutex mutex_;
  Id currentRequest_ PF_GUARDED_BY(mutex_);
  Id response_ PF_GUARDED_BY(mutex_);
  std::optional<Error> error_ PF_GUARDED_BY(mutex_);
  std::int64_t state_ PF_GUARDED_BY(mutex_) = NSURLSessionTaskStateSuspended;
  bool started_ PF_GUARDED_BY(mutex_) = false;
  bool completed_ PF_GUARDED_BY(mutex_) = false;
  std::string description_ PF_GUARDED_BY(mutex_);
  std::int64_t received_ PF_GUARDED_BY(mutex_) = 0;
  std::int64_t sent_ PF_GUARDED_BY(mutex_) = 0;
  DataTaskCompletion dataCompletion_ PF_GUARDED_BY(mutex_);
  DownloadTaskCompletion downloadCompletion_ PF_GUARDED_BY(mutex_);
  Bytes body_ PF_GUARDED_BY(mutex_);                      // for completion handlers and the cache
  bool keepsBodyForCache_ PF_GUARDED_BY(mutex_) = false;  // the response fits the cache; cleared once it grows past
  std::uint64_t largestCachedBody_ PF_GUARDED_BY(mutex_) = 0;
  Id finishedBody_ PF_GUARDED_BY(mutex_);  // the whole body once the load finished, shared by the cache and the handler
  std::uint64_t storagePolicy_ PF_GUARDED_BY(mutex_) = NSURLCacheStorageNotAllowed;
  Id protocol_ PF_GUARDED_BY(mutex_);  // the protocol instance loading now
  Id client_ PF_GUARDED_BY(mutex_);    // its client; replaced at each (re)start
  // Challenges raised so far, by protection space: a repeat means the
  // earlier answer did not satisfy the server.
  std::map<std::string, std::int64_t> challengesBySpace_ PF_GUARDED_BY(mutex_);
  // Redirects reported so far: a chain past the OS's limit (a loop, one kept
  // in a cache among them) ends the task.
  std::int64_t redirects_ PF_GUARDED_BY(mutex_) = 0;
  std::string downloadPath_ PF_GUARDED_BY(mutex_);
  int downloadFd_ PF_GUARDED_BY(mutex_) = -1;
  // Client reports become steps run one after another on the delegate queue.
  std::deque<std::function<void(std::function<void()> next)>> steps_;
  bool stepRunning_ PF_GUARDED_BY(mutex_) = false;
  // Data of the last queued step, which data arriving before it runs joins.
  std::shared_ptr<Bytes> openChunk_ PF_GUARDED_BY(mutex_);
  // Bytes handed over by the protocol and not yet through the delegate, under
  // the condition: a protocol far ahead of the delegate waits.
  Condition flow_;
  std::int64_t queuedBytes_ = 0;
};

}  // namespace pf

namespace pf::msg::NSURLSessionTask {
inline constinit const Message<std::uint64_t()> taskIdentifier{"taskIdentifier"};
inline constinit const Message<Id()> originalRequest{"originalRequest"};
inline constinit const Message<Id()> currentRequest{"currentRequest"};
inline constinit const Message<Id()> response{"response"};
inline constinit const Message<std::int64_t()> state{"state"};
inline constinit const Message<std::optional<Error>()> error{"error"};
inline constinit const Message<void()> resume{"resume"};
inline constinit const Message<void()> suspend{"suspend"};
inline constinit const Message<void()> cancel{"cancel"};
inline constinit const Message<std::int64_t()> countOfBytesReceived{"countOfBytesReceived"};
inline constinit const Message<std::int64_t()> countOfBytesSent{"countOfBytesSent"};
inline constinit const Message<std::int64_t()> countOfBytesExpectedToSend{"countOfBytesExpectedToSend"};
inline constinit const Message<std::string()> taskDescription{"taskDescription"};
inline constinit const Message<void(const std::string&)> setTaskDescription{"setTaskDescription:"};
}  // namespace pf::msg::NSURLSessionTask
