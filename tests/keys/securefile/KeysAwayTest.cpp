// Every road that opens a secure file, tried while its keys are away (the
// key master locked, as before the SDK is ready): each is refused and leaves
// the disk as it was, the bytes of the file it was to replace, no file it
// was to create and no temporary beside it.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "keys/securefile/LWFileHandle.h"
#include "keys/securefile/LWSecureFileArchive.h"
#include "keys/securefile/NSData+LWSecureFile.h"
#include "keys/securefile/NSFileManager+LWSecureFile.h"
#include "platform/app/FileManager.h"
#include "platform/coding/KeyedArchiver.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/String.h"
#include "tests/keys/securefile/SecureFileTestSupport.h"

namespace {

namespace data = lw::msg::NSData;
namespace dict = lw::msg::NSDictionary;
namespace files = lw::msg::NSFileManager;
namespace handle = lw::msg::LWFileHandle;

// The shared file is written and read back under this same group, so a road that uses it differs
// from the others only in whose keys are asked for.
constexpr const char* kKeysAwayGroup = "group.example.shared";

// Keys that are away; on the first key asked for, another process first
// opens the file at PATH as it stands (O_CREAT without O_EXCL takes up the
// one this open just made) and writes BYTES into it.
struct AdoptedMidOpen {
  // Static because the driver's entries are plain functions with no context argument; the test
  // fills both fields before each call.
  static inline std::string path;
  static inline pf::Bytes bytes;
  static int hmacKey(unsigned char*, size_t, const char*) {
    // A non-empty path means the other process has not yet stepped in. Clearing it below makes
    // this happen once, however often the key is asked for, and tells the test that the hook ran.
    if (!path.empty()) {
      auto fd = pf::Env::posix().open(path, O_CREAT | O_RDWR, 0600);
      EXPECT_TRUE(fd.ok());
      if (fd.ok()) {
        // Written through the plain environment, not the secure-file calls, so the file holds
        // exactly these bytes with no header or encryption.
        EXPECT_TRUE(pf::Env::posix().writeAt(*fd, bytes.view(), 0).ok());
        (void)pf::Env::posix().close(*fd);
      }
      path.clear();
    }
    // Refuses the key on each call, whether or not the file was taken up on this one.
    return -1;
  }
  static LWSecureFileCryptoDriver table() {
    // The other entries stay the built-in ones; only the HMAC key request is replaced, which is
    // enough to make a key set fail to load.
    LWSecureFileCryptoDriver d = LWSecureFileBuiltInCryptoDriver;
    d.cpGetHMACKey = hmacKey;
    return d;
  }
};

class SecureFileKeysAway : public sftest::SecureFileTest {
 protected:
  // Every name in the folder with the file's raw bytes.
  std::map<std::string, pf::Bytes> disk() const {
    // Comparing two of these maps catches a changed byte, a missing file and an extra name alike,
    // so a leftover temporary fails the test even if the named files are intact.
    std::map<std::string, pf::Bytes> out;
    const auto names = pf::Env::posix().list(dir_);
    for (const auto& name : names.value()) out[name] = rawBytes(path(name));
    return out;
  }
};

// Each road gets a newly made folder and is called once with the key master locked. The folder is
// compared before and after, and the files are then read with the keys back, both through a
// descriptor opened earlier and by name.
TEST_F(SecureFileKeysAway, ARefusedOpenChangesNothingOnDisk) {
  const pf::Id manager = pf::FileManager::defaultManager();
  const pf::Id content = pf::make<pf::Data>(pattern(100, 9));
  const pf::Id dictionary = pf::makeDictionary({{pf::makeString("k"), pf::makeString("v")}});
  // A keystore with a short key is keys that are not there either.
  const pf::Id shortKeys = pf::makeDictionary({{pf::makeString("hmacKey"), pf::make<pf::Data>(pf::Bytes(31))},
                                               {pf::makeString("gcmKey"), pf::make<pf::Data>(pf::Bytes(32))},
                                               {pf::makeString("cbcKey"), pf::make<pf::Data>(pf::Bytes(32))}});
  // Shared by the roads that report an error object: their calls capture it by reference, and the
  // loop empties it before each one.
  std::optional<pf::Error> error;
  // The loop writes kept and shared before each road but leaves fresh absent. A road aimed at the
  // first two must not truncate, replace or move them, and one aimed at fresh must not leave it
  // behind.
  const std::string kept = path("kept"), shared = path("shared"), fresh = path("fresh");
  struct Road {
    const char* name;
    bool reportsError;  // an error object (LWErrorDomain 1) rather than errno (EACCES)
    std::function<bool()> call;
  };
  // An open that wrongly succeeds is closed at once and reported as true, so the failure shows in
  // the expectation without leaking a descriptor. With no group given, null is passed on.
  auto open = [](const std::string& p, int flags, const char* group = nullptr) {
    const int fd = LWSharedSecureFileOpen(p.c_str(), group, flags, 0600);
    if (fd >= 0) LWSecureFileClose(fd);
    return fd >= 0;
  };
  const Road roads[] = {
      {"open O_CREAT|O_RDWR|O_TRUNC", false, [&] { return open(kept, O_CREAT | O_RDWR | O_TRUNC); }},
      {"open O_WRONLY|O_TRUNC", false, [&] { return open(kept, O_WRONLY | O_TRUNC); }},
      {"open O_RDWR|O_TRUNC|O_APPEND", false, [&] { return open(kept, O_RDWR | O_TRUNC | O_APPEND); }},
      {"open O_RDONLY|O_TRUNC", false, [&] { return open(kept, O_RDONLY | O_TRUNC); }},
      {"open O_CREAT|O_EXCL|O_RDWR", false, [&] { return open(fresh, O_CREAT | O_EXCL | O_RDWR); }},
      {"open O_CREAT|O_WRONLY|O_APPEND", false, [&] { return open(fresh, O_CREAT | O_WRONLY | O_APPEND); }},
      {"shared open O_CREAT|O_RDWR|O_TRUNC", false, [&] { return open(shared, O_CREAT | O_RDWR | O_TRUNC, kKeysAwayGroup); }},
      {"shared open of a new file", false, [&] { return open(fresh, O_CREAT | O_RDWR, kKeysAwayGroup); }},
      {"keystore open O_CREAT|O_RDWR|O_TRUNC", false,
       [&] {
         // The keystore brings its own keys, so what is put to the test here is its hmacKey of 31
         // bytes, one short of the 32 the other two have.
         const int fd = LWFileOpenWithKeystore(kept.c_str(), shortKeys, O_CREAT | O_RDWR | O_TRUNC, 0600);
         if (fd >= 0) LWSecureFileClose(fd);
         return fd >= 0;
       }},
      {"keystore open of a new file", false,
       [&] {
         const int fd = LWFileOpenWithKeystore(fresh.c_str(), shortKeys, O_CREAT | O_EXCL | O_RDWR, 0600);
         if (fd >= 0) LWSecureFileClose(fd);
         return fd >= 0;
       }},
      {"LWSecureTruncate", false, [&] { return LWSecureTruncate(kept.c_str(), 0) == 0; }},
      {"LWSecureFileRename", false, [&] { return LWSecureFileRename(kept.c_str(), fresh.c_str()) == 0; }},
      {"-writeToSecureFile:options:error: in place", true,
       [&] { return data::writeToSecureFileOptions(content, kept, 0, &error); }},
      {"-writeToSecureFile:options:error: atomically", true,
       [&] { return data::writeToSecureFileOptions(content, kept, kLWDataWritingAtomic, &error); }},
      {"-writeToSecureFile:options:error: without overwriting", true,
       [&] { return data::writeToSecureFileOptions(content, fresh, kLWDataWritingWithoutOverwriting, &error); }},
      {"-writeToSecureURL:encryptionGroupId:options:error:", true,
       [&] {
         return data::writeToSecureURLGroupOptions(content, pf::URL::fileURL(shared), std::string(kKeysAwayGroup), 0, &error);
       }},
      {"-writeToSecureFile:encryptionGroupId:options:error: atomically", true,
       [&] {
         return data::writeToSecureFileGroupOptions(content, shared, std::string(kKeysAwayGroup), kLWDataWritingAtomic, &error);
       }},
      {"-createSecureFileAtPath:contents:attributes:error:", true,
       [&] { return files::createSecureFileAtPath(manager, kept, content, {}, &error); }},
      {"-createSecureFileAtPath: of a new file", true,
       [&] { return files::createSecureFileAtPath(manager, fresh, content, {}, &error); }},
      {"-copySecureFileAtPath:toPath:error:", true,
       [&] { return files::copySecureFileAtPath(manager, kept, fresh, &error); }},
      {"-moveSecureFileAtPath:toPath:error:", true,
       [&] { return files::moveSecureFileAtPath(manager, kept, fresh, &error); }},
      {"+archiveRootObject:toSecureFile:error:", true,
       [&] {
         return lw::msg::NSKeyedArchiver::archiveRootObjectToSecureFile(pf::KeyedArchiver::runtimeClass(), dictionary,
                                                                        kept, &error);
       }},
      {"+archiveRootObject:toSecureFile:atomically:error:", true,
       [&] {
         return lw::msg::NSKeyedArchiver::archiveRootObjectToSecureFileAtomically(pf::KeyedArchiver::runtimeClass(),
                                                                                  dictionary, kept, true, &error);
       }},
      {"-[NSDictionary writeToSecureFile:atomically:error:]", true,
       [&] { return dict::writeToSecureFile(dictionary, kept, false, &error); }},
      {"+[LWFileHandle openAtPath:withFlags:error:]", true,
       [&] {
         // This road returns a handle object, not a success flag, so the cast turns an absent
         // handle into the false the loop expects.
         return static_cast<bool>(
             handle::openAtPathWithFlags(LWFileHandle::runtimeClass(), kept, O_CREAT | O_RDWR | O_TRUNC, &error));
       }},
  };

  // The calls hold references to the locals above and run only here, one at a time, each on the
  // same starting state.
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    ASSERT_TRUE(pf::Env::posix().removeAll(dir_));
    ASSERT_TRUE(pf::Env::posix().makeDirectories(dir_));
    ASSERT_TRUE(writeFile(kept, pattern(8192)));
    ASSERT_TRUE(writeFile(shared, pattern(8192, 2), kKeysAwayGroup));
    // Taken after both files are written and before the lock, so any difference found later comes
    // from the road.
    const auto before = disk();
    // A descriptor open before the keys went away reads again once they are back.
    const int reader = LWSecureFileOpen(kept.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);

    // Locked only now, since writing the two files and opening the reader need the keys.
    keymaster().lock();
    error.reset();
    // Cleared with the error object so that a value left by the setup or by an earlier road cannot
    // pass for this road's refusal.
    errno = 0;
    EXPECT_FALSE(road.call()) << "served without keys";
    if (road.reportsError) {
      ASSERT_TRUE(error);
      EXPECT_EQ("LWErrorDomain", error->domain());
      EXPECT_EQ(1, error->code());
    } else {
      EXPECT_EQ(EACCES, errno);
    }
    // The keys must be back before the checks below, which decrypt both through the old descriptor
    // and by name.
    keymaster().unlockWithAppKey(ak_, sk_);

    // Compares raw stored bytes, so even a rewrite of the same content under new encryption would
    // show as a change.
    EXPECT_EQ(before, disk()) << "the refused call changed the folder";
    pf::Bytes back(8192);
    EXPECT_EQ(8192, LWSecureFilePread(reader, back.data(), back.size(), 0));
    EXPECT_EQ(pattern(8192), back);
    LWSecureFileClose(reader);
    // Beyond the bytes being unchanged, each file must still decrypt, shared under its group and
    // kept without one.
    EXPECT_EQ(pattern(8192), readFile(kept));
    EXPECT_EQ(pattern(8192, 2), readFile(shared, kKeysAwayGroup));
  }
}

