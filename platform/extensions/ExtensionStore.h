#pragma once

// The app extensions installed on a device, kept below it so that every app
// process, in any OS process, sees the same ones:
// "extensions/<identifier>.plist" (binary property list, 0600, written
// atomically through the door). Each carries its extension point, its
// display name, the app that contains it, and either the answer a test
// scripts for the requests it gets or that its own process answers them.

#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/device/Device.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/Status.h"

namespace pf {

inline constexpr const char* kShareServicesExtensionPoint = "com.apple.share-services";
inline constexpr const char* kFileProviderUIExtensionPoint = "com.apple.fileprovider-ui";
inline constexpr const char* kGenericUIExtensionPoint = "com.apple.ui-services";

// How a scripted extension answers a request.
enum class ExtensionOutcome { Complete, Cancel, Interrupt };

struct PF_EXPORT ExtensionAnswer {
  ExtensionOutcome outcome = ExtensionOutcome::Complete;
  // Complete: the user info of each returned extension item.
  std::vector<PlistDictionary> returnedItems{};
  // Cancel: the error handed to the host.
  std::string errorDomain = "NSCocoaErrorDomain";
  std::int64_t errorCode = 3072;  // NSUserCancelledError
};

struct PF_EXPORT InstalledExtension {
  std::string identifier;
  std::string point = kShareServicesExtensionPoint;
  std::string displayName{};
  std::string containingApp{};
  ExtensionAnswer answer{};
  // Requests wait below the device for the extension's own process
  // (serveExtensionRequest), which answers them; the scripted answer is unused.
  bool runsProcess = false;
};

class PF_EXPORT ExtensionStore {
 public:
  // Refuses an identifier that is not a plain reverse-DNS name (letters,
  // digits, '.', '-', '_'), so that no identifier names another path.
  static Status install(Device& device, const InstalledExtension& extension);
  // Every installed extension of POINT (all without one), by identifier.
  static std::vector<InstalledExtension> installed(Device& device, const std::optional<std::string>& point = {});
  static std::optional<InstalledExtension> find(Device& device, const std::string& identifier);
  // Whether NAME is a plain reverse-DNS name (or a UUID), fit to name a file.
  static bool isPlainIdentifier(const std::string& name);
};

}  // namespace pf
