#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

namespace detail {
struct ExtensionRequest;
}

// The runtime class "NSExtensionItem": user info and attachments (item providers).
class PF_EXPORT ExtensionItem : public Object {
 public:
  static Class* runtimeClass();
  // alloc + init sent, then the user info and attachments set.
  static Id make(const Id& userInfo, const std::vector<Id>& attachments = {});

 private:
  friend struct ExtensionItemAccess;
  Mutex mutex_;
  Id userInfo_ PF_GUARDED_BY(mutex_);
  std::vector<Id> attachments_ PF_GUARDED_BY(mutex_);
};

// The runtime class "NSExtension", the host's side of an app extension
// installed on the device (ExtensionStore). A request hands the extension
// input items; the extension's answer comes back on a global queue through
// the completion, cancellation or interruption block set on the extension
// object (each read at the answer). The answer is scripted on the device,
// or, for an extension that runs as its own process, the request waits below
// the device (detail/ExtensionRequests.h) for that process, whose context
// answers it; an extension process that ends without answering interrupts it.
// `instantiateViewControllerWithInputItems:connectionHandler:` answers a
// remote view controller ("NSExtensionRemoteViewController") whose
// appearance (viewDidAppear:) begins the request.
class PF_EXPORT Extension : public Object {
 public:
  static Class* runtimeClass();

 private:
  friend struct ExtensionAccess;
  std::string identifier_;  // set once made
  Mutex mutex_;
  std::function<void(const Id&, const std::vector<Id>&)> completion_;
  std::function<void(const Id&, const std::optional<Error>&)> cancellation_;
  std::function<void(const Id&)> interruption_;
  std::vector<std::string> cancelled_ PF_GUARDED_BY(mutex_);
};

// The runtime class "NSExtensionContext", the extension's side: the input
// items of the request it serves, completion, cancellation and opening a
// URL (through the application). Each view controller's `extensionContext`
// answers the process's context; extensionMain sets it up.
class PF_EXPORT ExtensionContext : public Object {
 public:
  static Class* runtimeClass();
  struct Outcome {
    bool completed = false;
    bool cancelled = false;
    std::vector<Id> returnedItems{};
    std::optional<Error> error{};
  };
  // What the extension answered last (for drivers and tests).
  Outcome outcome();

 private:
  friend struct ExtensionContextAccess;
  Mutex mutex_;
  std::vector<Id> inputItems_ PF_GUARDED_BY(mutex_);
  Outcome outcome_ PF_GUARDED_BY(mutex_);
  // The host's request this context serves, with the app that contains the
  // extension; none for a context made by extensionMain.
  std::shared_ptr<detail::ExtensionRequest> request_ PF_GUARDED_BY(mutex_);
  std::string extensionApp_ PF_GUARDED_BY(mutex_);
  bool answered_ PF_GUARDED_BY(mutex_) = false;
};

// The extension process's entry point, as the OS's NSExtensionMain: makes the
// context with INPUT_ITEMS, the principal view controller (alloc + init sent
// to the class of that name) and shows it as the root of a key window, so
// its view loads and appears. Answers the controller (nil for an unknown
// class). The app process of the extension must be running.
PF_EXPORT Id extensionMain(const std::string& principalClassName, const std::vector<Id>& inputItems);

// The same for a request that a host began: takes a request waiting on the
// device for the running extension (the app process's bundle identifier)
// and serves it, so that the context's completion or cancellation answers
// the host. Answers nil when no request waits (or for an unknown class).
PF_EXPORT Id serveExtensionRequest(const std::string& principalClassName);

// The running extension cannot serve a request as it stands (it is not set
// up the way its host app needs): takes the request waiting on the device
// for it, as serveExtensionRequest would, and cancels it with ERROR, so that
// the host hears at once that it failed instead of waiting for an answer.
// Answers whether a request was waiting.
PF_EXPORT bool declineExtensionRequest(const Error& error);

}  // namespace pf

namespace pf::msg::NSExtensionItem {
inline constinit const Message<Id()> userInfo{"userInfo"};
inline constinit const Message<void(const Id&)> setUserInfo{"setUserInfo:"};
inline constinit const Message<std::vector<Id>()> attachments{"attachments"};
inline constinit const Message<void(const std::vector<Id>&)> setAttachments{"setAttachments:"};
}  // namespace pf::msg::NSExtensionItem

namespace pf::msg::NSExtension {
using Completion = std::function<void(const Id& request, const std::vector<Id>& returnedItems)>;
using Cancellation = std::function<void(const Id& request, const std::optional<Error>& error)>;
using Interruption = std::function<void(const Id& request)>;
using Connection = std::function<void(const Id& controller, const Id& request, const std::optional<Error>& error)>;
// Nil with NSCocoaErrorDomain 4 (not found) for an identifier that is not installed.
inline constinit const ClassMessage<Id(const std::string&, ErrorOut)> extensionWithIdentifier{
    "extensionWithIdentifier:error:"};
inline constinit const Message<std::string()> identifier{"identifier"};
inline constinit const Message<void(Completion)> setRequestCompletionBlock{"setRequestCompletionBlock:"};
inline constinit const Message<void(Cancellation)> setRequestCancellationBlock{"setRequestCancellationBlock:"};
inline constinit const Message<void(Interruption)> setRequestInterruptionBlock{"setRequestInterruptionBlock:"};
inline constinit const Message<void(const std::vector<Id>&, std::function<void(const Id& request)>)>
    beginExtensionRequest{"beginExtensionRequestWithInputItems:completion:"};
inline constinit const Message<void(const Id& request)> cancelExtensionRequest{"cancelExtensionRequestWithIdentifier:"};
inline constinit const Message<void(const std::vector<Id>&, Connection)> instantiateViewController{
    "instantiateViewControllerWithInputItems:connectionHandler:"};
}  // namespace pf::msg::NSExtension

namespace pf::msg::NSExtensionContext {
inline constinit const Message<std::vector<Id>()> inputItems{"inputItems"};
inline constinit const Message<void(const std::vector<Id>&, std::function<void(bool)>)> completeRequest{
    "completeRequestReturningItems:completionHandler:"};
inline constinit const Message<void(const std::optional<Error>&)> cancelRequest{"cancelRequestWithError:"};
inline constinit const Message<void(const URL&, std::function<void(bool)>)> openURL{"openURL:completionHandler:"};
}  // namespace pf::msg::NSExtensionContext

namespace pf::msg::UIViewController {
inline constinit const Message<Id()> extensionContext{"extensionContext"};
}  // namespace pf::msg::UIViewController
