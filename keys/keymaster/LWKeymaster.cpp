/*
 * Keeps sealed master keys for the running process and hands out HMAC keys derived from them. Keys
 * come in through unlockWithAppKey and receiveFirstUnlockKey, derive opens one for a single
 * computation, and the app and shared keys leave through lock. Where both mutexes are needed,
 * transition_ is taken first and fields_ inside it, so code that holds fields_ must not start a
 * lock or unlock. The keychain part writes the app and shared keys out as one property list and
 * brings them back through the same unlockWithAppKey.
 */
#include "keys/keymaster/LWKeymaster.h"

#include <vector>

#include "base/LWLog.h"
#include "keys/keymaster/LWKeymasterDelegate.h"
#include "keys/keychain/LWSensitiveData+LWKeychain.h"
#include "keys/keychain/NSData+LWKeychain.h"
#include "keys/Tools/LWCryptoData.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/SecretBytes.h"
#include "platform/runtime/MessageSend.h"

namespace {

constexpr std::size_t kMasterKeyLength = 32;
constexpr const char* kPasscodeExtensionIdentifier = "HarborFernWillowSpruceGateFable";
constexpr const char* kPromptKey = "Authenticate to access secure apps.";

pf::Mutex gInstanceMutex;
std::shared_ptr<LWKeymaster> gInstance PF_GUARDED_BY(gInstanceMutex);

// The account of every key-master item: the main bundle's identifier.
std::string account() {
  // The app process's identifier stands in for a missing bundle or bundle identifier; with
  // neither, the account is empty.
  if (auto bundle = pf::Bundle::mainBundle())
    if (auto identifier = bundle->bundleIdentifier()) return *identifier;
  if (pf::AppProcess* app = pf::AppProcess::current()) return app->bundleIdentifier();
  return {};
}

// A property list that carries the keys keeps them in ordinary buffers,
// which no secret type can own: this cleanses its data values when it goes
// out of scope, exceptions included.
class KeysListCleanser {
 public:
  // Declare it after the list it cleanses: locals are destroyed in reverse order, so the list is
  // still there when the destructor walks it.
  explicit KeysListCleanser(pf::Plist& list) : list_(list) {}
  ~KeysListCleanser() {
    if (auto* dictionary = list_.asDictionary())
      for (auto& entry : *dictionary)
        if (const pf::Bytes* data = entry.second.asData())
          pf::cleanseBytes(const_cast<std::uint8_t*>(data->data()), data->size());
  }
  KeysListCleanser(const KeysListCleanser&) = delete;
  KeysListCleanser& operator=(const KeysListCleanser&) = delete;

 private:
  pf::Plist& list_;
};

}  // namespace

// The caller gets a plain reference that keeps nothing alive: it holds good until the end handler
// empties gInstance. The next call after that makes a new key master, which starts locked.
LWKeymaster& LWKeymaster::sharedInstance() {
  std::shared_ptr<LWKeymaster> instance;
  bool made = false;
  {
    pf::MutexLock lock(gInstanceMutex);
    if (!gInstance) {
      gInstance = std::make_shared<LWKeymaster>();
      made = true;
    }
    instance = gInstance;
  }
  if (made && pf::AppProcess::current()) {
    // Keys never outlive their process; the next app process starts afresh.
    // (Registered outside our lock: the end handlers run under the app
    // process's lock.)
    pf::AppProcess::addEndHandler([] {
      // Declared before the lock, so it is destroyed after it: when this was the last reference,
      // the key master is torn down with gInstanceMutex already free.
      std::shared_ptr<LWKeymaster> ended;
      pf::MutexLock endLock(gInstanceMutex);
      ended.swap(gInstance);
    });
  }
  return *instance;
}

void LWKeymaster::cleanOnFirstLaunch() {
  const std::string bundleIdentifier = account();
  LWKeychain::lw_deleteKeychainDataWithService(kLWKeysUserPresenceService, bundleIdentifier);
  LWKeychain::lw_deleteKeychainDataWithService(kLWHasSSKeysInKeychainService, bundleIdentifier);
}

// --- State ---------------------------------------------------------------------

