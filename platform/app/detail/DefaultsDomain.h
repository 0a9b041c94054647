#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/Status.h"
#include "platform/host/Env.h"
#include "platform/host/detail/HeldFolder.h"

namespace pf::detail {

// One persisted user-defaults domain: a binary property list rewritten whole,
// atomically, under a lock file beside it, so that processes sharing the
// domain do not lose each other's keys.
//
// Changes apply in memory at once and reach the disk together at the next
// flush: the keys changed since the last one are laid over what the file
// holds then (another process's keys stay), and the whole is written in one
// atomic replacement, so the file always holds one complete domain. A flush
// that fails keeps the changes for the next one. The file this process
// wrote is not another process's change: a write over it reads nothing. A
// write that reads the file (any other, whatever its size and time say)
// leaves the domain holding what it wrote, so that no set after any write
// reads the file (the next read looks again whether the file changed since).
//
// Every member but flush() and remove() runs under the caller's STATE mutex
// (the one the domain is made with). Those two take it themselves, only to
// hand changes over and back: the domain is serialized and written under a
// flush mutex of its own, from the copy of the file that the flushes keep,
// so reads and changes go on meanwhile. Never call them holding STATE.
//
// Reading accepts exactly what writing can write back. A file that exists
// but does not read back as a domain (torn, nested past the reader's limit,
// or holding a value a property list cannot be written with) is never
// written over: it stays as it is, its values are not served, and every
// change is refused with the reason. A shared domain (an app group's suite,
// which every member writes) would so be stopped for all by one member's
// file: there the first change sets such a file aside whole, beside it with
// ".damaged" appended, and starts the domain afresh.
//
// The domain's files (the domain, its lock file, the temporary of a write,
// the damaged file set aside) are reached in the domain's folder opened from
// the container's folder without following a link on the way, and none is
// opened through a link at its name: in an app group's container any member
// may put a link there, to a file of another member's own container. A link
// or anything but a regular file at the domain's name is a damaged domain
// (set aside in a shared one, as above); the write that replaces it replaces
// the item at the name, never what a link points at. Nothing a member puts
// in a shared domain's way stops the others for good: anything but a regular
// file at the lock's name, and anything but a folder on the way to the
// domain's folder, is set aside as well, beside it with ".damaged" appended,
// or under a fresh name where something already stands there.
class DefaultsDomain {
 public:
  // FILE lies below CONTAINER (the app's, or the app group's for a suite).
  DefaultsDomain(std::filesystem::path file, std::filesystem::path container, RecursiveMutex& state,
                 bool shared = false)
      : file_(std::move(file)), container_(std::move(container)), state_(state), shared_(shared) {}

  // What the domain holds for this process: the values on disk (read again
  // when the file changed since) with this process's unwritten changes.
  const PlistDictionary& values();
  // Whether the domain has a file or unwritten changes.
  bool exists();
  // OK when there is no file or it reads back as a domain.
  Status readable();
  // Sets KEY to VALUE, or removes it when VALUE is null. Refused, changing
  // nothing, when the file does not read back or the value cannot be written.
  Status set(const std::string& key, const Plist& value);
  // Replaces every key (the file's too, at the next flush).
  Status replace(const PlistDictionary& values);
  // Removes the domain's file at once, with every unwritten change.
  Status remove();
  // Whether changes wait for a flush (or one is writing them).
  bool changed() const { return replaced_ || !changedKeys_.empty() || writing_; }
  // Writes the unwritten changes; OK at once when there are none.
  Status flush();
  // OK when what the domain holds is on disk: its file reads back, nothing
  // waits for a flush and the last write reached the disk.
  Status persistence();

 private:
  // What a flush writes: the keys changed (their values, or none for a
  // removal), or the whole domain; and the file they were made over.
  struct Changes {
    std::map<std::string, std::optional<Plist>> keys;
    std::optional<PlistDictionary> whole;
    // The version of the file values_ was read from (empty: no file), when
    // the domain was loaded.
    std::optional<std::optional<FileInfo>> base;
  };
  // Under the flush mutex and the lock file: lays CHANGES over the file's
  // domain and writes it; MERGED tells whether it read the file (which may
  // hold another process's changes).
  Status writeChanges(const Changes& changes, bool& merged) PF_REQUIRES(flushMutex_);

  void refresh();
  // A shared domain's file that reads but not back is renamed aside (under
  // the file lock) and the domain starts afresh; other domains keep it.
  void setAsideIfShared();
  // Reads the file once, for a change (later ones are seen at reads and flushes).
  void load();
  // Lays this process's unwritten changes over DISK, which becomes values_;
  // answers the values it replaced, for the caller to free.
  PlistDictionary rebase(PlistDictionary disk);
  // The domain's folder, opened from the container's (made where missing
  // with `make`), and the lock on the domain's lock file in it.
  struct Locked {
    HeldFolder folder;
    FileLock lock;
  };
  // Made where missing with `make`; in a shared domain, what a member put
  // where a folder of the chain belongs is then set aside as damaged.
  Result<HeldFolder> folder(bool make) const;
  // Whether, in a shared domain, something else than a folder stands on the
  // way to the domain's folder: no domain, until a write makes the way afresh.
  bool chainBroken() const;
  Result<Locked> lockFolder() const;
  // The domain's bytes, read through its folder; StatusCode::Corruption when
  // something else than a regular file stands at its name.
  Result<Bytes> readFile(const HeldFolder& folder) const;
  std::string name() const { return file_.filename().string(); }

  std::filesystem::path file_;
  std::filesystem::path container_;
  // The caller's: the analysis cannot tie it to the mutex callers hold (the
  // user defaults' own), so the members below are not marked with it.
  RecursiveMutex& state_;
  bool shared_ = false;
  PlistDictionary values_;
  std::optional<FileInfo> version_;  // of the file values_ was read from; empty: no file
  bool loaded_ = false;
  Status readable_;
  Status lastWrite_;
  // Changes not on disk yet: the keys set or removed (their values are in
  // values_), or the whole domain when it was replaced.
  std::set<std::string> changedKeys_;
  bool replaced_ = false;
  // Changes a flush is writing; they count as unwritten until it is done.
  std::set<std::string> writingKeys_;
  bool writingWhole_ = false, writing_ = false;

  // The flushes' own: the domain as this process last read or wrote it.
  Mutex flushMutex_;
  PlistDictionary written_ PF_GUARDED_BY(flushMutex_);
  std::optional<FileInfo> writtenVersion_ PF_GUARDED_BY(flushMutex_);  // empty: no file
  bool writtenKnown_ PF_GUARDED_BY(flushMutex_) = false;
  // Set when the file was set aside under the state mutex, which may not
  // wait for the flush mutex (a flush takes them in the other order): the
  // next write forgets what it knew of the file.
  std::atomic<bool> forgetWritten_{false};
};

}  // namespace pf::detail
