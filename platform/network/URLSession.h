#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/network/URLSessionTask.h"
#include "platform/network/URLTypes.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Protocol;

// The runtime class "NSURLSession".
//
// A session copies its configuration, keeps its delegate strongly until it is
// invalidated and reports on its delegate queue (a serial operation queue of
// its own when none is given). The delegate-style task factories funnel into
// the completion-handler ones with no handler (dataTaskWithURL: into
// dataTaskWithRequest:, which sends dataTaskWithRequest:completionHandler:),
// so a replacement of the completion-handler factory sees every data task;
// the same holds for the upload and download factories. A task made with a
// completion handler reports only challenges and redirects to the delegate.
//
// The load: resume hands the task to the loader thread, which asks the
// configuration's protocol classes and then the registered ones, makes the
// first that accepts for the task with its canonical request and the URL
// cache's entry, and sends startLoading. What the protocol reports to its
// client becomes steps on the delegate queue, one after another; a redirect
// that the delegate lets through restarts the load with the new request, and
// the choice of protocol class is made afresh. stopLoading follows the end of
// every load, cancel included.
class PF_EXPORT URLSession : public Object {
 public:
  static Class* runtimeClass();
  static std::shared_ptr<URLSession> shared();
  // +sessionWithConfiguration:delegate:delegateQueue:.
  static std::shared_ptr<URLSession> make(const Id& configuration, const Id& delegate, const Id& queue);

 private:
  friend struct SessionEngine;
  friend struct SessionEngineImpl;
  // Fixed when the session is made, before it is shared.
  Id configuration_;
  Id delegateQueue_;
  bool shared_ = false;

  RecursiveMutex mutex_;
  Id delegate_ PF_GUARDED_BY(mutex_);
  std::set<Id> tasks_ PF_GUARDED_BY(mutex_);
  bool invalidated_ PF_GUARDED_BY(mutex_) = false;
  bool invalidationSent_ PF_GUARDED_BY(mutex_) = false;
  std::optional<std::string> description_ PF_GUARDED_BY(mutex_);
};

// The delegate protocols "NSURLSessionDelegate", "NSURLSessionTaskDelegate",
// "NSURLSessionDataDelegate", "NSURLSessionDownloadDelegate".
PF_EXPORT Protocol* urlSessionDelegateProtocol();
PF_EXPORT Protocol* urlSessionTaskDelegateProtocol();
PF_EXPORT Protocol* urlSessionDataDelegateProtocol();
PF_EXPORT Protocol* urlSessionDownloadDelegateProtocol();

using ChallengeCompletion = std::function<void(std::int64_t disposition, const Id& credential)>;
using RequestCompletion = std::function<void(const Id& request)>;
using ResponseCompletion = std::function<void(std::int64_t disposition)>;
using StreamCompletion = std::function<void(const Id& stream)>;
using CachedResponseCompletion = std::function<void(const Id& cached)>;

}  // namespace pf

