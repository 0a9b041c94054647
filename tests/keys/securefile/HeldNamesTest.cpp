// A secure-file call that is refused (its keys away) or fails never removes
// a name another call may hold: another thread or another process of the
// app that opened the file at that name, or wrote it whole and was told YES,
// keeps it, and no stray "(deleted)" item appears beside it.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "keys/securefile/LWSecureFileContents.h"
#include "keys/securefile/NSFileManager+LWSecureFile.h"
#include "platform/app/FileManager.h"
#include "platform/host/FaultInjectingEnv.h"
#include "tests/keys/securefile/SecureFileTestSupport.h"
#include "tests/support/AppProcessRunner.h"

namespace {

namespace files = lw::msg::NSFileManager;

// The fixed keys, refused on one thread from its nth key-set load on; at the
// first refusal AT_REFUSAL runs (what another caller does at that moment).
struct RefusingDriver {
  static inline std::thread::id refused;
  static inline int loads = 0;
  static inline int refuseFrom = 1;
  static inline std::function<void()> atRefusal;

  static bool refuses() {
    if (std::this_thread::get_id() != refused || ++loads < refuseFrom) return false;
    if (auto run = std::exchange(atRefusal, nullptr)) run();
    return true;
  }
  static int hmacKey(unsigned char* out, size_t length, const char* group) {
    return refuses() ? -1 : sftest::FixedDriver::hmacKey(out, length, group);
  }
  static LWSecureFileCryptoDriver table() {
    LWSecureFileCryptoDriver d = sftest::FixedDriver::table();
    d.cpGetHMACKey = hmacKey;
    return d;
  }
  static void arm(int from, std::function<void()> action) {
    refused = std::this_thread::get_id();
    loads = 0;
    refuseFrom = from;
    atRefusal = std::move(action);
  }
  static void disarm() {
    refused = std::thread::id();
    atRefusal = nullptr;
  }
};

// The other caller's content.
const pf::Bytes& theirs() {
  static const pf::Bytes bytes = [] {
    pf::Bytes b(6000);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
  }();
  return bytes;
}

bool writeTheirs(int fd) {
  const bool wrote = LWSecureFileWrite(fd, theirs().data(), theirs().size()) == static_cast<ssize_t>(theirs().size());
  return LWSecureFileClose(fd) == 0 && wrote;
}

// One of the roads that make a new file, for the caller that is refused.
struct HoldingRoad {
  const char* name;
  int refuseFrom;  // the key-set load refused: the open's, or the write's after it
  std::function<bool(const std::string& at)> call;
};

std::vector<HoldingRoad> roads() {
  auto open = [](const std::string& at, int flags) {
    const int fd = LWSecureFileOpen(at.c_str(), flags, 0600);
    if (fd >= 0) LWSecureFileClose(fd);
    return fd >= 0;
  };
  const pf::Id content = pf::make<pf::Data>(pf::Bytes(100, 9));
  return {
      {"open O_CREAT|O_RDWR", 1, [=](const std::string& at) { return open(at, O_CREAT | O_RDWR); }},
      {"open O_CREAT|O_RDWR|O_TRUNC", 1, [=](const std::string& at) { return open(at, O_CREAT | O_RDWR | O_TRUNC); }},
      {"open O_CREAT|O_WRONLY|O_APPEND", 1,
       [=](const std::string& at) { return open(at, O_CREAT | O_WRONLY | O_APPEND); }},
      {"contents write in place", 2,
       [](const std::string& at) { return LWSecureFileWriteContents(at.c_str(), {}, pf::Bytes(100, 9), 0) == 0; }},
      {"contents write without overwriting", 2,
       [](const std::string& at) {
         return LWSecureFileWriteContents(at.c_str(), {}, pf::Bytes(100, 9), LWSecureFileWriteWithoutOverwriting) == 0;
       }},
      {"-createSecureFileAtPath:contents:attributes:error:", 2,
       [=](const std::string& at) {
         std::optional<pf::Error> error;
         return files::createSecureFileAtPath(pf::FileManager::defaultManager(), at, content, {}, &error);
       }},
  };
}

class SecureFileHeldNames : public sftest::SecureFileTest {
 protected:
  SecureFileHeldNames() {
    // Keys are never held between calls while the key master is locked: each
    // call loads them through the driver, and so can be refused.
    keymaster().lock();
    EXPECT_EQ(0, LWSecureFileSetCryptoDriver(&driver_));
  }

  std::vector<std::string> names() const { return pf::Env::posix().list(dir_).value(); }

  // What the other caller wrote is at the name, whole, and nothing else is.
  void expectTheirs(const std::string& at) {
    EXPECT_EQ(std::vector<std::string>{std::filesystem::path(at).filename().string()}, names());
    EXPECT_EQ(theirs(), readFile(at)) << "the other caller's file is gone";
  }

