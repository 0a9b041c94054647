#pragma once

// Walks through folders the caller holds open. An item is named below the
// descriptor of the folder that holds it (/proc/self/fd/N/name), which the
// kernel looks up in that very folder: a folder that a peer swaps for a link
// after it was opened is not entered, and a link put in the place of a folder
// the walk goes into fails the walk (ELOOP) instead of leading elsewhere.
// Every step is a call of the door given, so a fault-injecting door sees it.

#include <filesystem>
#include <string>

#include "platform/base/Export.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Status.h"
#include "platform/host/Env.h"

namespace pf {

class PF_EXPORT HeldFolder {
 public:
  // FOLDER, opened without following a link at its name.
  static Result<HeldFolder> open(Env& env, const std::filesystem::path& folder);
  // The folder at RELATIVE below this one, one component after the other,
  // each opened without following a link; with `make`, a missing one is made
  // (with `mode`) on the way.
  Result<HeldFolder> openBelow(const std::filesystem::path& relative, bool make = false,
                               std::uint32_t mode = 0755) const;
  // The folder FOLDER inside the container folder CONTAINER (an app's or an
  // app group's), reached from the container's folder one component after the
  // other, each opened without following a link (ELOOP where one stands; a
  // FOLDER outside CONTAINER: EXDEV). FOLDER is absolute or relative to
  // CONTAINER; `make` and `mode` as for openBelow().
  static Result<HeldFolder> inContainer(Env& env, const std::filesystem::path& container,
                                        const std::filesystem::path& folder, bool make = false,
                                        std::uint32_t mode = 0755);

  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  ~HeldFolder();

  // The folder as a path the door takes: /proc/self/fd/N.
  std::filesystem::path path() const;
  // NAME in this very folder.
  std::filesystem::path operator/(const std::string& name) const { return path() / name; }

 private:
  HeldFolder(Env& env, int fd) : env_(&env), fd_(fd) {}
  void release();

  Env* env_ = nullptr;
  int fd_ = -1;
};

// The regular file at FILE opened for reading, without following a link at
// its name and without waiting on a pipe (the descriptor keeps O_NONBLOCK,
// which changes nothing for a regular file); a link or an item that is no
// regular file there answers StatusCode::Corruption ("not a regular file").
// The caller closes the descriptor.
PF_EXPORT Result<int> openRegularFile(Env& env, const std::filesystem::path& file);

// openRegularFile() of FILE inside the container folder CONTAINER, its
// folder reached with HeldFolder::inContainer(): no link is followed from the
// container's folder to the file. FILE is absolute or relative to CONTAINER.
PF_EXPORT Result<int> openRegularFileInContainer(Env& env, const std::filesystem::path& container,
                                                 const std::filesystem::path& file);

// Every byte from FD's start to its end (the descriptor stays open).
PF_EXPORT Result<Bytes> readOpenFile(Env& env, int fd);

// The bytes of the regular file at FILE, opened without following a link at
// its name and without waiting on a pipe; a link or an item that is no
// regular file there answers StatusCode::Corruption ("not a regular file").
PF_EXPORT Result<Bytes> readRegularFile(Env& env, const std::filesystem::path& file);

}  // namespace pf
