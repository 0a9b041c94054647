/*
 * Records an item's protection class, backup exclusion, immutability and creation date as named
 * attributes, and reads them back through the current Env. Setting, checking and copying onto an
 * item work by path or by open descriptor; both forms wrap their target in one small type and
 * share the code behind it. The immutable mark takes effect only where a caller asks for the
 * check: the setters here do not consult it.
 */
#include "platform/files/FileMarks.h"

#include <cerrno>
#include <cstdlib>

#include "platform/host/Env.h"

namespace pf {

namespace fs = std::filesystem;

bool isFileProtectionClass(const std::string& value) {
  return value == kFileProtectionNone || value == kFileProtectionComplete ||
         value == kFileProtectionCompleteUnlessOpen || value == kFileProtectionCompleteUntilFirstUserAuthentication;
}

namespace filemarks {
namespace {

constexpr const char* kProtectionAttr = "user.pf.protection";
constexpr const char* kBackupAttr = "user.pf.excluded-from-backup";
constexpr const char* kImmutableAttr = "user.pf.immutable";
constexpr const char* kCreationAttr = "user.pf.creation-ns";
constexpr const char* kAllAttrs[] = {kProtectionAttr, kBackupAttr, kImmutableAttr, kCreationAttr};

// The item marks go on: a path (looked up at each call) or an open file.
struct Marked {
  // When set, the path wins and fd is ignored. The pointer is borrowed, so the path must outlive
  // this object; the callers below build it just for the one call.
  const fs::path* path = nullptr;
  int fd = -1;

  Result<std::optional<std::string>> get(const char* name) const {
    return path ? Env::current().attribute(*path, name) : Env::current().attributeOf(fd, name);
  }
  Status set(const char* name, std::string_view value) const {
    return path ? Env::current().setAttribute(*path, name, value) : Env::current().setAttributeOf(fd, name, value);
  }
  Status remove(const char* name) const {
    return path ? Env::current().removeAttribute(*path, name) : Env::current().removeAttributeOf(fd, name);
  }
};

// A failed read looks the same as an absent attribute here, so the yes/no marks built on it read
// as false in both cases.
std::optional<std::string> readAttr(const fs::path& path, const char* name) {
  auto value = Env::current().attribute(path, name);
  return value ? *value : std::nullopt;
}

// Switching a flag off removes the attribute instead of storing another value, and the result of
// that removal goes back to the caller.
Status setFlag(const Marked& item, const char* name, bool on) { return on ? item.set(name, "1") : item.remove(name); }
Status setFlag(const fs::path& path, const char* name, bool on) { return setFlag(Marked{&path}, name, on); }

Status setProtection(const Marked& item, const std::string& value) {
  if (!isFileProtectionClass(value)) return Failure::make(StatusCode::IllegalArgument, "not a protection class");
  return item.set(kProtectionAttr, value);
}

Status checkMutableMark(const Marked& item) {
  auto mark = item.get(kImmutableAttr);
  // An item that is not found counts as mutable. Any other failure is returned, so that an
  // unreadable mark is not taken for an absent one.
  if (!mark) return mark.error().isNotFound() ? Status() : mark.status();
  return *mark == "1" ? Status(Failure::io(EPERM, "immutable")) : Status();
}

Status setCreation(const Marked& item, Clock::time_point date) {
  // Stored as decimal nanoseconds since the clock's epoch: one and a half seconds after it becomes
  // "1500000000".
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
  return item.set(kCreationAttr, std::to_string(ns));
}

Status copyMarksOnto(const fs::path& from, const Marked& to) {
  for (const char* name : kAllAttrs) {
    // A mark the source lacks is skipped, not cleared, so the target keeps its own. The first
    // failure ends the loop and leaves the marks already copied in place.
    auto value = Env::current().attribute(from, name);
    if (!value) return value.status();
    if (*value)
      if (Status s = to.set(name, **value); !s) return s;
  }
  return Status();
}

}  // namespace

std::optional<std::string> protectionClass(const fs::path& path) { return readAttr(path, kProtectionAttr); }

Status setProtectionClass(const fs::path& path, const std::string& value) {
  return setProtection(Marked{&path}, value);
}
Status setProtectionClass(int fd, const std::string& value) { return setProtection(Marked{nullptr, fd}, value); }

bool excludedFromBackup(const fs::path& path) { return readAttr(path, kBackupAttr) == "1"; }
Status setExcludedFromBackup(const fs::path& path, bool excluded) { return setFlag(path, kBackupAttr, excluded); }

bool immutable(const fs::path& path) { return readAttr(path, kImmutableAttr) == "1"; }
Status setImmutable(const fs::path& path, bool on) { return setFlag(path, kImmutableAttr, on); }
Status setExcludedFromBackup(int fd, bool excluded) { return setFlag(Marked{nullptr, fd}, kBackupAttr, excluded); }
Status setImmutable(int fd, bool on) { return setFlag(Marked{nullptr, fd}, kImmutableAttr, on); }

Status checkMutable(const fs::path& path) { return checkMutableMark(Marked{&path}); }
Status checkMutable(int fd) { return checkMutableMark(Marked{nullptr, fd}); }

std::optional<Clock::time_point> creationDate(const fs::path& path) {
  auto toTimePoint = [](std::int64_t ns) {
    // The cast truncates to the clock's own tick: with microsecond ticks, 1500 ns would become 1
    // µs.
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
  };
  if (auto stored = readAttr(path, kCreationAttr)) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would make
    // a good date look bad.
    errno = 0;
    long long ns = std::strtoll(stored->c_str(), &end, 10);
    // The whole text must be a number. "12x" stops at the x, an empty text consumes nothing and an
    // out-of-range value sets errno; each falls through to the file's own times.
    if (errno == 0 && end && *end == '\0' && end != stored->c_str()) return toTimePoint(ns);
  }
  auto info = Env::current().stat(path, false);
  if (!info) return std::nullopt;
  // Without a birth time the last modification stands in, so the date reported for an unmarked
  // item can move when it is written.
  return toTimePoint(info->bornNs.value_or(info->modifiedNs));
}

Status setCreationDate(const fs::path& path, Clock::time_point date) { return setCreation(Marked{&path}, date); }
Status setCreationDate(int fd, Clock::time_point date) { return setCreation(Marked{nullptr, fd}, date); }

Status copyMarks(const fs::path& from, const fs::path& to) { return copyMarksOnto(from, Marked{&to}); }
Status copyMarks(const fs::path& from, int to) { return copyMarksOnto(from, Marked{nullptr, to}); }

}  // namespace filemarks
}  // namespace pf
