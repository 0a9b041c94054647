#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include "keys/securefile/LWSecureFileContents.h"
#include "tests/keys/securefile/SecureFileTestSupport.h"
#include "tests/support/CrashPoints.h"

namespace {

// Each operation runs once per prefix of its host calls (the door stops
// after call n, as a crash would); then the file is opened and classified.
// Every state that opens must hold the old or the new content; the tally of
// states is printed for the record.
class SecureFileCrashPrefix : public sftest::SecureFileTest {
 protected:
  enum class State { Old, New, Partial, DoesNotOpen };

  // A readable state holds the old content, the new one, or (after a stop
  // between the runs of a long write) the new content up to a point and the
  // old one after it.
  State classify(const std::string& p, const pf::Bytes& old, const pf::Bytes& fresh) {
    const auto content = readFile(p);
    if (!content) return State::DoesNotOpen;
    if (*content == old) return State::Old;
    if (*content == fresh) return State::New;
    EXPECT_EQ(old.size(), content->size());
    std::size_t k = 0;
    while (k < content->size() && (*content)[k] == fresh[k]) ++k;
    EXPECT_TRUE(std::equal(content->begin() + k, content->end(), old.begin() + k)) << "a mix at " << k;
    return State::Partial;
  }

  // Runs OPERATION at every crash point; answers the tally.
  std::map<State, int> sweep(const char* name, const std::function<void()>& setup,
                             const std::function<void()>& operation, const std::function<State()>& check) {
    std::map<State, int> tally;
    std::string unopenable;
    lwtest::forEachCrashPoint(setup, operation, [&](const lwtest::CrashPoint& point) {
      const State s = check();
      ++tally[s];
      if (s == State::DoesNotOpen) unopenable += " " + std::to_string(point.step) + ":" + point.lastCall;
    });
    std::cout << "[crash prefixes] " << name << ": old " << tally[State::Old] << ", new " << tally[State::New]
              << ", partly new " << tally[State::Partial] << ", does not open " << tally[State::DoesNotOpen] << "\n";
    if (!unopenable.empty()) std::cout << "  unopenable after:" << unopenable << "\n";
    return tally;
  }

