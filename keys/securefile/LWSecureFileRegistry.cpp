// The per-descriptor state of the secure-file C interface: the context list
// under its read-write lock, the two key maps, and key loading.

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/LWLog.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/securefile/LWSecureFile.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "keys/securefile/detail/LWSecureFileHeaderCheck.h"
#include "keys/securefile/detail/LWSecureFileOpen.h"
#include "keys/securefile/detail/LWSecureFileSupport.h"
#include "platform/foundation/SecretBytes.h"
#include "platform/runtime/LoadCode.h"
#include "base/LWLog.h"
#include "keys/securefile/LWSecureFile.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "keys/securefile/detail/LWSecureFileHeaderCheck.h"
#include "keys/securefile/detail/LWSecureFileSupport.h"
#include "platform/objects/Data.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/String.h"

namespace {

pthread_rwlock_t gContextLock = PTHREAD_RWLOCK_INITIALIZER;
LWSecureFileContext* gContexts = nullptr;

// The key maps have no lock in the list's design; descriptors opened and
// closed on several threads need one.
pf::Mutex gMapsLock;
std::unordered_map<int, std::string>& groupIds() PF_REQUIRES(gMapsLock) {
  static auto* map = new std::unordered_map<int, std::string>();
  return *map;
}
std::unordered_map<int, pf::Id>& keystores() PF_REQUIRES(gMapsLock) {
  static auto* map = new std::unordered_map<int, pf::Id>();
  return *map;
}

// Key sets derived from the key master, held per descriptor with the driver
// that derived them.
struct HeldKeys {
  const LWSecureFileCryptoDriver* driver = nullptr;
  pf::SecretBytes keys;
};
std::uint64_t gWipes PF_GUARDED_BY(gMapsLock) = 0;  // key sets derived before a wipe are not held
std::unordered_map<int, HeldKeys>& heldKeys() PF_REQUIRES(gMapsLock) {
  static auto* map = new std::unordered_map<int, HeldKeys>();
  return *map;
}

LWSecureFileContext* contextFor(int fd) {
  for (auto* c = gContexts; c; c = c->next)
    if (c->fd == fd) return c;
  return nullptr;
}

void dropContext(LWSecureFileContext* c) {
  *c->previousLink = c->next;
  if (c->next) c->next->previousLink = c->previousLink;
  std::memset(c, 0, sizeof *c);
  std::free(c);
}

// The 32 bytes of one keystore value; null when absent or shorter.
const pf::Data* keyValue(const pf::Dictionary* keystore, const char* name) {
  auto* value = pf::objectAs<pf::Data>(keystore->find(std::string_view(name)).get());
  return value && value->length() >= LW_SF_KEY_LENGTH ? value : nullptr;
}

}  // namespace

extern "C" LWSecureFileContext* LWSecurefileOpenCtxt(int fd) {
  auto* c = static_cast<LWSecureFileContext*>(std::calloc(1, sizeof(LWSecureFileContext)));
  if (!c) return nullptr;
  c->fd = fd;
  pthread_rwlock_wrlock(&gContextLock);
  // A record left by a descriptor closed without LWSecureFileClose must not
  // pass its state to the new descriptor of the same number.
  if (auto* stale = contextFor(fd)) dropContext(stale);
  c->next = gContexts;
  c->previousLink = &gContexts;
  if (gContexts) gContexts->previousLink = &c->next;
  gContexts = c;
  pthread_rwlock_unlock(&gContextLock);
  return c;
}

extern "C" LWSecureFileContext* LWSecurefileLookupCtxt(int fd) {
  pthread_rwlock_rdlock(&gContextLock);
  auto* c = contextFor(fd);
  pthread_rwlock_unlock(&gContextLock);
  return c;
}

extern "C" int LWSecureFileCloseCtxt(int fd) {
  pthread_rwlock_wrlock(&gContextLock);
  auto* c = contextFor(fd);
  if (c) dropContext(c);
  pthread_rwlock_unlock(&gContextLock);
  lwsf::forgetHeader(fd);
  return c ? 0 : -1;
}

extern "C" int LWSFKeyChainSetIndex(int fd, const char* groupId) {
  if (!groupId) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "LWFKeychainSetIndex called with NULL index");
    return -1;
  }
  pf::MutexLock lock(gMapsLock);
  if (!groupIds().emplace(fd, groupId).second) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Cannot set Index for FD. Index already exist.");
    return -1;
  }
  return 0;
}

std::string LWSFKeyChainGetIndex(int fd) {
  pf::MutexLock lock(gMapsLock);
  auto it = groupIds().find(fd);
  return it == groupIds().end() ? std::string() : it->second;
}

extern "C" int LWSFKeyChainUnSetIndex(int fd) {
  pf::MutexLock lock(gMapsLock);
  heldKeys().erase(fd);
  return groupIds().erase(fd) ? 0 : -1;
}

void LWSFWipeHeldKeys() {
  pf::MutexLock lock(gMapsLock);
  heldKeys().clear();
  ++gWipes;
}

// The keys the descriptors hold go when the key master locks.
PF_LOAD_CODE(wipeHeldKeysOnLock) { LWKeymaster::addLockObserver(LWSFWipeHeldKeys); }

int LWSFSetKeychain(int fd, const pf::Id& keystore) {
  if (!keystore) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "LWSFSetKeychain called with NULL keychain");
    return -1;
  }
  pf::MutexLock lock(gMapsLock);
  if (!keystores().emplace(fd, keystore).second) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Cannot set Index for FD. Index already exist.");
    return -1;
  }
  return 0;
}

