#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/foundation/Plist.h"
#include "platform/foundation/Status.h"
#include "platform/host/Env.h"

namespace pf::detail {

// One persisted user-defaults domain: a binary property list rewritten whole,
// atomically, under a lock file beside it, so that processes sharing the
// domain do not lose each other's keys.
//
// Reading accepts exactly what writing can write back. A file that exists
// but does not read back as a domain (torn, nested past the reader's limit,
// or holding a value a property list cannot be written with) is never
// written over: it stays as it is, its values are not served, and every
// change is refused with the reason. A shared domain (an app group's suite,
// which every member writes) would so be stopped for all by one member's
// file: there the first change sets such a file aside whole, beside it with
// ".damaged" appended, and starts the domain afresh.
class DefaultsDomain {
 public:
  explicit DefaultsDomain(std::filesystem::path file, bool shared = false)
      : file_(std::move(file)), shared_(shared) {}

  // The values on disk now (re-read when the file changed since).
  const PlistDictionary& values();
  // Whether a file for the domain exists (readable or not).
  bool exists();
  // OK when there is no file or it reads back as a domain.
  Status readable();
  // Applies `change` to the values on disk. On failure nothing changes, on
  // disk or in what values() answers.
  Status modify(const std::function<void(PlistDictionary&)>& change);
  // Removes the domain's file.
  Status remove();
  // OK when what the domain holds is on disk: its file reads back and the
  // last change or removal reached it.
  Status persistence();

 private:
  void refresh();
  Result<FileLock> lockFile();

  std::filesystem::path file_;
  bool shared_ = false;
  PlistDictionary values_;
  std::optional<FileInfo> version_;  // of the file values_ came from; empty: no file
  bool loaded_ = false;
  Status readable_;
  Status lastChange_;
};

}  // namespace pf::detail
