#pragma once

// What a reader worked out from a file of the device that every process may
// change (the device state, the host script), kept while the file stays the
// same version and worked out again when it changed. The file's writers
// replace it whole, atomically, so each change gives it a new inode and so a
// new FileInfo: a reader that asks often (every request asks the device's
// system version and host script) pays one stat instead of a lock, a read
// and a parse.
//
//   static auto* kept = new KeptFileState<DeviceState>();
//   Result<DeviceState> state = kept->get(file, [&] { return load(); });
//
// Only on the host's own door: under a door a test set (faults, journals)
// every call reads, so the reader meets what the test arranged.

#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/Status.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"

namespace pf::detail {

template <class T>
class KeptFileState {
 public:
  // The kept value of FILE while it is unchanged, else what READ (a
  // Result<T>) answers; kept only when READ succeeds.
  template <class Read>
  Result<T> get(const std::filesystem::path& file, Read&& read) {
    Env& env = unconfinedEnv();
    if (&env != &Env::posix()) return read();
    // Looked at before the file is read: a change in between is seen at the
    // next call.
    auto info = env.stat(file);
    if (!info && !info.error().isNotFound()) return read();
    std::optional<FileInfo> version;
    if (info) version = *info;
    {
      MutexLock lock(mutex_);
      auto it = kept_.find(file);
      if (it != kept_.end() && sameVersion(it->second.first, version)) return it->second.second;
    }
    Result<T> value = read();
    if (!value) return value;
    MutexLock lock(mutex_);
    if (kept_.size() >= kMaxFiles) kept_.clear();  // tests make device after device
    kept_.insert_or_assign(file, std::make_pair(version, *value));
    return value;
  }

  // Drops what was kept for FILE (its writer in this process just replaced it).
  void forget(const std::filesystem::path& file) {
    MutexLock lock(mutex_);
    kept_.erase(file);
  }

 private:
  static constexpr std::size_t kMaxFiles = 16;

  static bool sameVersion(const std::optional<FileInfo>& a, const std::optional<FileInfo>& b) {
    return a.has_value() == b.has_value() && (!a || a->sameVersionAs(*b));
  }

  Mutex mutex_;
  std::map<std::filesystem::path, std::pair<std::optional<FileInfo>, T>> kept_ PF_GUARDED_BY(mutex_);
};

}  // namespace pf::detail
