#pragma once

// The holder of the three master keys the client app gives at check-in: the
// app key (AK), the shared key (SK) and the first-unlock key (FK), 32 bytes
// each, every one sealed in a LWSensitiveDataContainer. Every key that
// protects data at rest is HMAC-SHA256 of one of them over an identifier,
// derived on demand; only the keys asked for on every call (the secure
// pasteboard key) are held, in sensitive data, until the key master locks.
//
// Locked: neither AK nor SK held (they are set and dropped together). FK,
// once received, stays until the process ends.
//
// Threads: the three keys are guarded, so any thread may derive while
// another locks or unlocks (the keychain unlock arrives on a global queue).
// Lock and unlock are serialized with their notice to the listener, so the
// listener sees the changes in the order they happened.
//
// The listener (the engine) is a weak reference to an object that conforms
// to LWKeymasterDelegate (see LWKeymasterDelegate.h). Keys held above the key
// master (the secure files' open descriptors) are dropped by lock observers,
// which the key master runs without knowing whose they are.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/LWExport.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "keys/keymaster/LWSensitiveDataContainer.h"
#include "platform/foundation/Bytes.h"
#include "platform/runtime/Object.h"
#include "platform/base/ThreadAnnotations.h"

// Keychain items of the key master (account: the main bundle identifier).
inline constexpr const char* kLWKeysUserPresenceService = "KeysUserPresenceService";
inline constexpr const char* kLWHasSSKeysInKeychainService = "hasSSKeysInKeychainService";

class LW_EXPORT LWKeymaster {
 public:
  // The one key master of the running app process (each app process starts
  // with a fresh one).
  static LWKeymaster& sharedInstance();
  // Deletes both keychain items, unconditionally (the app's first launch).
  static void cleanOnFirstLaunch();

  bool isLocked() const;
  bool haveFirstUnlockKey() const;

  // Only while locked: seals AK and SK, tells the listener NO, logs Status.
  void unlockWithAppKey(pf::ByteView appKey, pf::ByteView sharedKey);
  // Seals FK, replacing any; the first one tells the listener firstUnlocked.
  void receiveFirstUnlockKey(pf::ByteView firstUnlockKey);
  // Only while unlocked: logs Status, drops AK and SK, tells the listener YES.
  void lock();

  // HMAC-SHA256 of the master key over IDENTIFIER; null when the identifier
  // is empty or the master key is absent or cannot be opened.
  std::shared_ptr<LWSensitiveMutableData> derivedAppKeyWithIdentifier(pf::ByteView identifier) const;
  std::shared_ptr<LWSensitiveMutableData> derivedSharedKeyWithIdentifier(pf::ByteView identifier) const;
  std::shared_ptr<LWSensitiveMutableData> derivedFirstUnlockKeyWithIdentifier(pf::ByteView identifier) const;
  // The app key over IDENTIFIER as derivedAppKeyWithIdentifier answers it,
  // derived once and held until the key master locks; read only, as every
  // caller shares it.
  std::shared_ptr<const LWSensitiveData> heldAppKeyWithIdentifier(pf::ByteView identifier) const;
  // The FK-derived key handed to the passcode extension.
  std::shared_ptr<LWSensitiveMutableData> getPasscodeExtensionFK() const;
  // The raw shared key (for the wrapped keystore); null while locked.
  std::shared_ptr<LWSensitiveData> skData() const;

  // Parks AK and SK in the keychain behind user presence, with a flag item.
  void storeSecureServicesKeysInKeychain();
  // Whether the flag item can be read.
  bool hasSecureServicesKeysInKeychain() const;
  // Reads the parked keys after a user-presence prompt and unlocks; the
  // completion runs on a global queue with whether the keys were recovered.
  void unlockWithSecureServicesKeysFromKeychain(std::function<void(bool success)> completion);
  // Deletes the keys item and the flag item.
  void removeSecureServicesKeysFromKeychain();

  // The listener, held weakly.
  void setDelegate(const pf::Id& delegate);
  pf::Id delegate() const;

  // Runs OBSERVER on every later lock of a key master, after the keys are
  // dropped and before the listener hears of it; it must not lock or unlock.
  // Observers stay for the life of the process.
  static void addLockObserver(std::function<void()> observer);

  LWKeymaster() = default;  // initPrivate; use sharedInstance()
  LWKeymaster(const LWKeymaster&) = delete;
  LWKeymaster& operator=(const LWKeymaster&) = delete;

 private:
  using Container = std::shared_ptr<LWSensitiveDataContainer>;
  static std::shared_ptr<LWSensitiveMutableData> derive(const Container& master, pf::ByteView identifier);
  Container appKeyContainer() const;
  Container sharedKeyContainer() const;
  Container firstUnlockKeyContainer() const;
  void notifyLockedChanged(bool locked) const;
  void notifyFirstUnlocked() const;
  static void runLockObservers();

  // Serializes lock, unlock and the first-unlock key, and the lock and unlock
  // notices (recursive: a listener may ask the key master again from its
  // notice). The first-unlock notice comes after it is released.
  pf::RecursiveMutex transition_;
  // Guards the fields below; held only to read or replace them.
  mutable pf::Mutex fields_;
  Container ak_ PF_GUARDED_BY(fields_);
  Container sk_ PF_GUARDED_BY(fields_);
  Container fk_ PF_GUARDED_BY(fields_);
  // Held app keys by identifier, derived from ak_ (dropped with it).
  mutable std::map<std::string, std::shared_ptr<const LWSensitiveData>, std::less<>> heldAppKeys_
      PF_GUARDED_BY(fields_);
  pf::WeakId delegate_ PF_GUARDED_BY(fields_);
};