  static inline const LWSecureFileCryptoDriver driver_ = RefusingDriver::table();
};

// Two threads: at the refusal, the other thread has opened the file at the
// name and not yet written it (it waits, just opened, for the file's lock),
// or it writes the name whole.
TEST_F(SecureFileHeldNames, ARefusedCallLeavesTheFileAnotherThreadHolds) {
  for (const HoldingRoad& road : roads()) {
    for (const bool justOpened : {true, false}) {
      SCOPED_TRACE(std::string(road.name) + (justOpened ? ", the other opened it" : ", the other wrote it"));
      ASSERT_TRUE(pf::Env::posix().removeAll(dir_));
      ASSERT_TRUE(pf::Env::posix().makeDirectories(dir_));
      const std::string at = path("held");
      pf::FaultInjectingEnv env;
      pf::ScopedEnv use(env);
      keystest::Handoff<bool> opened, go;
      std::atomic<bool> parked{false};
      std::thread other;
      std::atomic<bool> otherWrote{false};
      RefusingDriver::arm(road.refuseFrom, [&] {
        if (justOpened) {
          // Parks the other opener right after its open, before the lock.
          env.beforeCall(pf::EnvCall::Lock, [&](const std::string&) {
            if (parked.exchange(true)) return true;
            opened.put(true);
            EXPECT_TRUE(go.take().has_value());
            return true;
          });
          other = std::thread([&] {
            const int fd = LWSecureFileOpen(at.c_str(), O_CREAT | O_RDWR, 0600);
            otherWrote = fd >= 0 && writeTheirs(fd);
          });
          EXPECT_TRUE(opened.take().has_value());
        } else {
          other = std::thread([&] { otherWrote = LWSecureFileWriteContents(at.c_str(), {}, theirs(), 0) == 0; });
          other.join();
        }
      });
      EXPECT_FALSE(road.call(at)) << "served without keys";
      EXPECT_EQ(EACCES, errno);
      RefusingDriver::disarm();
      if (justOpened) go.put(true);
      if (other.joinable()) other.join();
      ASSERT_TRUE(otherWrote) << "the other caller was told its write failed";
      expectTheirs(at);
    }
  }
}

// ---- two processes ----

// The other process of the app: opens FILE (making it or taking it up) and,
// with WAIT, stops right after the open until GO exists, having made PARKED;
// then writes its content whole.
LW_APP_MAIN(SecureFileHeldNameWriter) {
  auto driver = sftest::FixedDriver::table();
  if (LWSecureFileSetCryptoDriver(&driver) != 0) return 1;
  const auto& given = lwtest::currentLaunch().environment;
  const std::string file = given.at("FILE");
  if (!given.count("WAIT")) return LWSecureFileWriteContents(file.c_str(), {}, theirs(), 0) == 0 ? 0 : 2;
  pf::FaultInjectingEnv env;
  pf::ScopedEnv use(env);
  std::atomic<bool> parked{false};
  env.beforeCall(pf::EnvCall::Lock, [&](const std::string&) {
    if (parked.exchange(true)) return true;
    EXPECT_TRUE(pf::Env::posix().writeFileInPlace(given.at("PARKED"), pf::ByteView("parked"), false));
    EXPECT_TRUE(lwtest::waitUntil([&] { return pf::Env::posix().exists(given.at("GO")); }));
    return true;
  });
  const int fd = LWSecureFileOpen(file.c_str(), O_CREAT | O_RDWR, 0600);
  return fd >= 0 && writeTheirs(fd) ? 0 : 3;
}

TEST_F(SecureFileHeldNames, ARefusedCallLeavesTheFileAnotherProcessHolds) {
  const std::filesystem::path signals = lwtest::makeTempDirectory("held-names");
  for (const HoldingRoad& road : roads()) {
    for (const bool justOpened : {true, false}) {
      SCOPED_TRACE(std::string(road.name) + (justOpened ? ", the other opened it" : ", the other wrote it"));
      ASSERT_TRUE(pf::Env::posix().removeAll(dir_));
      ASSERT_TRUE(pf::Env::posix().makeDirectories(dir_));
      (void)pf::Env::posix().remove(signals / "parked");
      (void)pf::Env::posix().remove(signals / "go");
      const std::string at = path("held");
      lwtest::AppLaunch launch{app_.deviceRoot(), keystest::kHostApp, "SecureFileHeldNameWriter", {{"FILE", at}}};
      if (justOpened) {
        launch.environment["WAIT"] = "1";
        launch.environment["PARKED"] = (signals / "parked").string();
        launch.environment["GO"] = (signals / "go").string();
      }
      std::optional<lwtest::ChildApp> other;
      RefusingDriver::arm(road.refuseFrom, [&] {
        other.emplace(lwtest::spawnApp(launch));
        if (justOpened) EXPECT_TRUE(lwtest::waitUntil([&] { return pf::Env::posix().exists(signals / "parked"); }));
        else EXPECT_EQ(0, other->wait());
      });
      EXPECT_FALSE(road.call(at)) << "served without keys";
      EXPECT_EQ(EACCES, errno);
      RefusingDriver::disarm();
      ASSERT_TRUE(other) << "the keys were never asked for";
      if (justOpened) {
        ASSERT_TRUE(pf::Env::posix().writeFileInPlace(signals / "go", pf::ByteView("go"), false));
        EXPECT_EQ(0, other->wait()) << "the other process was told its write failed";
      }
      expectTheirs(at);
    }
  }
  (void)pf::Env::posix().removeAll(signals);
}

}  // namespace
