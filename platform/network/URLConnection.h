#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Error.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Protocol;

using ConnectionCompletion = std::function<void(const Id& response, const Id& data, const std::optional<Error>& error)>;

// The runtime class "NSURLConnection": the older loading interface. A
// connection loads through the same protocol classes and transport as a
// session task: it runs one data task of a private session that it makes
// directly (never through the session factories, so that a replacement of
// them does not see connections) with the process's default configuration,
// and turns the task's delegate calls into the connection delegate's.
//
// The delegate is kept strongly until the load ends or is cancelled, and the
// connection keeps itself alive while it loads. Its messages go to the
// delegate queue when one is set, else onto the run loops it is scheduled on
// (the current one in the default mode when it starts unscheduled). After
// cancel the delegate hears nothing more.
class PF_EXPORT URLConnection : public Object {
 public:
  static Class* runtimeClass();
  // +connectionWithRequest:delegate: (starts at once).
  static std::shared_ptr<URLConnection> make(const Id& request, const Id& delegate);

 private:
  friend struct ConnectionEngine;
  RecursiveMutex mutex_;
  Id originalRequest_ PF_GUARDED_BY(mutex_);
  Id currentRequest_ PF_GUARDED_BY(mutex_);
  Id delegate_ PF_GUARDED_BY(mutex_);
  Id delegateQueue_ PF_GUARDED_BY(mutex_);
  std::vector<std::pair<std::shared_ptr<RunLoop>, std::string>> runLoops_ PF_GUARDED_BY(mutex_);
  Id session_ PF_GUARDED_BY(mutex_);
  Id task_ PF_GUARDED_BY(mutex_);
  Id self_ PF_GUARDED_BY(mutex_);  // held while loading
  bool started_ PF_GUARDED_BY(mutex_) = false;
  bool ended_ PF_GUARDED_BY(mutex_) = false;
  // Set by +sendAsynchronousRequest:queue:completionHandler:.
  ConnectionCompletion completion_ PF_GUARDED_BY(mutex_);
  Id response_ PF_GUARDED_BY(mutex_);
  Bytes body_ PF_GUARDED_BY(mutex_);
};

// "NSURLConnectionDelegate" and "NSURLConnectionDataDelegate".
PF_EXPORT Protocol* urlConnectionDelegateProtocol();
PF_EXPORT Protocol* urlConnectionDataDelegateProtocol();

}  // namespace pf

namespace pf::msg::NSURLConnection {
using LoopRef = const std::shared_ptr<pf::RunLoop>&;
inline constinit const ClassMessage<Id(const Id&, const Id&)> connectionWithRequest{"connectionWithRequest:delegate:"};
inline constinit const Message<Id(const Id&, const Id&)> initWithRequest{"initWithRequest:delegate:"};
inline constinit const Message<Id(const Id&, const Id&, bool)> initWithRequestStartImmediately{
    "initWithRequest:delegate:startImmediately:"};
// The completion handler runs on QUEUE (an operation queue) with the
// response, the whole body and the error.
inline constinit const ClassMessage<void(const Id& request, const Id& queue, pf::ConnectionCompletion)>
    sendAsynchronousRequest{"sendAsynchronousRequest:queue:completionHandler:"};
// Blocks the calling thread until the load ends; the body as NSData, nil on
// failure.
inline constinit const ClassMessage<Id(const Id& request, Id* response, pf::ErrorOut)> sendSynchronousRequest{
    "sendSynchronousRequest:returningResponse:error:"};
inline constinit const Message<void()> start{"start"};
inline constinit const Message<void()> cancel{"cancel"};
inline constinit const Message<void(LoopRef, const std::string&)> scheduleInRunLoop{"scheduleInRunLoop:forMode:"};
inline constinit const Message<void(LoopRef, const std::string&)> unscheduleFromRunLoop{
    "unscheduleFromRunLoop:forMode:"};
inline constinit const Message<void(const Id&)> setDelegateQueue{"setDelegateQueue:"};
inline constinit const Message<Id()> originalRequest{"originalRequest"};
inline constinit const Message<Id()> currentRequest{"currentRequest"};
}  // namespace pf::msg::NSURLConnection

namespace pf::msg::NSURLConnectionDelegate {
inline constinit const Message<void(const Id&, const Error&)> didFailWithError{"connection:didFailWithError:"};
inline constinit const Message<bool(const Id&)> shouldUseCredentialStorage{"connectionShouldUseCredentialStorage:"};
inline constinit const Message<void(const Id&, const Id&)> willSendRequestForAuthenticationChallenge{
    "connection:willSendRequestForAuthenticationChallenge:"};
// The older pair, asked when the delegate lacks the method above.
inline constinit const Message<bool(const Id&, const Id&)> canAuthenticateAgainstProtectionSpace{
    "connection:canAuthenticateAgainstProtectionSpace:"};
inline constinit const Message<void(const Id&, const Id&)> didReceiveAuthenticationChallenge{
    "connection:didReceiveAuthenticationChallenge:"};
}  // namespace pf::msg::NSURLConnectionDelegate

namespace pf::msg::NSURLConnectionDataDelegate {
// Answers the request to follow, or nil to stop at the redirect response.
inline constinit const Message<Id(const Id&, const Id& request, const Id& redirectResponse)> willSendRequest{
    "connection:willSendRequest:redirectResponse:"};
inline constinit const Message<void(const Id&, const Id&)> didReceiveResponse{"connection:didReceiveResponse:"};
inline constinit const Message<void(const Id&, const Id&)> didReceiveData{"connection:didReceiveData:"};
inline constinit const Message<Id(const Id&, const Id&)> needNewBodyStream{"connection:needNewBodyStream:"};
inline constinit const Message<void(const Id&, std::int64_t, std::int64_t, std::int64_t)> didSendBodyData{
    "connection:didSendBodyData:totalBytesWritten:totalBytesExpectedToWrite:"};
inline constinit const Message<Id(const Id&, const Id&)> willCacheResponse{"connection:willCacheResponse:"};
inline constinit const Message<void(const Id&)> didFinishLoading{"connectionDidFinishLoading:"};
}  // namespace pf::msg::NSURLConnectionDataDelegate
