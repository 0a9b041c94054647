#pragma once

#include <filesystem>

#include "platform/base/Export.h"
#include "platform/foundation/Status.h"

namespace pf {

// The folders of one app's container (its home directory on the device).
struct PF_EXPORT AppContainer {
  std::filesystem::path home;
  std::filesystem::path documents;           // home/Documents
  std::filesystem::path library;             // home/Library
  std::filesystem::path applicationSupport;  // home/Library/Application Support
  std::filesystem::path caches;              // home/Library/Caches
  std::filesystem::path preferences;         // home/Library/Preferences
  std::filesystem::path tmp;                 // home/tmp

  static AppContainer at(const std::filesystem::path& home);
  // Creates any missing folder.
  Status create() const;
  // Whether `path` (made absolute, dots resolved) lies inside the container.
  bool contains(const std::filesystem::path& path) const;
};

}  // namespace pf
