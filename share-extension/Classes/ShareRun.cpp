#include "share-extension/Classes/ShareRun.h"

#include <fcntl.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app/ProcessInfo.h"
#include "platform/base/ThreadAnnotations.h"
#include "share-extension/Classes/ShareValues.h"

namespace handvelle {
namespace {

constexpr const char* kJournalSuffix = ".reserved";

// A lock of MODE on FOLDER through a descriptor of its own; WAIT says
// whether to wait for it.
std::optional<pf::FileLock> lockFolder(const std::filesystem::path& folder, pf::LockMode mode, bool wait) {
  pf::Env& env = pf::Env::current();
  auto fd = env.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return std::nullopt;
  auto lock = env.lockOpenFile(*fd, mode, wait);
  (void)env.close(*fd);  // the lock keeps a descriptor of its own
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

// This run's journal: one path a line, appended as names are reserved.
struct Journal {
  pf::Mutex mutex;
  std::filesystem::path file PF_GUARDED_BY(mutex);
  int fd PF_GUARDED_BY(mutex) = -1;
  std::uint64_t end PF_GUARDED_BY(mutex) = 0;
};
Journal& journal() {
  static auto* j = new Journal();
  return *j;
}

// The names a journal lists: its lines.
std::vector<std::string> journalLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  auto bytes = pf::Env::current().readFile(file);
  if (!bytes) return lines;
  std::string text(bytes->begin(), bytes->end());
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line cut short by the kill
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Removes from GROUP what the journals in TEMPORARY name and RECORDED does
// not: only names of shared files directly in the group, and the temporary
// files of atomic writes to them (".<name>.<random>.tmp").
void removeWhatKilledRunsReserved(const std::filesystem::path& temporary, const std::filesystem::path& group,
                                  const std::vector<std::string>& recorded) {
  pf::Env& env = pf::Env::current();
  auto names = env.list(temporary);
  if (!names.ok() || group.empty()) return;
  std::vector<std::string> reserved;
  for (const std::string& name : *names) {
    if (!name.ends_with(kJournalSuffix)) continue;
    for (const std::string& line : journalLines(temporary / name)) {
      const std::filesystem::path path(line);
      const std::string base = path.filename().string();
      if (path.parent_path() != group || !base.starts_with(kSharedFileNamePrefix)) continue;
      if (std::find(recorded.begin(), recorded.end(), line) != recorded.end()) continue;
      reserved.push_back(base);
    }
  }
  if (reserved.empty()) return;
  auto inGroup = env.list(group);
  for (const std::string& base : reserved) {
    (void)env.remove(group / base);
    if (!inGroup.ok()) continue;
    for (const std::string& other : *inGroup)
      if (pf::isAtomicWriteTemporary(other, base)) (void)env.remove(group / other);
  }
}

// The journal is made in TEMPORARY with the run's first reserved name.
void startJournal(const std::filesystem::path& temporary) {
  Journal& j = journal();
  pf::MutexLock hold(j.mutex);
  const std::string unique = pf::msg::NSProcessInfo::globallyUniqueString(pf::ProcessInfo::processInfo());
  j.file = temporary / (unique + kJournalSuffix);
  j.fd = -1;
  j.end = 0;
}

}  // namespace

std::optional<pf::FileLock> beginRun(const std::filesystem::path& temporary, const std::filesystem::path& group,
                                     const std::vector<std::string>& recorded) {
  pf::Env& env = pf::Env::current();
  if (auto alone = lockFolder(temporary, pf::LockMode::Exclusive, false)) {
    // No other run is going on: whatever is here, an earlier run left.
    removeWhatKilledRunsReserved(temporary, group, recorded);
    auto names = env.list(temporary);
    if (names.ok())
      for (const std::string& name : *names) (void)env.removeAll(temporary / name);
  }
  std::optional<pf::FileLock> run = lockFolder(temporary, pf::LockMode::Shared, true);
  if (run) startJournal(temporary);
  return run;
}

void recordReserved(const std::filesystem::path& path) {
  Journal& j = journal();
  pf::MutexLock hold(j.mutex);
  if (j.file.empty()) return;
  pf::Env& env = pf::Env::current();
  if (j.fd < 0) {
    auto fd = env.open(j.file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (!fd) return;
    j.fd = *fd;
  }
  const std::string line = path.string() + "\n";
  if (env.writeAt(j.fd, pf::ByteView(line.data(), line.size()), j.end).ok()) j.end += line.size();
}

void endRun() {
  Journal& j = journal();
  pf::MutexLock hold(j.mutex);
  if (j.fd >= 0) {
    (void)pf::Env::current().close(j.fd);
    (void)pf::Env::current().remove(j.file);
  }
  j.fd = -1;
  j.file.clear();
}

}  // namespace handvelle
