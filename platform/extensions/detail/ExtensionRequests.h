#pragma once

// Requests to app extensions that run as their own process, kept below the
// device so that host and extension may live in different OS processes:
// "run/extensions/<identifier>/requests/<request>.plist" waits for the
// extension, "run/extensions/<identifier>/answers/<request>.plist" for the
// host, each written atomically (0600) and taken once. The input items'
// attachments travel as their representations that the extension's app is
// admitted to, the returned items' as those the host app is admitted to.
// An answer is announced with a Darwin notification named after the request.
//
// The process that takes a request holds a lock on
// "run/extensions/<identifier>/serving/<request>.lock" until it ends, however
// it ends (the kernel lets the lock go with the process), and announces the
// taking; the host then waits on that lock, so that an extension process that
// ends without answering fails the request at once.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/device/Device.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Status.h"
#include "platform/runtime/Object.h"

namespace pf::detail {

struct ExtensionRequest {
  std::string extension;  // its identifier
  std::string id;         // the request's identifier
  std::string hostApp;    // the bundle identifier of the app that began it
};

enum class ExtensionReply { Completed, Cancelled, Interrupted };

struct ExtensionReplyRecord {
  ExtensionReply kind = ExtensionReply::Interrupted;
  std::vector<Id> items{};
  std::optional<Error> error{};
};

// The Darwin notification that announces the answer to REQUEST.
std::string extensionAnswerNotification(const std::string& requestId);

// Host side: leaves the request with its input items for the extension of
// CONTAINING_APP (whose admission decides what of the attachments travels).
Status postExtensionRequest(Device& device, const ExtensionRequest& request, const std::string& containingApp,
                            const std::vector<Id>& inputItems);
// Host side: the request is no longer wanted (a cancelled one not yet taken).
void withdrawExtensionRequest(Device& device, const ExtensionRequest& request);
// Host side: takes the extension's answer, when there is one.
std::optional<ExtensionReplyRecord> takeExtensionAnswer(Device& device, const ExtensionRequest& request);

// The Darwin notification that announces that an extension process took REQUEST.
std::string extensionTakenNotification(const std::string& requestId);

// Host side: once an extension process has taken REQUEST (the notification
// above), waits on its own thread until that process no longer holds the
// request's serving lock, then calls ENDED there. The process has answered
// by then if it ever will: it answers before it ends.
void watchExtensionProcess(const std::shared_ptr<Device>& device, const ExtensionRequest& request,
                           std::function<void()> ended);

// Extension side: takes the oldest request waiting for EXTENSION, with its
// input items, and holds its serving lock until the running app process
// ends. The files they hand over (each in a new folder of the running app
// process's temporary directory) are removed when that process ends.
PF_EXPORT std::optional<std::pair<ExtensionRequest, std::vector<Id>>> takeExtensionRequest(
    Device& device, const std::string& extension);
// Extension side: leaves the answer for the host and announces it.
Status answerExtensionRequest(Device& device, const ExtensionRequest& request, const std::string& extensionApp,
                              const ExtensionReplyRecord& reply);

}  // namespace pf::detail