// A file this open made but another process took up and wrote before the
// keys were found away is that process's file: the refused open leaves it.
TEST_F(SecureFileKeysAway, ARefusedOpenLeavesAFileAnotherProcessTookUp) {
  // Handed over by address in the loop, so static storage keeps the table valid for as long as the
  // pointer may be used.
  static const LWSecureFileCryptoDriver away = AdoptedMidOpen::table();
  const std::string fresh = path("fresh");
  std::optional<pf::Error> error;
  const pf::Id content = pf::make<pf::Data>(pattern(100, 9));
  const struct {
    const char* name;
    std::function<bool()> call;
  } roads[] = {
      {"open O_CREAT|O_RDWR", [&] { return LWSecureFileOpen(fresh.c_str(), O_CREAT | O_RDWR, 0600) >= 0; }},
      {"open O_CREAT|O_RDWR|O_TRUNC",
       [&] { return LWSecureFileOpen(fresh.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600) >= 0; }},
      {"open O_CREAT|O_EXCL|O_WRONLY",
       [&] { return LWSecureFileOpen(fresh.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600) >= 0; }},
      {"shared open O_CREAT|O_RDWR|O_APPEND",
       [&] { return LWSharedSecureFileOpen(fresh.c_str(), kKeysAwayGroup, O_CREAT | O_RDWR | O_APPEND, 0600) >= 0; }},
      {"-writeToSecureFile:options:error: in place",
       [&] { return data::writeToSecureFileOptions(content, fresh, 0, &error); }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    ASSERT_TRUE(pf::Env::posix().removeAll(dir_));
    ASSERT_TRUE(pf::Env::posix().makeDirectories(dir_));
    // Replaces the whole driver instead of locking the key master, because the test needs a hook
    // that runs in the middle of the open, after the file is made and before the refusal.
    LWSecureFileSetCryptoDriver(&away);
    AdoptedMidOpen::path = fresh;
    // 5000 bytes from another seed than the 100 bytes of content, so the final comparison tells
    // the other process's data from anything the refused call might have written.
    AdoptedMidOpen::bytes = pattern(5000, 3);
    EXPECT_FALSE(road.call()) << "served without keys";
    // Put back before the assertions, because a failed ASSERT leaves the test at once and would
    // otherwise leave the refusing driver in place for later tests.
    LWSecureFileSetCryptoDriver(&LWSecureFileBuiltInCryptoDriver);
    // An empty path proves the hook ran. Without this, a road that failed before asking for keys
    // would be refused too, yet show nothing about a file taken up midway.
    ASSERT_TRUE(AdoptedMidOpen::path.empty()) << "the keys were never asked for";
    ASSERT_TRUE(pf::Env::posix().exists(fresh, false)) << "the other process's file was removed";
    // Read raw because the other process wrote plain bytes, which are no secure file; the exact
    // match also shows that the refused open neither truncated them nor put a header over them.
    EXPECT_EQ(pattern(5000, 3), rawBytes(fresh));
  }
}

}  // namespace
