/*
 * Checks where key material is kept in memory: the container kind chosen for a type character, the
 * fallback from Secure Enclave to local, and how each kind seals and opens its data. Most tests
 * run in an in-process app whose fixture sets up the device; they set the type source, allocate
 * through the base factory or a concrete class, then compare the opened bytes and the captured
 * log. The last part launches two app processes in turn on one device, passing sealed bytes
 * through the documents directory, to show that a sealed form is useless outside the process that
 * made it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "keys/keymaster/LWDummyContainer.h"
#include "keys/keymaster/LWSecureEnclaveContainer.h"
#include "platform/security/SecureEnclave.h"
#include "tests/keys/keymaster/KeymasterTestSupport.h"

namespace {

using pf::Bytes;
using Kind = LWSensitiveDataContainer::Kind;

// Expected once for each refused enclave request, whatever ruled the enclave out: biometrics,
// system version or the hardware.
constexpr const char* kWarning =
    "[Lanternway:Warning] (+[LWSensitiveDataContainer _classForContainerType:]) Secure Enclave container is not "
    "supported on this device, defaulting to local";

class Containers : public keystest::KeysTestApp {
 protected:
  // Biometrics have to be set for type 'e' to give an enclave container; a case below turns them
  // off and gets a local one.
  Containers() {
    EXPECT_TRUE((device().setPasscodeSet(true)).ok());
    EXPECT_TRUE((device().setBiometricsSet(true)).ok());
  }
  // The type source is static and outlives the fixture, so a type left set here would decide the
  // containers of the next test in this process.
  ~Containers() override { LWSensitiveDataContainer::setContainerTypeSource(nullptr); }
  static void useType(char type) {
    // The character is captured by value because the source is called later, after this function
    // has returned.
    LWSensitiveDataContainer::setContainerTypeSource([type] { return type; });
  }
};

TEST_F(Containers, ContainerChoiceForEachTypeCharacter) {
  struct Case {
    char type;
    Kind kind;
    const char* line;  // logged once per allocation, or null
  } cases[] = {
      {'e', Kind::SecureEnclave, nullptr},
      {'l', Kind::Local, nullptr},
      {'X', Kind::Local, nullptr},
      {'h', Kind::Local,
       "[Lanternway:Error] (+[LWSensitiveDataContainer _classForContainerType:]) Unsupported container type 'h', "
       "defaulting to local"},
      {'?', Kind::Local,
       "[Lanternway:Error] (+[LWSensitiveDataContainer _classForContainerType:]) Unsupported container type '?', "
       "defaulting to local"},
  };
  for (const auto& c : cases) {
    useType(c.type);
    log_.clear();
    // Two allocations show that the choice is made, and its error logged, each time: 'h' must give
    // two lines, not one for the whole process.
    for (int i = 0; i < 2; ++i) {
      auto container = LWSensitiveDataContainer::containerWithData(Bytes{1, 2, 3});
      ASSERT_TRUE(container);
      EXPECT_EQ(c.kind, container->kind()) << c.type;
      EXPECT_EQ(pf::ByteView(Bytes{1, 2, 3}), container->data()->view());
    }
    if (c.line) {
      EXPECT_EQ(2u, log_.count(c.line)) << c.type;
    } else {
      // The fixture logs at Debug, so this means no output at all. 'X' therefore counts as a known
      // type that gives a local container, unlike '?'.
      EXPECT_EQ(0u, log_.lines().size()) << c.type;
    }
  }
}

TEST_F(Containers, NoSecureEnclaveKindWithoutSupport) {
  useType('e');
  struct Case {
    const char* name;
    std::function<void()> arrange;
    // How often each of the two ECIES warnings is expected. It is 0 where biometrics or the system
    // version already rule the enclave out, and 1 where only the enclave itself is missing.
    std::size_t eciesWarnings;
  } cases[] = {
      {"no biometrics", [&] { EXPECT_TRUE(device().setBiometricsSet(false).ok()); }, 0},
      {"system 9", [&] { EXPECT_TRUE(device().setSystemVersion("9.3").ok()); }, 0},
      {"no enclave", [&] { pf::SecureEnclave::setPresent(device(), false); }, 1},
  };
  for (const auto& c : cases) {
    // Full support is restored before each case, so that just the one condition changed by
    // arrange() is missing and the cases don't depend on their order.
    EXPECT_TRUE((device().setBiometricsSet(true)).ok());
    EXPECT_TRUE((device().setSystemVersion("17.0")).ok());
    pf::SecureEnclave::setPresent(device(), true);
    c.arrange();
    log_.clear();
    auto container = LWSensitiveDataContainer::containerWithData(Bytes{4});
    EXPECT_EQ(Kind::Local, container->kind()) << c.name;
    EXPECT_EQ(pf::ByteView(Bytes{4}), container->data()->view()) << c.name;
    EXPECT_EQ(1u, log_.count(kWarning)) << c.name;
    EXPECT_EQ(c.eciesWarnings,
              log_.count("[Lanternway:Warning] (BOOL LWIsEncryptionSupported()) ECIES ecryption is not supported"))
        << c.name;
    EXPECT_EQ(c.eciesWarnings,
              log_.count("[Lanternway:Warning] (BOOL LWIsEncryptionSupported()) ECIES decryption is not supported"))
        << c.name;
  }
  // The log is cleared at the start of each round, so this counts the last case only: without an
  // enclave, one key creation was tried and failed.
  EXPECT_EQ(1u, log_.count("*** SecKeyCreateRandomKey() failed: Error Domain=NSOSStatusErrorDomain Code=-25291"));
}

TEST_F(Containers, LocalContainerSealsUnderTheProcessKey) {
  auto container = LWDummyContainer::containerWithData(Bytes(32, 0xab));
  ASSERT_TRUE(container->encyptedData());
  // The sealed form is 48 bytes longer than the material, 80 for a 32-byte key; OpenContainers
  // relies on the same size.
  EXPECT_EQ(32u + 48u, container->encyptedData()->size());
  EXPECT_EQ(Bytes(32, 0xab), Bytes(container->data()->view()));
  EXPECT_EQ(LWSensitiveData::runtimeClass(), pf::objectGetClass(container->data().get()));
  EXPECT_NE(container->data(), container->data());  // a fresh buffer at each call
  // Empty material seals to nothing.
  auto empty = LWDummyContainer::containerWithData(pf::ByteView());
  EXPECT_FALSE(empty->encyptedData());
  EXPECT_FALSE(empty->data());
  // The per-process key is stable within the process.
  EXPECT_EQ(Bytes(LWDummyKey::key()->view()), Bytes(LWDummyKey::key()->view()));
  // A sealed form that was changed does not open.
  LWSealedBytes tampered = *container->encyptedData();
  // Stops the test here if the buffer is empty, since end() - 1 below would then be outside it.
  ASSERT_FALSE(tampered.empty());
  *(tampered.end() - 1) ^= 1;
  EXPECT_FALSE(LWDummyContainer(tampered).data());
}

TEST_F(Containers, SecureEnclaveContainerAndItsFailures) {
  // Calling the concrete class skips the choice by type, so no type source is needed until the
  // fallback is tested.
  auto container = LWSecureEnclaveContainer::containerWithData(Bytes(32, 0x11));
  ASSERT_TRUE(container);
  EXPECT_EQ(32u + 65u + 16u, container->encryptedData().size());
  EXPECT_EQ(Bytes(32, 0x11), Bytes(container->data()->view()));

  // One key for the process: the first use replaced any earlier one.
  EXPECT_EQ(1u, pf::SecureEnclave::current().keysCreated());
  EXPECT_EQ(LWSecureEnclaveKey::key(), LWSecureEnclaveKey::key());

  // A refused decryption: no data, the failure logged.
  pf::SecureEnclave::current().failNext(pf::SecureEnclaveOperation::Decrypt, pf::errSecAuthFailed);
  EXPECT_FALSE(container->data());
  EXPECT_EQ(1u,
            log_.count("[Lanternway:Error] *** SecKeyCreateDecryptedData() failed: Error Domain=NSOSStatusErrorDomain "
                       "Code=-25293"));
  // A refused encryption keeps the material in a local container.
  useType('e');
  // The device supports the enclave, so the choice itself succeeds and only the sealing fails. The
  // failure is armed right before the call because it hits the next operation of that kind.
  pf::SecureEnclave::current().failNext(pf::SecureEnclaveOperation::Encrypt, pf::errSecParam);
  auto fallback = LWSensitiveDataContainer::containerWithData(Bytes{5});
  EXPECT_EQ(Kind::Local, fallback->kind());
  EXPECT_EQ(pf::ByteView(Bytes{5}), fallback->data()->view());
  EXPECT_EQ(1u, log_.count("*** SecKeyCreateEncryptedData() failed"));
  // A failed key lookup.
  pf::SecureEnclave::current().failNext(pf::SecureEnclaveOperation::CopyKey, pf::errSecInteractionNotAllowed);
  // The same container opened earlier in this test, so data() must look the key up again on each
  // opening rather than rely on the first lookup.
  EXPECT_FALSE(container->data());
  EXPECT_EQ(1u, log_.count("*** SecItemCopyMatching() failed: Error Domain=NSOSStatusErrorDomain Code=-25308"));
}

// The container kind must not show in the key master's results: the derived key still equals the
// HMAC of "id" under ak, and sk comes back unchanged. The two keys have different seeds so that a
// mix-up would be noticed.
TEST_F(Containers, KeyMasterWorksOnEnclaveContainers) {
  useType('e');
  auto& km = LWKeymaster::sharedInstance();
  const Bytes ak = keystest::key32(1), sk = keystest::key32(2);
  km.unlockWithAppKey(ak, sk);
  EXPECT_EQ(keystest::opensslHmac(ak, "id"), Bytes(km.derivedAppKeyWithIdentifier(keystest::text("id"))->view()));
  EXPECT_EQ(sk, Bytes(km.skData()->view()));
}

TEST_F(Containers, EnclaveContainerDoesNotOpenInTheNextAppProcess) {
  auto container = LWSecureEnclaveContainer::containerWithData(Bytes{7});
  // Opening it here first ties the later failure to the change of process.
  ASSERT_TRUE(container->data());
  // Holding the device keeps it alive while no app process runs, so the next process starts on the
  // same one.
  auto device = app_.process().sharedDevice();
  pf::AppProcess::end();
  pf::AppProcess::start({device, keystest::kHostApp});
  EXPECT_FALSE(container->data());
}

// A container sealed in one process, its sealed bytes kept on the device, is
// opened in the next process: neither kind opens.
LW_APP_MAIN(SealContainers) {
  auto& app = lwtest::currentApp();
  auto local = LWDummyContainer::containerWithData(Bytes(32, 0x42));
  auto enclave = LWSecureEnclaveContainer::containerWithData(Bytes(32, 0x42));
  EXPECT_TRUE(local->encyptedData() && enclave);
  // EXPECT_TRUE does not stop the function, and the writes below dereference both containers. The
  // nonzero result also fails the test that launched this process.
  if (!local->encyptedData() || !enclave) return 1;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the process returns.
  std::ofstream(app.container().documents / "local.sealed", std::ios::binary)
      .write(reinterpret_cast<const char*>(local->encyptedData()->data()),
             static_cast<std::streamsize>(local->encyptedData()->size()));
  std::ofstream(app.container().documents / "enclave.sealed", std::ios::binary)
      .write(reinterpret_cast<const char*>(enclave->encryptedData().data()),
             static_cast<std::streamsize>(enclave->encryptedData().size()));
  return 0;
}

LW_APP_MAIN(OpenContainers) {
  pf::SystemLogCapture log;
  auto& app = lwtest::currentApp();
  // A file that can't be opened reads as an empty buffer; the size checks below catch that.
  auto read = [&](const char* name) {
    std::ifstream in(app.container().documents / name, std::ios::binary);
    return LWSealedBytes((std::istreambuf_iterator<char>(in)), {});
  };
  const LWSealedBytes local = read("local.sealed");
  const LWSealedBytes enclaveBytes = read("enclave.sealed");
  const pf::Bytes enclave{pf::ByteView(enclaveBytes)};
  // Sizes are checked first because an empty buffer gives no data either and would pass for a
  // refusal. They are 32 + 48 = 80 and 32 + 65 + 16 = 113.
  EXPECT_EQ(80u, local.size());
  EXPECT_EQ(113u, enclave.size());
  EXPECT_FALSE(LWDummyContainer(local).data());
  EXPECT_FALSE(LWSecureEnclaveContainer(enclave).data());
  // The enclave bytes got as far as decryption and were refused there, rather than failing at the
  // key lookup.
  EXPECT_EQ(1u, log.count("*** SecKeyCreateDecryptedData() failed"));
  // What this process seals opens as usual.
  EXPECT_TRUE(LWDummyContainer::containerWithData(Bytes{1})->data());
  EXPECT_TRUE(LWSecureEnclaveContainer::containerWithData(Bytes{1})->data());
  return 0;
}

// The order of the launches matters: the second reads the files the first left in the app's
// documents, so both use the same device root and bundle identifier.
TEST(ContainersAcrossProcesses, ASealedContainerDoesNotOpenInTheNextProcess) {
  lwtest::TempDevice device;
  EXPECT_TRUE((device->installApp({keystest::kHostApp, {}, {}})).ok());
  EXPECT_EQ(0, lwtest::runApp({device.root(), keystest::kHostApp, "SealContainers"}));
  EXPECT_EQ(0, lwtest::runApp({device.root(), keystest::kHostApp, "OpenContainers"}));
}

}  // namespace