LWKeymaster::Container LWKeymaster::appKeyContainer() const {
  pf::MutexLock lock(fields_);
  return ak_;
}
LWKeymaster::Container LWKeymaster::sharedKeyContainer() const {
  pf::MutexLock lock(fields_);
  return sk_;
}
LWKeymaster::Container LWKeymaster::firstUnlockKeyContainer() const {
  pf::MutexLock lock(fields_);
  return fk_;
}

bool LWKeymaster::isLocked() const {
  pf::MutexLock lock(fields_);
  return !ak_ && !sk_;
}

bool LWKeymaster::haveFirstUnlockKey() const { return firstUnlockKeyContainer() != nullptr; }

void LWKeymaster::unlockWithAppKey(pf::ByteView appKey, pf::ByteView sharedKey) {
  pf::RecursiveMutexLock transition(transition_);
  // Checked under the transition lock, so of two racing unlocks the second sees the first one's
  // keys and returns without replacing them or sending another notice. New keys need a lock first.
  if (!isLocked()) return;
  Container ak = LWSensitiveDataContainer::containerWithData(appKey);
  Container sk = LWSensitiveDataContainer::containerWithData(sharedKey);
  {
    pf::MutexLock lock(fields_);
    ak_ = std::move(ak);
    sk_ = std::move(sk);
    heldAppKeys_.clear();
  }
  notifyLockedChanged(false);
  LWLog::lwLogAtLevel(LWLogLevelStatus, "Secure services are now available.");
}

void LWKeymaster::receiveFirstUnlockKey(pf::ByteView firstUnlockKey) {
  bool first = false;
  {
    pf::RecursiveMutexLock transition(transition_);
    Container fk = LWSensitiveDataContainer::containerWithData(firstUnlockKey);
    pf::MutexLock lock(fields_);
    // Read before fk_ is replaced: the first key gives true and one notice, while a later key
    // takes its place without a notice.
    first = !fk_;
    fk_ = std::move(fk);
  }
  // Told once the transition lock is released: the engine takes its own lock
  // for this notice, and it locks the key master while holding that lock.
  if (first) notifyFirstUnlocked();
}

// Dropping the keys comes before the callbacks, so observers and the listener already find
// isLocked() true. A second call returns at the check, so neither hears of the same lock twice. A
// derivation already under way on another thread keeps its own container pointer and can still
// finish.
void LWKeymaster::lock() {
  pf::RecursiveMutexLock transition(transition_);
  if (isLocked()) return;
  LWLog::lwLogAtLevel(LWLogLevelStatus, "Secure services are now unavailable.");
  {
    pf::MutexLock lock(fields_);
    ak_.reset();
    sk_.reset();
    heldAppKeys_.clear();
  }
  runLockObservers();
  notifyLockedChanged(true);
}

// --- Derivation ------------------------------------------------------------------

std::shared_ptr<LWSensitiveMutableData> LWKeymaster::derive(const Container& master, pf::ByteView identifier) {
  // A null container is how a locked key master shows here, so callers need not ask isLocked()
  // first, an answer that could be out of date by the time they derive. The result is the 32-byte
  // MAC, never the master key itself.
  if (identifier.empty() || !master) return nullptr;
  std::shared_ptr<LWSensitiveData> key = master->data();
  if (!key || key->empty()) return nullptr;
  auto mac = LWSHA256HMAC(pf::ByteView(key->data(), key->size()), pf::ByteView(identifier.data(), identifier.size()));
  if (!mac) return nullptr;
  return LWSensitiveMutableData::dataWithBytes(mac->data(), mac->size());
}

std::shared_ptr<LWSensitiveMutableData> LWKeymaster::derivedAppKeyWithIdentifier(pf::ByteView identifier) const {
  return derive(appKeyContainer(), identifier);
}

