#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/Status.h"

namespace pf {

// One URL that the system opened in an app.
struct PF_EXPORT URLDelivery {
  std::string url;
  std::string sourceApplication;  // bundle identifier of the app that opened it
};

// URLs on their way to an app, kept below the device (run/urls/<bundle id>/)
// so that they reach the app whether it runs now, in another OS process, or
// starts later. Each URL is one file (mode 0600) written atomically, so a
// reader never sees half of one. Each deposit posts the Darwin notification
// named by notificationName() for the target app. A bundle identifier that is
// not one folder name, or URL text with a line break, is refused
// (IllegalArgument).
class PF_EXPORT URLMailbox {
 public:
  explicit URLMailbox(std::filesystem::path deviceRoot) : root_(std::move(deviceRoot)) {}

  // Leaves the URL for the app and tells every process on the device.
  Status deposit(const std::string& bundleIdentifier, const URLDelivery& delivery);
  // Takes every waiting URL of the app, oldest first; each is taken once even
  // when several processes take at the same time.
  Result<std::vector<URLDelivery>> takeAll(const std::string& bundleIdentifier);
  // The waiting URLs without taking them.
  Result<std::vector<URLDelivery>> peek(const std::string& bundleIdentifier) const;

  static std::string notificationName(const std::string& bundleIdentifier);

 private:
  Result<std::filesystem::path> folder(const std::string& bundleIdentifier) const;
  std::filesystem::path root_;
};

}  // namespace pf
