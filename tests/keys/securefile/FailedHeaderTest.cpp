// A call that rewrites a secure file's header and fails to write it whole
// (a file-size limit below one block lets the write put only its first
// bytes) leaves the file as it was: a truncation, a rename, a move and a
// write that fail all leave the old file readable under its name, and
// a rename that fails leaves the file at the target name too.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "keys/securefile/NSFileManager+LWSecureFile.h"
#include "tests/keys/securefile/SecureFileTestSupport.h"

namespace {

// One way to make the engine rewrite a header. The call answers true when the operation reports
// success, which is the wrong outcome under the limit; the second path matters only to the rename
// and the move.
struct HeaderRoad {
  const char* name;
  std::function<bool(const std::string& at, const std::string& other)> call;
};

// Answers false both when the open fails and when the use does; once open, the descriptor is
// closed whatever the use answered.
bool onOpen(const std::string& at, const std::function<bool(int fd)>& use) {
  const int fd = LWSecureFileOpen(at.c_str(), O_RDWR);
  if (fd < 0) return false;
  const bool done = use(fd);
  LWSecureFileClose(fd);
  return done;
}

// The sizes fit the test's file of three blocks, 12288 bytes: 100, 0 and 4096 all shrink it, and
// the write at 20480 starts past its end, so there is a gap to fill before the byte itself.
std::vector<HeaderRoad> headerRoads() {
  return {
      {"LWSecureFtruncate to 100",
       [](const std::string& at, const std::string&) {
         return onOpen(at, [](int fd) { return LWSecureFtruncate(fd, 100) == 0; });
       }},
      {"LWSecureFtruncate to 0",
       [](const std::string& at, const std::string&) {
         return onOpen(at, [](int fd) { return LWSecureFtruncate(fd, 0) == 0; });
       }},
      {"LWSecureTruncate to 4096",
       [](const std::string& at, const std::string&) { return LWSecureTruncate(at.c_str(), 4096) == 0; }},
      {"an empty LWSecureFileWrite",
       [](const std::string& at, const std::string&) {
         return onOpen(at, [](int fd) { return LWSecureFileWrite(fd, "", 0) == 0; });
       }},
      {"LWSecureFileWrite of 100 bytes at the start",
       [](const std::string& at, const std::string&) {
         return onOpen(at, [](int fd) { return LWSecureFileWrite(fd, pf::Bytes(100, 1).data(), 100) == 100; });
       }},
      {"LWSecureFilePwrite past the end",
       [](const std::string& at, const std::string&) {
         return onOpen(at, [](int fd) { return LWSecureFilePwrite(fd, "x", 1, 5 * 4096) == 1; });
       }},
      {"LWSecureFileRename to a new name",
       [](const std::string& at, const std::string& other) {
         return LWSecureFileRename(at.c_str(), other.c_str()) == 0;
       }},
      {"-moveSecureFileAtPath:toPath:error:",
       [](const std::string& at, const std::string& other) {
         return LWSecureFileManager::moveSecureFileAtPath(at, other);
       }},
  };
}

class SecureFileFailedHeader : public sftest::SecureFileTest {};

TEST_F(SecureFileFailedHeader, AFileSizeLimitBelowOneBlockLeavesTheOldFile) {
  const std::string at = path("kept");
  const std::string other = path("moved");
  const auto roads = headerRoads();
  for (std::size_t i = 0; i < roads.size(); ++i) {
    // Roads that don't take the second path run with both settings too, and must leave a file
    // there untouched and create none.
    for (const bool targetExists : {false, true}) {
      SCOPED_TRACE(std::string(roads[i].name) + (targetExists ? ", a file at the target" : ""));
      (void)pf::Env::posix().remove(other);
      // Made by the parent, before any limit is in force, so each run starts from a whole file.
      ASSERT_TRUE(writeFile(at, pattern(3 * sftest::kBlock, 5)));
      if (targetExists) {
        ASSERT_TRUE(writeFile(other, pattern(5000, 8)));
      }
      const pf::Bytes before = rawBytes(at);
      // The limit is set in a child because a lowered hard limit can't be raised again without
      // privilege, and the parent still has files to write for the next runs.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, going over the limit makes the write fail or fall short instead of
        // killing the child. A 4096-byte block written at offset 0 gets its first 1000 bytes in; a
        // write starting at 1000 or later gets none.
        const struct rlimit limit = {1000, 1000};
        // _exit is used so that the child doesn't flush output buffers or run exit handlers it
        // inherited from the parent.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        ::_exit(roads[i].call(at, other) ? 1 : 0);
      }
      int status = 0;
      ASSERT_EQ(child, ::waitpid(child, &status, 0));
      // A child ended by a signal has no exit status to read, so that case stops the test here.
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(0, WEXITSTATUS(status)) << "the call did not fail (1) or the limit was not set (2)";
      // The raw comparison covers the header and the three cipher blocks, so even a change that
      // still decrypts to the same content is caught.
      EXPECT_TRUE(before == rawBytes(at)) << "the failed call changed the old file";
      EXPECT_TRUE(pattern(3 * sftest::kBlock, 5) == readFile(at)) << "the old file no longer reads";
      if (targetExists) {
        // A rename replaces what is at the target, so this file would be lost if the target were
        // removed or replaced before the header write failed.
        EXPECT_TRUE(pattern(5000, 8) == readFile(other)) << "the failed call took the target's file";
      } else {
        EXPECT_FALSE(pf::Env::posix().exists(other));
      }
    }
  }
}

}  // namespace