std::shared_ptr<const LWSensitiveData> LWKeymaster::heldAppKeyWithIdentifier(pf::ByteView identifier) const {
  const std::string_view name = identifier.asStringView();
  Container master;
  {
    pf::MutexLock lock(fields_);
    if (!ak_) return nullptr;
    if (auto found = heldAppKeys_.find(name); found != heldAppKeys_.end()) return found->second;
    // This copy keeps the container alive, so its address cannot be reused: the pointer comparison
    // below tells a new unlock from the old one even when the key bytes are equal.
    master = ak_;
  }
  // Derived without fields_ held, so other threads are not kept waiting. Two threads may both miss
  // and derive the same name; their bytes are equal, and emplace keeps the first entry and ignores
  // the second.
  std::shared_ptr<const LWSensitiveData> key = derive(master, identifier);
  if (!key) return nullptr;
  pf::MutexLock lock(fields_);
  // Held only while the master key it came from still is: a lock in the
  // meantime dropped it.
  if (ak_ == master) heldAppKeys_.emplace(std::string(name), key);
  return key;
}

std::shared_ptr<LWSensitiveMutableData> LWKeymaster::derivedSharedKeyWithIdentifier(pf::ByteView identifier) const {
  return derive(sharedKeyContainer(), identifier);
}

std::shared_ptr<LWSensitiveMutableData> LWKeymaster::derivedFirstUnlockKeyWithIdentifier(
    pf::ByteView identifier) const {
  return derive(firstUnlockKeyContainer(), identifier);
}

std::shared_ptr<LWSensitiveMutableData> LWKeymaster::getPasscodeExtensionFK() const {
  return derivedFirstUnlockKeyWithIdentifier(pf::ByteView(std::string_view(kPasscodeExtensionIdentifier)));
}

std::shared_ptr<LWSensitiveData> LWKeymaster::skData() const {
  Container sk = sharedKeyContainer();
  return sk ? sk->data() : nullptr;
}

// --- Keychain copy ---------------------------------------------------------------

void LWKeymaster::storeSecureServicesKeysInKeychain() {
  // Both pointers are copied under one hold of fields_, so they belong to the same unlock, and a
  // lock that comes later cannot leave half a pair.
  Container akContainer, skContainer;
  {
    pf::MutexLock lock(fields_);
    akContainer = ak_;
    skContainer = sk_;
  }
  if (!akContainer && !skContainer) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Keymaster is locked. Failed to store the keys in keychain.");
    return;
  }
  auto ak = akContainer ? akContainer->data() : nullptr;
  auto sk = skContainer ? skContainer->data() : nullptr;
  if (!ak || !sk) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Error storing the keys in the keychain.");
    return;
  }
  std::optional<pf::SecretBytes> serialized;
  {
    pf::Plist keys(pf::PlistDictionary{{"AK", pf::Bytes(ak->view())}, {"SK", pf::Bytes(sk->view())}});
    KeysListCleanser cleanser(keys);
    if (std::optional<pf::Bytes> written = keys.write(pf::PlistFormat::Binary))
      serialized = pf::SecretBytes::takeOver(std::move(*written));
  }
  if (!serialized) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Error storing the keys in the keychain.");
    return;
  }
  const std::string bundleIdentifier = account();
  // The keys go first and the flag only once they are stored, since the flag announces an item to
  // read. If the flag cannot be written, the keys item stays in the keychain and the failure is
  // only logged.
  const bool stored =
      LWKeychain::lw_storeInKeychainWithService(*serialized, kLWKeysUserPresenceService, bundleIdentifier,
                                                pf::kSecAttrAccessibleWhenUnlockedThisDeviceOnly, true);
  if (!stored) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Error storing the keys in the keychain.");
    return;
  }
  const std::uint64_t one = 1;  // in the device's byte order, as the flag has always been written
  if (!LWKeychain::lw_storeInKeychainWithService(pf::ByteView(&one, sizeof one), kLWHasSSKeysInKeychainService,
                                                 bundleIdentifier,
                                                 pf::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly)) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Error storing hasKeys flag in the keychain.");
  }
}

bool LWKeymaster::hasSecureServicesKeysInKeychain() const {
  return LWKeychain::lw_dataFromKeychainWithService(kLWHasSSKeysInKeychainService, account()).has_value();
}