pf::Id LWSFGetKeychainDictionary(int fd) {
  pf::MutexLock lock(gMapsLock);
  auto it = keystores().find(fd);
  return it == keystores().end() ? pf::Id() : it->second;
}

extern "C" int LWSKeychainUnset(int fd) {
  pf::MutexLock lock(gMapsLock);
  return keystores().erase(fd) ? 0 : -1;
}

namespace {

// The three keys of KEYSTORE into KEYS; -1 when it is no keystore.
int keystoreKeys(const pf::Id& keystore, unsigned char* keys) {
  const auto* dictionary = pf::dictionaryOf(keystore);
  if (!dictionary) return -1;
  const pf::Data* values[3] = {keyValue(dictionary, kLWSFKeystoreHMACKey), keyValue(dictionary, kLWSFKeystoreGCMKey),
                               keyValue(dictionary, kLWSFKeystoreCBCKey)};
  for (const auto* value : values)
    if (!value) return -1;  // a short or missing key is refused, never read past its end
  for (int i = 0; i < 3; ++i) std::memcpy(keys + 32 * i, values[i]->bytes().data(), LW_SF_KEY_LENGTH);
  return 0;
}

// The driver's keys of GROUP_ID (app keys when null) into KEYS.
int driverKeys(const LWSecureFileCryptoDriver* driver, unsigned char* keys, const char* groupId) {
  if (driver->cpGetHMACKey(keys, LW_SF_KEY_LENGTH, groupId) != 0) return -1;
  if (driver->cpGetGCMKey(keys + 32, LW_SF_KEY_LENGTH, groupId) != 0) return -1;
  if (driver->cpGetCBCKey(keys + 64, LW_SF_KEY_LENGTH, groupId) != 0) return -1;
  return 0;
}

}  // namespace

extern "C" int LWSFGetKeychain(unsigned char* keys, int fd) {
  return keystoreKeys(LWSFGetKeychainDictionary(fd), keys);
}

int lwsf::loadKeys(const LWSecureFileCryptoDriver* driver, unsigned char* keys, const char* groupId,
                   const pf::Id& keystore) {
  if (keystore) return keystoreKeys(keystore, keys);
  return driverKeys(driver, keys, groupId && *groupId ? groupId : nullptr);  // as the descriptor's group id reads back
}

extern "C" int LWSFKeyChainLoad(const LWSecureFileCryptoDriver* driver, unsigned char* keys, int fd) {
  if (LWSFGetKeychainDictionary(fd)) return LWSFGetKeychain(keys, fd);
  std::uint64_t wipes = 0;
  {
    pf::MutexLock lock(gMapsLock);
    auto held = heldKeys().find(fd);
    if (held != heldKeys().end() && held->second.driver == driver) {
      std::memcpy(keys, held->second.keys.data(), LW_SF_KEYSET_LENGTH);
      return 0;
    }
    wipes = gWipes;
  }
  const std::string group = LWSFKeyChainGetIndex(fd);
  const char* groupId = group.empty() ? nullptr : group.c_str();
  if (driverKeys(driver, keys, groupId) != 0) return -1;
  lwsf::holdKeys(fd, driver, keys, wipes);
  return 0;
}

std::uint64_t lwsf::keyWipes() {
  pf::MutexLock lock(gMapsLock);
  return gWipes;
}

// Held until the descriptor closes, and only while the key master still
// holds what they were derived from (a lock in between wiped them first).
void lwsf::holdKeys(int fd, const LWSecureFileCryptoDriver* driver, const unsigned char* keys, std::uint64_t wipes) {
  pf::MutexLock lock(gMapsLock);
  if (wipes == gWipes && !LWKeymaster::sharedInstance().isLocked()) {
    HeldKeys& held = heldKeys()[fd];
    held.driver = driver;
    held.keys.assign(pf::ByteView(keys, LW_SF_KEYSET_LENGTH));
  }
}

pf::Id LWSFGetKeys(const LWSecureFileCryptoDriver* driver, int fd) {
  lwsf::KeySet keys;
  if (LWSFKeyChainLoad(driver, keys.bytes, fd) != 0) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Cannot load keychain for file.");
    return nullptr;
  }
  auto value = [&](int i) -> pf::Id { return LWSensitiveData::dataWithBytes(keys.bytes + 32 * i, LW_SF_KEY_LENGTH); };
  return pf::makeDictionary({{pf::makeString(kLWSFKeystoreHMACKey), value(0)},
                             {pf::makeString(kLWSFKeystoreGCMKey), value(1)},
                             {pf::makeString(kLWSFKeystoreCBCKey), value(2)}});
}

extern "C" int LWSecureFileSetCryptoDriver(const LWSecureFileCryptoDriver* driver) {
  if (!driver || !driver->cpGetHMACKey || !driver->cpGetGCMKey || !driver->cpGetCBCKey ||
      !driver->cpGenerateRandomNum || !driver->cpGenerateHMAC || !driver->cpCBCEncrypt || !driver->cpCBCDecrypt ||
      !driver->cpGCMEncrypt || !driver->cpGCMDecrypt)
    return -1;
  __atomic_store_n(&cryptoDriver, driver, __ATOMIC_RELEASE);
  return 0;
}
