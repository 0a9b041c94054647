#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/device/Device.h"

namespace pf::detail {

// The persisted device settings: a small line-based text file, read and
// rewritten whole under an exclusive file lock so that several processes on
// the device can change it.
struct DeviceState {
  std::map<std::string, std::string> settings;  // key -> value
  std::map<std::string, InstalledApp> apps;     // bundle id -> app

  std::string get(const std::string& key, const std::string& fallback = {}) const;
  bool flag(const std::string& key) const { return get(key) == "1"; }
  void setFlag(const std::string& key, bool on) { settings[key] = on ? "1" : "0"; }

  static DeviceState read(const std::filesystem::path& deviceRoot);
  // Reads, lets `change` edit, writes back atomically; all under the lock.
  static void update(const std::filesystem::path& deviceRoot, const std::function<void(DeviceState&)>& change);
};

}  // namespace pf::detail