namespace pf::msg::NSURLSession {
using OptURL = std::optional<pf::URL>;
inline constinit const ClassMessage<Id()> sharedSession{"sharedSession"};
inline constinit const ClassMessage<Id(const Id&)> sessionWithConfiguration{"sessionWithConfiguration:"};
inline constinit const ClassMessage<Id(const Id&, const Id&, const Id&)> sessionWithConfigurationDelegate{
    "sessionWithConfiguration:delegate:delegateQueue:"};
inline constinit const Message<Id()> configuration{"configuration"};
inline constinit const Message<Id()> delegate{"delegate"};
inline constinit const Message<Id()> delegateQueue{"delegateQueue"};
inline constinit const Message<void()> invalidateAndCancel{"invalidateAndCancel"};
inline constinit const Message<void()> finishTasksAndInvalidate{"finishTasksAndInvalidate"};
// Task factories.
inline constinit const Message<Id(const Id&)> dataTaskWithRequest{"dataTaskWithRequest:"};
inline constinit const Message<Id(const Id&, pf::DataTaskCompletion)> dataTaskWithRequestCompletion{
    "dataTaskWithRequest:completionHandler:"};
inline constinit const Message<Id(const pf::URL&)> dataTaskWithURL{"dataTaskWithURL:"};
inline constinit const Message<Id(const pf::URL&, pf::DataTaskCompletion)> dataTaskWithURLCompletion{
    "dataTaskWithURL:completionHandler:"};
inline constinit const Message<Id(const Id&, const pf::URL&)> uploadTaskWithRequestFromFile{
    "uploadTaskWithRequest:fromFile:"};
inline constinit const Message<Id(const Id&, const Id&)> uploadTaskWithRequestFromData{
    "uploadTaskWithRequest:fromData:"};
inline constinit const Message<Id(const Id&)> uploadTaskWithStreamedRequest{"uploadTaskWithStreamedRequest:"};
inline constinit const Message<Id(const Id&, const Id&, pf::DataTaskCompletion)>
    uploadTaskWithRequestFromDataCompletion{"uploadTaskWithRequest:fromData:completionHandler:"};
inline constinit const Message<Id(const Id&, const pf::URL&, pf::DataTaskCompletion)>
    uploadTaskWithRequestFromFileCompletion{"uploadTaskWithRequest:fromFile:completionHandler:"};
inline constinit const Message<Id(const Id&)> downloadTaskWithRequest{"downloadTaskWithRequest:"};
inline constinit const Message<Id(const Id&)> downloadTaskWithResumeData{"downloadTaskWithResumeData:"};
inline constinit const Message<Id(const Id&, pf::DownloadTaskCompletion)> downloadTaskWithRequestCompletion{
    "downloadTaskWithRequest:completionHandler:"};
inline constinit const Message<Id(const Id&, pf::DownloadTaskCompletion)> downloadTaskWithResumeDataCompletion{
    "downloadTaskWithResumeData:completionHandler:"};
inline constinit const Message<Id(const pf::URL&)> downloadTaskWithURL{"downloadTaskWithURL:"};
inline constinit const Message<Id(const std::string&, std::int64_t)> streamTaskWithHostName{
    "streamTaskWithHostName:port:"};
inline constinit const Message<Id(const Id&)> streamTaskWithNetService{"streamTaskWithNetService:"};
}  // namespace pf::msg::NSURLSession

namespace pf::msg::NSURLSessionDelegate {
inline constinit const Message<void(const Id&, const std::optional<Error>&)> didBecomeInvalidWithError{
    "URLSession:didBecomeInvalidWithError:"};
inline constinit const Message<void(const Id&, const Id&, pf::ChallengeCompletion)> didReceiveChallenge{
    "URLSession:didReceiveChallenge:completionHandler:"};
}  // namespace pf::msg::NSURLSessionDelegate

namespace pf::msg::NSURLSessionTaskDelegate {
inline constinit const Message<void(const Id&, const Id&, const Id&, const Id&, pf::RequestCompletion)>
    willPerformHTTPRedirection{"URLSession:task:willPerformHTTPRedirection:newRequest:completionHandler:"};
inline constinit const Message<void(const Id&, const Id&, const Id&, pf::ChallengeCompletion)> didReceiveChallenge{
    "URLSession:task:didReceiveChallenge:completionHandler:"};
inline constinit const Message<void(const Id&, const Id&, pf::StreamCompletion)> needNewBodyStream{
    "URLSession:task:needNewBodyStream:"};
inline constinit const Message<void(const Id&, const Id&, std::int64_t, std::int64_t, std::int64_t)> didSendBodyData{
    "URLSession:task:didSendBodyData:totalBytesSent:totalBytesExpectedToSend:"};
inline constinit const Message<void(const Id&, const Id&, const std::optional<Error>&)> didCompleteWithError{
    "URLSession:task:didCompleteWithError:"};
}  // namespace pf::msg::NSURLSessionTaskDelegate

namespace pf::msg::NSURLSessionDataDelegate {
inline constinit const Message<void(const Id&, const Id&, const Id&, pf::ResponseCompletion)> didReceiveResponse{
    "URLSession:dataTask:didReceiveResponse:completionHandler:"};
inline constinit const Message<void(const Id&, const Id&, const Id&)> didReceiveData{
    "URLSession:dataTask:didReceiveData:"};
inline constinit const Message<void(const Id&, const Id&, const Id&, pf::CachedResponseCompletion)> willCacheResponse{
    "URLSession:dataTask:willCacheResponse:completionHandler:"};
}  // namespace pf::msg::NSURLSessionDataDelegate

namespace pf::msg::NSURLSessionDownloadDelegate {
inline constinit const Message<void(const Id&, const Id&, const pf::URL&)> didFinishDownloadingToURL{
    "URLSession:downloadTask:didFinishDownloadingToURL:"};
inline constinit const Message<void(const Id&, const Id&, std::int64_t, std::int64_t, std::int64_t)> didWriteData{
    "URLSession:downloadTask:didWriteData:totalBytesWritten:totalBytesExpectedToWrite:"};
}  // namespace pf::msg::NSURLSessionDownloadDelegate