void LWKeymaster::unlockWithSecureServicesKeysFromKeychain(std::function<void(bool)> completion) {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Recovering secure services keys from Keychain.");
  std::string prompt;
  if (auto bundle = pf::Bundle::mainBundle()) prompt = bundle->localizedString(kPromptKey, std::string(), std::nullopt);

  // The key master outlives the read only while its app process runs; hold it.
  std::shared_ptr<LWKeymaster> self;
  {
    pf::MutexLock lock(gInstanceMutex);
    // Stays empty when this is not the shared instance; whoever made such an object must keep it
    // alive until the completion has run, as the callback captures this.
    if (gInstance.get() == this) self = gInstance;
  }
  LWSensitiveDataKeychain::lw_dataFromKeychainWithService(
      kLWKeysUserPresenceService, account(), true, prompt,
      [this, self, completion = std::move(completion)](std::shared_ptr<LWSensitiveData> data) {
        // Turns true only when the list could be read and both entries pass the checks: a 16-byte
        // AK beside a 32-byte SK, for example, refuses the pair, and the key master stays as it
        // was.
        bool recovered = false;
        if (data) {
          if (auto parsed = pf::Plist::read(data->view())) {
            KeysListCleanser cleanser(*parsed);
            const pf::Plist* ak = parsed->find("AK");
            const pf::Plist* sk = parsed->find("SK");
            // Only two keys of the master-key length are taken.
            if (parsed->isDictionary() && ak && sk && ak->isData() && sk->isData() &&
                ak->asData()->size() == kMasterKeyLength && sk->asData()->size() == kMasterKeyLength) {
              auto appKey = LWSensitiveData::dataWithBytes(ak->asData()->view());
              auto sharedKey = LWSensitiveData::dataWithBytes(sk->asData()->view());
              // Changes nothing when the key master is already unlocked: the keys it holds stay,
              // and the completion still hears true.
              unlockWithAppKey(appKey->view(), sharedKey->view());
              recovered = true;
            }
          }
        }
        if (!recovered) LWLog::lwLogAtLevel(LWLogLevelError, "Failed to recover secure services keys from Keychain.");
        if (completion) completion(recovered);
      });
}

void LWKeymaster::removeSecureServicesKeysFromKeychain() {
  // Both items go, even when the flag cannot be read: a keys item without
  // its flag would otherwise stay behind for good.
  const std::string bundleIdentifier = account();
  LWKeychain::lw_deleteKeychainDataWithService(kLWKeysUserPresenceService, bundleIdentifier);
  LWKeychain::lw_deleteKeychainDataWithService(kLWHasSSKeysInKeychainService, bundleIdentifier);
}

// --- Listener --------------------------------------------------------------------

void LWKeymaster::setDelegate(const pf::Id& delegate) {
  pf::MutexLock lock(fields_);
  delegate_ = delegate;
}

// The weak reference becomes a strong one here, so the listener cannot go away in the middle of a
// notice; null once it is gone.
pf::Id LWKeymaster::delegate() const {
  pf::MutexLock lock(fields_);
  return delegate_.lock();
}

namespace {
struct LockObservers {
  pf::Mutex mutex;
  std::vector<std::function<void()>> observers PF_GUARDED_BY(mutex);
};
LockObservers& lockObservers() {
  static LockObservers* observers = new LockObservers;  // also for locks as the process ends
  return *observers;
}
}  // namespace

void LWKeymaster::addLockObserver(std::function<void()> observer) {
  LockObservers& all = lockObservers();
  pf::MutexLock lock(all.mutex);
  all.observers.push_back(std::move(observer));
}

// Works on a copy, so the mutex is free while the observers run and one of them may add another
// without a deadlock; the new one runs from the next lock on.
void LWKeymaster::runLockObservers() {
  std::vector<std::function<void()>> observers;
  {
    LockObservers& all = lockObservers();
    pf::MutexLock lock(all.mutex);
    observers = all.observers;
  }
  for (const auto& observer : observers) observer();
}

void LWKeymaster::notifyLockedChanged(bool locked) const {
  const auto& message = lw::msg::LWKeymasterDelegate::lwkeymasterIsLockedChangedTo;
  pf::Id listener = delegate();
  if (listener && pf::respondsToSelector(listener.get(), message)) message(listener, locked);
}

void LWKeymaster::notifyFirstUnlocked() const {
  const auto& message = lw::msg::LWKeymasterDelegate::firstUnlocked;
  pf::Id listener = delegate();
  if (listener && pf::respondsToSelector(listener.get(), message)) message(listener);
}
