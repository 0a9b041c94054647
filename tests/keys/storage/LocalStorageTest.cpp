/*
 * Drives an encrypted property-list store end to end through its key providers: save, load,
 * cleanup, equality, and saves cut short at a crash point. The store asks its provider for a key
 * and a cipher, encrypts a list and writes it to a file, while the provider keeps or derives the
 * key elsewhere, so most tests check that file and key still match. Some tests read the keychain
 * or the file directly rather than through the store. The first unlock key has to reach the
 * keymaster before the keymaster provider can save. The last part repeats a save and a load in two
 * separate processes.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "keys/storage/LWAppConfigurationsCacheEncryptionKeyProvider.h"
#include "keys/storage/LWAppKeychainEncryptionKeyProvider.h"
#include "keys/storage/LWAppKeymasterEncryptionKeyProvider.h"
#include "keys/storage/LWAppLocalStorage.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/keychain/NSData+LWKeychain.h"
#include "platform/app/AppProcess.h"
#include "platform/host/Env.h"
#include "tests/keys/keychain/KeysTestApp.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/CrashPoints.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/PythonPeer.h"

namespace {

using keystest::kHostApp;

constexpr const char* kService = "com.example.StoreKey";
constexpr const char* kIndex = "store index";

// The marker varies from save to save, so a later load shows which save it came from. The number
// and the bytes are there so that string, integer and data values all pass through the format.
pf::Plist sample(const std::string& marker) {
  pf::PlistDictionary dictionary;
  dictionary.set("marker", pf::Plist(marker));
  dictionary.set("number", pf::Plist(std::int64_t{42}));
  dictionary.set("bytes", pf::Plist(pf::Bytes{1, 2, 3}));
  return pf::Plist(std::move(dictionary));
}

// Folds the two ways a load can disappoint into strings that no test uses as a marker: no list at
// all, and a list without a string marker. One EXPECT_EQ then covers both and prints which it was.
std::string markerOf(const std::optional<pf::Plist>& object) {
  if (!object) return "<none>";
  const pf::Plist* marker = object->find("marker");
  return marker && marker->asString() ? *marker->asString() : "<no marker>";
}

// The same 32 bytes on each call, so a test and a separately started process can work from an
// identical key.
pf::Bytes fk() { return pf::Bytes(32, 0x5a); }

// Looked up from the current process at each call, so it follows whichever app the caller runs as.
// The two process entry points below rely on this to reach the same file.
std::filesystem::path storePath() { return pf::AppProcess::current()->container().library / "Store.plist"; }

class LocalStorageTest : public keystest::KeysTestApp {
 protected:
  bool logged(const std::string& text) { return log_.contains(text); }
};

// The keychain provider's ECB file, opened with OpenSSL and read by Python's
// plistlib: the format is AES-256-ECB/PKCS#7 of a binary property list.
TEST_F(LocalStorageTest, KeychainFileIsEcbOfABinaryListThatPeersRead) {
  auto provider = std::make_shared<LWAppKeychainEncryptionKeyProvider>(kService);
  LWAppLocalStorage store(storePath().string(), provider);
  ASSERT_TRUE(store.storeDictionary(sample("peer")));

  // Reads the key straight from the keychain under the service name, not from the provider, which
  // proves that the save really put it there.
  auto key = LWKeychain::lw_dataFromKeychainWithService(kService, kHostApp);
  ASSERT_TRUE(key);
  ASSERT_EQ(32u, key->size());
  pf::Bytes ciphertext = pf::Env::current().readFile(storePath()).value();
  // PKCS#7 fills the last block, so the file is a whole number of 16-byte blocks.
  ASSERT_EQ(0u, ciphertext.size() % 16);

  // OpenSSL may write up to one block more than the input length while decrypting, hence the 16
  // spare bytes.
  pf::Bytes plain(ciphertext.size() + 16);
  int n = 0, tail = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(1, EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key->data(), nullptr));
  ASSERT_EQ(1, EVP_DecryptUpdate(ctx, plain.data(), &n, ciphertext.data(), static_cast<int>(ciphertext.size())));
  // Fails if the padding is wrong, so success here already suggests the right key. The tail lands
  // after the n bytes of the update, and n + tail is the length without padding.
  ASSERT_EQ(1, EVP_DecryptFinal_ex(ctx, plain.data() + n, &tail));
  EVP_CIPHER_CTX_free(ctx);
  plain.resize(static_cast<std::size_t>(n + tail));
  ASSERT_EQ("bplist00", std::string(plain.begin(), plain.begin() + 8));

  const auto plainPath = storePath().parent_path() / "plain.bin";
  ASSERT_TRUE(pf::Env::current().writeFileAtomically(plainPath, plain).ok());
  // Python exits with a non-zero status if plistlib cannot parse the file. The bytes are printed
  // as a list of integers so that the expected output is plain text.
  auto run = lwtest::runPython(
      "import plistlib,sys\n"
      "d = plistlib.load(open(sys.argv[1],'rb'))\n"
      "print(d['marker'], d['number'], list(d['bytes']))\n",
      {plainPath.string()});
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_EQ("peer 42 [1, 2, 3]\n", run.output);
}

TEST_F(LocalStorageTest, EachProviderRoundTripsAndRefusesTheOtherCipher) {
  // Has to come before the loop: without this key the keymaster provider is not ready and the
  // first save would fail.
  LWKeymaster::sharedInstance().receiveFirstUnlockKey(fk());
  struct Case {
    const char* name;
    std::shared_ptr<LWAppEncryptionKeyProvider> provider;
  };
  // The cache provider gets a service name of its own, so its keychain item cannot collide with
  // that of the keychain provider.
  const Case cases[] = {
      {"keymaster", std::make_shared<LWAppKeymasterEncryptionKeyProvider>(kIndex)},
      {"keychain", std::make_shared<LWAppKeychainEncryptionKeyProvider>(kService)},
      {"cache", std::make_shared<LWAppConfigurationsCacheEncryptionKeyProvider>(kIndex, "com.example.CacheKey")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One file per provider, so a load cannot succeed on what an earlier case wrote.
    const auto path = storePath().parent_path() / (std::string(c.name) + ".plist");
    LWAppLocalStorage store(path.string(), c.provider);
    EXPECT_TRUE(store.canSave());
    ASSERT_TRUE(store.storeDictionary(sample(c.name)));
    EXPECT_EQ(c.name, markerOf(store.storedDictionary()));
    // An empty dictionary is a list too.
    ASSERT_TRUE(store.storeDictionary(pf::Plist(pf::PlistDictionary{})));
    auto empty = store.storedDictionary();
    // A present but empty dictionary must stay distinct from a failed load, which gives no value.
    ASSERT_TRUE(empty && empty->isDictionary());
    EXPECT_EQ(0u, empty->asDictionary()->size());
  }
  // A GCM file does not open as ECB, nor the other way round, even with
  // the very key that wrote it.
  struct FixedKey : LWAppEncryptionKeyProvider {
    bool gcm;
    explicit FixedKey(bool g) : gcm(g) {}
    bool isReady() const override { return true; }
    // The one answer in which two of these providers differ, so it is what makes the store pick
    // the cipher: true leads to GCM, false to ECB.
    bool allowsSameEncryptionKeyReuse() const override { return gcm; }
    void cleanup() override {}
    // Gives the fixed key instead of a new one, so writer and reader share it and a refused load
    // can be due to the cipher alone.
    std::shared_ptr<LWSensitiveData> generateEncryptionKey() override { return encryptionKey(); }
    std::shared_ptr<LWSensitiveData> encryptionKey() const override { return LWSensitiveData::dataWithBytes(fk()); }
    bool isEqual(const LWAppEncryptionKeyProvider&) const override { return false; }
    std::size_t hash() const override { return 0; }
  };
  for (bool gcm : {true, false}) {
    LWAppLocalStorage writer(storePath().string(), std::make_shared<FixedKey>(gcm));
    ASSERT_TRUE(writer.storeDictionary(sample("x")));
    LWAppLocalStorage reader(storePath().string(), std::make_shared<FixedKey>(!gcm));
    EXPECT_FALSE(reader.storedDictionary()) << gcm;
    // Either message will do. Wrongly decrypted bytes usually fail the padding check, but a last
    // byte that happens to be 01 looks like valid padding, and then it is the list parser that
    // refuses.
    EXPECT_TRUE(logged("Could not decrypt the cyphertext in deserialize") ||
                logged("Could not deserialize the cleartext"));
  }
}

TEST_F(LocalStorageTest, KeymasterProviderWaitsForTheFirstUnlockKey) {
  LWAppLocalStorage store(storePath().string(), std::make_shared<LWAppKeymasterEncryptionKeyProvider>(kIndex));
  // No unlock key has been delivered in this test, so the provider is not ready. The save must
  // fail before it touches the disk, which the missing file confirms.
  EXPECT_FALSE(store.canSave());
  EXPECT_FALSE(store.storeDictionary(sample("early")));
  EXPECT_TRUE(logged("Could not serialize - encryptionKeyProvider not ready"));
  EXPECT_FALSE(pf::Env::current().exists(storePath()));

  // A file from earlier, present before the key arrives, does not open yet.
  ASSERT_TRUE(pf::Env::current().writeFileAtomically(storePath(), pf::Bytes(64, 1)).ok());
  // The 64 bytes are whole blocks but no real ciphertext. The log line shows that the load stopped
  // for want of a key, not because the content was bad.
  EXPECT_FALSE(store.storedDictionary());
  EXPECT_TRUE(logged("Cannot decrypt the cyphertext: encryption key is unavailable"));
}

TEST_F(LocalStorageTest, KeychainProviderKeepsOnlyTheLastSavesKey) {
  auto provider = std::make_shared<LWAppKeychainEncryptionKeyProvider>(kService);
  LWAppLocalStorage store(storePath().string(), provider);
  ASSERT_TRUE(store.storeDictionary(sample("one")));
  auto first = LWKeychain::lw_dataFromKeychainWithService(kService, kHostApp);
  ASSERT_TRUE(store.storeDictionary(sample("two")));
  auto second = LWKeychain::lw_dataFromKeychainWithService(kService, kHostApp);
  ASSERT_TRUE(first && second);
  // The second save made a new key and put it in the same keychain item, replacing the first.
  EXPECT_FALSE(*first == *second);
  EXPECT_EQ("two", markerOf(store.storedDictionary()));

  // The first key no longer opens the file.
  ASSERT_TRUE(
      LWKeychain::lw_storeInKeychainWithService(first->view(), kService, kHostApp, pf::kSecAttrAccessibleAlways));
  // The same provider object is still in use, so this failure also shows that a load takes its key
  // from the keychain and not from a copy remembered at save time.
  EXPECT_FALSE(store.storedDictionary());

  // With the item gone the reason changes from a wrong key to no key, which the log line tells
  // apart.
  LWKeychain::lw_deleteKeychainDataWithService(kService, kHostApp);
  EXPECT_FALSE(store.storedDictionary());
  EXPECT_TRUE(logged("Cannot decrypt the cyphertext: encryption key is unavailable"));
}

TEST_F(LocalStorageTest, CleanupClearsTheKeyAlsoWithoutAFile) {
  auto provider = std::make_shared<LWAppKeychainEncryptionKeyProvider>(kService);
  LWAppLocalStorage store(storePath().string(), provider);
  ASSERT_TRUE(store.storeDictionary(sample("one")));
  // The file goes first, so cleanup finds nothing to delete there and must still go on to remove
  // the key.
  ASSERT_TRUE(pf::Env::current().remove(storePath()).ok());
  store.cleanup();
  EXPECT_FALSE(LWKeychain::lw_dataFromKeychainWithService(kService, kHostApp));
}

TEST_F(LocalStorageTest, EqualityByClassPathAndProviderStrings) {
  auto keychain = [](const char* s) { return std::make_shared<LWAppKeychainEncryptionKeyProvider>(s); };
  // The providers of a and b are separate objects with the same string, so equality has to compare
  // values and not pointers. Then c differs in the provider's string and d in the path.
  LWAppLocalStorage a("/a", keychain("s")), b("/a", keychain("s")), c("/a", keychain("t")), d("/b", keychain("s"));
  // Same path and same string as a, but another provider class, which is enough to make them
  // unequal.
  LWAppLocalStorage e("/a", std::make_shared<LWAppKeymasterEncryptionKeyProvider>("s"));
  EXPECT_TRUE(a.isEqual(b));
  // Equal objects must hash alike. Nothing is asserted about the hashes of unequal ones, since
  // those may collide.
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(a.isEqual(c));
  EXPECT_FALSE(a.isEqual(d));
  EXPECT_FALSE(a.isEqual(e));
  LWAppConfigurationsCacheEncryptionKeyProvider p("i", "s"), q("i", "s"), r("j", "s");
  EXPECT_TRUE(p.isEqual(q));
  EXPECT_FALSE(p.isEqual(r));
}

// A save of a key provider that keeps its key in the keychain, stopped after
// every prefix of its door operations: the next load gives the old or the
// new content, never nothing, and the store keeps working afterwards.
TEST_F(LocalStorageTest, NoCrashPointOfASaveLosesTheStore) {
  LWKeymaster::sharedInstance().receiveFirstUnlockKey(fk());
  struct Case {
    const char* name;
    // A factory rather than a shared provider: each store gets a new one, so nothing held in
    // memory can carry over a crash and hide a loss.
    std::function<std::shared_ptr<LWAppEncryptionKeyProvider>()> make;
  };
  const Case cases[] = {
      {"keychain", [] { return std::make_shared<LWAppKeychainEncryptionKeyProvider>(kService); }},
      {"cache", [] { return std::make_shared<LWAppConfigurationsCacheEncryptionKeyProvider>(kIndex, kService); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int crashes = 0;
    lwtest::forEachCrashPoint(
        [&] {
          LWAppLocalStorage store(storePath().string(), c.make());
          // Earlier crash points leave their own file and key behind. Clearing both first makes
          // each run start from a complete save of "old".
          store.cleanup();
          ASSERT_TRUE(store.storeDictionary(sample("old")));
        },
        [&] {
          // The result is ignored because the save may be cut short. What counts is what the next
          // load finds.
          LWAppLocalStorage store(storePath().string(), c.make());
          (void)store.storeDictionary(sample("new"));
        },
        [&](const lwtest::CrashPoint& point) {
          ++crashes;
          SCOPED_TRACE(point.lastCall);
          // A fresh store and provider, as the next process has them.
          LWAppLocalStorage next(storePath().string(), c.make());
          const std::string marker = markerOf(next.storedDictionary());
          EXPECT_TRUE(marker == "old" || marker == "new") << "step " << point.step << ": " << marker;
          ASSERT_TRUE(next.storeDictionary(sample("after")));
          // Reads back through yet another store and provider, so the answer comes from what was
          // saved and not from the state of next.
          EXPECT_EQ("after", markerOf(LWAppLocalStorage(storePath().string(), c.make()).storedDictionary()));
        });
    // Guards against a hollow pass: if the save offered hardly any crash points, the checks above
    // would have proved little.
    EXPECT_GT(crashes, 3);
  }
}

// Runs as a process of its own. The exit code is its whole report: 0 if the save worked, 1 if not.
LW_APP_MAIN(WriteCacheStore) {
  LWKeymaster::sharedInstance().receiveFirstUnlockKey(fk());
  LWAppLocalStorage store(storePath().string(),
                          std::make_shared<LWAppConfigurationsCacheEncryptionKeyProvider>(kIndex, kService));
  return store.storeDictionary(sample("cached")) ? 0 : 1;
}

LW_APP_MAIN(ReadCacheStoreBeforeCheckIn) {
  // Code 2 means that the precondition broke, because the unlock key was already there. It stays
  // distinct from 1, a load that failed.
  if (LWKeymaster::sharedInstance().haveFirstUnlockKey()) return 2;
  LWAppLocalStorage store(storePath().string(),
                          std::make_shared<LWAppConfigurationsCacheEncryptionKeyProvider>(kIndex, kService));
  return markerOf(store.storedDictionary()) == "cached" ? 0 : 1;
}

// The order matters: the writer has to finish before the reader starts. The device's root
// directory is what the two runs share, so the reader succeeds only with what the writer left
// there.
TEST(LocalStorageProcesses, CacheOpensInTheNextProcessBeforeTheFirstUnlockKey) {
  lwtest::TempDevice device;
  EXPECT_TRUE((device->installApp({kHostApp, {"hostapp"}, {}, true})).ok());
  EXPECT_EQ(0, lwtest::runApp({device.root(), kHostApp, "WriteCacheStore"}));
  EXPECT_EQ(0, lwtest::runApp({device.root(), kHostApp, "ReadCacheStoreBeforeCheckIn"}));
}

}  // namespace