  void resetFile(const std::string& p, const pf::Bytes& content) {
    (void)pf::Env::posix().removeAll(dir_);
    ASSERT_TRUE(pf::Env::posix().makeDirectories(dir_).ok());
    ASSERT_TRUE(writeFile(p, content));
  }
};

TEST_F(SecureFileCrashPrefix, WriteInsideTheHeaderRun) {
  const std::string p = path("f");
  const pf::Bytes old = pattern(50000);
  pf::Bytes fresh = old;
  const pf::Bytes piece = pattern(8000, 3);
  std::copy_n(piece.data(), piece.size(), fresh.data() + 1000);
  auto tally = sweep(
      "write of 8000 bytes", [&] { resetFile(p, old); },
      [&] {
        const int fd = LWSecureFileOpen(p.c_str(), O_RDWR);
        if (fd < 0) return;
        (void)LWSecureFilePwrite(fd, piece.data(), piece.size(), 1000);
        LWSecureFileClose(fd);
      },
      [&] { return classify(p, old, fresh); });
  EXPECT_GT(tally[State::New], 0);
  // The cipher blocks are rewritten in place before the header that holds
  // their entries: a stop between the two writes leaves a file that does
  // not open. The format has no journal, so this one window stays.
  EXPECT_LE(tally[State::DoesNotOpen], 1);
}

TEST_F(SecureFileCrashPrefix, WriteAcrossTableBlocks) {
  const std::string p = path("f");
  const pf::Bytes old = pattern(300000);
  pf::Bytes fresh = old;
  const pf::Bytes piece = pattern(200000, 4);
  std::copy_n(piece.data(), piece.size(), fresh.data() + 50000);
  auto tally = sweep(
      "write across IVAC blocks", [&] { resetFile(p, old); },
      [&] {
        const int fd = LWSecureFileOpen(p.c_str(), O_RDWR);
        if (fd < 0) return;
        (void)LWSecureFilePwrite(fd, piece.data(), piece.size(), 50000);
        LWSecureFileClose(fd);
      },
      [&] { return classify(p, old, fresh); });
  // Each run (tables, then cipher blocks) is sealed by its own header write;
  // only a stop inside a run, before its header, leaves a file that does
  // not open: three runs, three writes each before their seal.
  EXPECT_GT(tally[State::Old], 0);
  EXPECT_GT(tally[State::Partial], 0);
  EXPECT_GT(tally[State::New], 0);
  EXPECT_LE(tally[State::DoesNotOpen], 3);
}

TEST_F(SecureFileCrashPrefix, TruncateKeepsWhatStays) {
  const std::string p = path("f");
  const pf::Bytes old = pattern(700000);
  const std::size_t keep = 200000;
  const pf::Bytes fresh(old.data(), keep);
  auto tally = sweep(
      "shrinking truncate", [&] { resetFile(p, old); }, [&] { (void)LWSecureTruncate(p.c_str(), keep); },
      [&] {
        // The header names the new size before the cut, and the blocks cut
        // off are no longer named when it is written again: the first KEEP
        // bytes read as before in every state that opens.
        const int fd = LWSecureFileOpen(p.c_str(), O_RDONLY);
        if (fd < 0) return State::DoesNotOpen;
        pf::Bytes head(keep);
        EXPECT_EQ(static_cast<ssize_t>(keep), LWSecureFilePread(fd, head.data(), keep, 0));
        EXPECT_EQ(fresh, head);
        struct stat st {};
        LWSecureFstat(fd, &st);
        LWSecureFileClose(fd);
        return st.st_size == static_cast<off_t>(keep) ? State::New : State::Old;
      });
  // The kept IVAC block loses the entries of the blocks cut off, which
  // renews its HMAC in the header: a stop between those two block writes is
  // the one state that does not open.
  EXPECT_LE(tally[State::DoesNotOpen], 1);
}

TEST_F(SecureFileCrashPrefix, AtomicWriteLeavesOldOrNew) {
  const std::string p = path("f");
  const pf::Bytes old = pattern(300000);
  const pf::Bytes fresh = pattern(400000, 8);
  auto tally = sweep(
      "atomic whole-file write", [&] { resetFile(p, old); },
      [&] { (void)LWSecureFileWriteContents(p.c_str(), {}, fresh, LWSecureFileWriteAtomic); },
      [&] { return classify(p, old, fresh); });
  EXPECT_EQ(0, tally[State::DoesNotOpen]);
  EXPECT_GT(tally[State::New], 0);
}

TEST_F(SecureFileCrashPrefix, RenameNeverLosesTheFile) {
  const std::string from = path("from"), to = path("to");
  const pf::Bytes content = pattern(20000);
  int unopenable = 0;
  lwtest::forEachCrashPoint([&] { resetFile(from, content); },
                            [&] { (void)LWSecureFileRename(from.c_str(), to.c_str()); },
                            [&](const lwtest::CrashPoint&) {
                              const auto atFrom = readFile(from);
                              const auto atTo = readFile(to);
                              if (!atFrom && !atTo) {
                                ++unopenable;
                                // Rebound, not yet renamed: the bytes are all there.
                                EXPECT_TRUE(pf::Env::posix().exists(from));
                                EXPECT_FALSE(pf::Env::posix().exists(to));
                              } else {
                                EXPECT_EQ(content, atFrom ? *atFrom : *atTo);
                              }
                            });
  std::cout << "[crash prefixes] rename: states between the rebinding and the rename that open under neither name: "
            << unopenable << "\n";
  EXPECT_LE(unopenable, 1);
}

// A truncating open that stops anywhere leaves a file that opens, with the
// old content or none.
TEST_F(SecureFileCrashPrefix, TruncatingOpenLeavesOldOrEmpty) {
  const std::string p = path("f");
  const pf::Bytes old = pattern(200000);
  auto tally = sweep(
      "truncating open", [&] { resetFile(p, old); },
      [&] {
        const int fd = LWSecureFileOpen(p.c_str(), O_RDWR | O_TRUNC);
        if (fd >= 0) LWSecureFileClose(fd);
      },
      [&] { return classify(p, old, pf::Bytes()); });
  EXPECT_EQ(0, tally[State::DoesNotOpen]);
  EXPECT_GT(tally[State::New], 0);
}

}  // namespace
