#pragma once

// "QVSBApplicationExtensionViewController": hosts an app extension by its
// bundle identifier. When it appears it looks the extension up, registers
// the request's interruption, cancellation and completion callbacks (each
// holding the controller weakly and calling the handler on the main queue)
// and presents the extension's remote view controller for the input items.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/LWExport.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/ViewController.h"

class LW_EXPORT QVSBApplicationExtensionViewController : public pf::ViewController {
 public:
  using Handler =
      std::function<void(bool completed, const std::vector<pf::Id>& returnedItems, const std::optional<pf::Error>&)>;
  static pf::Class* runtimeClass();

 private:
  friend struct ExtensionHostAccess;
  std::string identifier_;
  std::vector<pf::Id> inputItems_;
  Handler handler_;
  pf::Id extension_;
};

namespace cloistra::msg::QVSBApplicationExtensionViewController {
using Handler = ::QVSBApplicationExtensionViewController::Handler;
// Raise NSInternalInconsistencyException for a nil identifier, no input
// items or no handler.
inline constinit const pf::Message<pf::Id(const std::optional<std::string>&, const std::vector<pf::Id>&, Handler)>
    initWithExtensionIdentifier{"initWithExtensionIdentifier:inputItems:completionHandler:"};
inline constinit const pf::Message<void()> presentExtension{"presentExtension"};
inline constinit const pf::Message<pf::Id()> extension{"extension"};
}  // namespace cloistra::msg::QVSBApplicationExtensionViewController
