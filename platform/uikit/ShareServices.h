#pragma once

// The app extensions the share sheet (UIActivityViewController) offers and
// starts. UIKit sits below the extensions layer, so the sheet reaches the
// device's share extensions through these calls, which the extensions layer
// installs when the platform loads; without them the sheet offers only the
// system's own activities.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/Error.h"
#include "platform/runtime/Object.h"

namespace pf {

class Device;

struct PF_EXPORT ShareServices {
  struct Service {
    std::string identifier;
    std::string displayName;
  };
  // The extension's answer: completed (else cancelled or interrupted), the
  // items it returned, the cancellation's error. It may come on any thread.
  using Answer = std::function<void(bool completed, std::vector<Id> returned, std::optional<Error> error)>;

  // The share extensions installed on DEVICE, by identifier.
  std::function<std::vector<Service>(Device& device)> installed;
  // Whether an app extension of that identifier is installed on DEVICE.
  std::function<bool(Device& device, const std::string& identifier)> isInstalled;
  // Starts the extension's request with the sheet's items (extension items
  // as they are, the others as attachments); false, with the lookup's error
  // when it gives one, when no such extension can be started.
  std::function<bool(const std::string& identifier, const std::vector<Id>& items, Answer answer,
                     std::optional<Error>* error)>
      request;
};

// Installs the calls (the extensions layer, at load).
PF_EXPORT void setShareServices(ShareServices services);
// The calls installed (each empty when none are).
PF_EXPORT ShareServices shareServices();

}  // namespace pf
