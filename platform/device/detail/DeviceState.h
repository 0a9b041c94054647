#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/device/Device.h"
#include "platform/foundation/Status.h"

namespace pf::detail {

// The persisted device settings: a small line-based text file (mode 0600),
// read under a shared lock and rewritten whole, atomically, under an
// exclusive one, so that several processes on the device can change it.
struct DeviceState {
  std::map<std::string, std::string> settings;  // key -> value
  std::map<std::string, InstalledApp> apps;     // bundle id -> app

  std::string get(const std::string& key, const std::string& fallback = {}) const;
  bool flag(const std::string& key) const { return get(key) == "1"; }
  void setFlag(const std::string& key, bool on) { settings[key] = on ? "1" : "0"; }

  // The file the state lives in: its FileInfo changes with every update, so
  // a reader may keep what it derived from the state while it stays the same.
  static std::filesystem::path file(const std::filesystem::path& deviceRoot);

  static Result<DeviceState> load(const std::filesystem::path& deviceRoot);
  // load(), or the empty state (every setting at its default) after a line in
  // the system log when the state cannot be read.
  static DeviceState read(const std::filesystem::path& deviceRoot);
  // Reads, lets `change` edit, writes back atomically; all under the lock.
  // Nothing is written when a failure comes first.
  static Status update(const std::filesystem::path& deviceRoot, const std::function<void(DeviceState&)>& change);
};

}  // namespace pf::detail
