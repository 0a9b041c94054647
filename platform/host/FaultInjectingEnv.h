#pragma once

// An Env for tests that passes every call on to another Env (the host's by
// default) unless told to fail it:
//
//   pf::FaultInjectingEnv env;
//   pf::ScopedEnv use(env);
//   env.failCall(pf::EnvCall::Rename, 1);   // the next rename fails with EIO
//   env.tearWrite(1, 10);                  // the next write puts 10 bytes, then the "crash"
//   env.stopAfter(5);                      // 5 more calls run, then the "crash"
//
// After a crash every call fails and no further byte reaches the disk; the
// test then looks at the files through Env::posix() to see what a crash at
// that point leaves. Every call is a step, numbered from 1 and journaled.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/host/Env.h"

namespace pf {

class PF_EXPORT FaultInjectingEnv final : public Env {
 public:
  explicit FaultInjectingEnv(Env& inner = Env::posix()) : inner_(inner) {}

  // The nth call of `kind` from now (1: the next) fails with `error`.
  void failCall(EnvCall kind, int nth = 1, int error = EIO);
  // Every lock request fails with `error` until allowed again.
  void refuseLocks(bool refuse = true, int error = EWOULDBLOCK);
  // The nth write from now puts only its first `keep` bytes, then the Env
  // stops as a crash would.
  void tearWrite(int nth, std::size_t keep);
  // The next `steps` calls run; from then on the Env is stopped.
  void stopAfter(int steps);
  // Runs ACTION just before each call of `kind`, with the call as the
  // journal names it ("/a/x" for a path, the path it was opened with for a
  // descriptor), until ACTION answers true: what a peer does at that very
  // moment, without waiting on a timer. ACTION must not call this Env.
  void beforeCall(EnvCall kind, std::function<bool(const std::string& what)> action);
  // Forgets every armed fault and restarts after a stop.
  void reset();

  bool stopped() const;
  int steps() const;                         // calls made so far
  std::vector<std::string> journal() const;  // "3 rename /a/.x.tmp -> /a/x", one per step
  std::uint64_t bytesRead() const;           // by readAt, so far

  Result<int> open(const std::filesystem::path& path, int flags, std::uint32_t mode = 0600) override;
  Result<std::size_t> readAt(int fd, std::span<std::uint8_t> into, std::uint64_t offset) override;
  Status writeAt(int fd, ByteView bytes, std::uint64_t offset) override;
  Status truncate(int fd, std::uint64_t size) override;
  Result<FileInfo> statDescriptor(int fd) override;
  Result<std::optional<DataExtent>> nextData(int fd, std::uint64_t offset) override;  // a Read step
  Status sync(int fd) override;
  Status close(int fd) override;
  Result<FileInfo> stat(const std::filesystem::path& path, bool followLinks = true) override;
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Status remove(const std::filesystem::path& path) override;
  Result<std::vector<std::string>> list(const std::filesystem::path& folder) override;
  Status makeDirectory(const std::filesystem::path& path, std::uint32_t mode = 0755) override;
  Status setMode(const std::filesystem::path& path, std::uint32_t mode) override;
  Status setModificationTime(const std::filesystem::path& path, std::int64_t ns) override;
  Result<std::filesystem::path> resolve(const std::filesystem::path& path) override;
  Result<std::filesystem::path> readLink(const std::filesystem::path& link) override;
  Status makeLink(const std::filesystem::path& target, const std::filesystem::path& link) override;
  Status linkOpenFile(int fd, const std::filesystem::path& link) override;
  Status setModeOf(int fd, std::uint32_t mode) override;
  Status setModificationTimeOf(int fd, std::int64_t ns) override;
  Result<std::optional<std::string>> attributeOf(int fd, const std::string& name) override;
  Status setAttributeOf(int fd, const std::string& name, std::string_view value) override;
  Status removeAttributeOf(int fd, const std::string& name) override;
  Result<std::optional<std::string>> attribute(const std::filesystem::path& path, const std::string& name) override;
  Status setAttribute(const std::filesystem::path& path, const std::string& name, std::string_view value) override;
  Status removeAttribute(const std::filesystem::path& path, const std::string& name) override;
  Result<FileLock> lock(const std::filesystem::path& lockFile, LockMode mode) override;
  Result<FileLock> lockOpenFile(int fd, LockMode mode, bool wait) override;
  Result<FileLock> lockFileOf(int fd, LockMode mode) override;
  Result<std::optional<FileLock>> tryLock(const std::filesystem::path& lockFile, LockMode mode,
                                          LockScope scope) override;

 private:
  struct Hook {
    EnvCall kind;
    std::function<bool(const std::string&)> action;
  };
  // Runs the hooks armed for KIND.
  void runHooks(EnvCall kind, const std::string& what);
  struct ArmedFault {
    EnvCall kind;
    int remaining;  // calls of the kind until it fires
    int error;
  };
  // Counts one step; answers the failure it must give, if any.
  std::optional<Failure> step(EnvCall kind, const std::string& what);
  std::string describe(int fd);

  Env& inner_;
  mutable Mutex mutex_;
  std::vector<ArmedFault> faults_ PF_GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<Hook>> hooks_ PF_GUARDED_BY(mutex_);
  std::map<int, std::string> descriptors_ PF_GUARDED_BY(mutex_);  // open descriptor -> its path, for the journal
  std::vector<std::string> journal_ PF_GUARDED_BY(mutex_);
  int steps_ PF_GUARDED_BY(mutex_) = 0;
  int stopAt_ PF_GUARDED_BY(mutex_) = -1;  // step after which every call fails; -1: never
  int tearIn_ PF_GUARDED_BY(mutex_) = 0;   // writes until the torn one; 0: none
  std::size_t tearKeep_ PF_GUARDED_BY(mutex_) = 0;
  bool refuseLocks_ PF_GUARDED_BY(mutex_) = false;
  int lockError_ PF_GUARDED_BY(mutex_) = EWOULDBLOCK;
  std::uint64_t bytesRead_ PF_GUARDED_BY(mutex_) = 0;
};

}  // namespace pf
