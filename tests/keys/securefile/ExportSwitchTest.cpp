// The key export follows the switch in the engine's app configuration: the
// real engine set up over a scripted configuration store.

#include <gtest/gtest.h>

#include <fcntl.h>

#include "keys/keymaster/LWKeymaster.h"
#include "keys/securefile/LWSecureFile.h"
#include "keys/securefile/LWWrappedAppKey.h"
#include "keys/securefile/detail/LWKeystorePlist.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "platform/app/AppProcess.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/Env.h"
#include "tests/engine/hooks/HookApp.h"

namespace {

using hooks_test::HookApp;

constexpr const char* kSwitch = "QV_LW_DOCUMENT_EXTENSION_DLP";

pf::Bytes key32(std::uint8_t seed) {
  pf::Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 13 + 5 * i);
  return key;
}

class SecureFileExportSwitch : public ::testing::Test {
 protected:
  SecureFileExportSwitch() {
    app_.launch(nullptr);
    LWKeymaster::sharedInstance().unlockWithAppKey(key32(1), key32(2));
  }

  // A secure file written with the app keys.
  std::string writeAppFile(const pf::Bytes& content) {
    const std::string path = (pf::temporaryDirectory() / "exported-keys-open-me").string();
    const int fd = LWSecureFileOpen(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(static_cast<ssize_t>(content.size()), LWSecureFileWrite(fd, content.data(), content.size()));
    LWSecureFileClose(fd);
    return path;
  }

  HookApp app_;
};

TEST_F(SecureFileExportSwitch, OnlyAllOrTollenInAnyCaseExportsTheKeys) {
  app_.setUpEngine();
  const pf::Bytes content = pf::Bytes::fromString("read with exported keys");
  const std::string path = writeAppFile(content);

  struct Case {
    std::optional<pf::Plist> value;  // nullopt: the key is missing
    bool exports;
  };
  const Case cases[] = {
      {pf::Plist("all"), true},    {pf::Plist("ALL"), true},
      {pf::Plist("Tollen"), true}, {pf::Plist("tOLLEN"), true},
      {pf::Plist(""), false},      {pf::Plist("none"), false},
      {pf::Plist("all "), false},  {pf::Plist(std::int64_t{1}), false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    pf::PlistDictionary config;
    if (c.value) config.set(kSwitch, *c.value);
    app_.policies().internalConfig = pf::Plist(config);
    pf::SystemLogCapture log;
    const auto exported = LWFileEncryptionKeyProvider::getFileEncryptionKeys();
    const std::string shown = c.value ? c.value->description() : "(missing)";
    EXPECT_EQ(c.exports, exported != nullptr) << shown;
    EXPECT_TRUE(log.contains(c.exports ? "Allowing access to crypto keys." : "Blocking access to crypto keys."))
        << shown;
    if (!exported) continue;
    // The exported keys are the app's own: they open its file.
    // The list holds the keys: it comes in a sensitive buffer.
    const auto* list = pf::objectAs<LWSensitiveData>(exported.get());
    ASSERT_TRUE(list) << shown;
    const pf::Id keystore = LWKeystoreFromPlist(list->bytes());
    ASSERT_TRUE(keystore) << shown;
    const int fd = LWFileOpenWithKeystore(path.c_str(), keystore, O_RDONLY);
    ASSERT_GE(fd, 0) << shown;
    pf::Bytes back(content.size());
    EXPECT_EQ(static_cast<ssize_t>(content.size()), LWSecureFileRead(fd, back.data(), back.size()));
    EXPECT_EQ(content, back);
    LWSecureFileClose(fd);
  }
  // The export leaves no file behind in the temporary folder.
  auto left = pf::Env::posix().list(pf::temporaryDirectory());
  ASSERT_TRUE(left.ok());
  for (const auto& name : *left) EXPECT_EQ(std::string::npos, name.find("kLWTempFileName")) << name;
}

TEST_F(SecureFileExportSwitch, SwitchOnButKeysLockedOrNoEngineExportsNothing) {
  // No engine: the switch reads as missing.
  EXPECT_FALSE(LWFileEncryptionKeyProvider::getFileEncryptionKeys());
  app_.setUpEngine();
  pf::PlistDictionary config;
  config.set(kSwitch, "all");
  app_.policies().internalConfig = pf::Plist(config);
  LWKeymaster::sharedInstance().lock();
  EXPECT_FALSE(LWFileEncryptionKeyProvider::getFileEncryptionKeys());
}

}  // namespace
