#pragma once

// The device keychain: generic-password items identified by service, account
// and access group, each with its accessibility class and, optionally, an
// access control that asks for user presence before its data is returned.
//
// Items live with the device (a database, keychain/keychain.sqlite below the
// device root, mode 0600; KeychainStore.h) so that a restarted app, or
// another OS process on the same device, finds them. The SecItem-like calls act for the running app process:
//
//   pf::KeychainAddRequest add;
//   add.service = "Svc"; add.account = "com.example.app";
//   add.accessibility = pf::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly;
//   add.data = {1, 2, 3};
//   pf::OSStatus status = pf::secItemAdd(add);            // errSecDuplicateItem when it exists
//
//   pf::KeychainQuery query;
//   query.service = "Svc"; query.account = "com.example.app"; query.returnData = true;
//   pf::KeychainItem item;
//   status = pf::secItemCopyMatching(query, &item);       // errSecItemNotFound when missing
//
// Access groups: an app is entitled to its keychain access groups, its
// application identifier (the bundle identifier) and its app groups, in this
// order (InstalledApp). An item added without a group goes to the first of
// them: the first keychain access group, else the bundle identifier. A query
// without a group searches all of them; a query with a group searches that
// group only. Naming a group the app is not entitled to, in an add, a query
// or as the target of an update, answers errSecMissingEntitlement.
//
// Failures of the store: a damaged store (not a database, a corrupt page, a
// row whose checksum fails) answers errSecDecode, the OS's status for bytes
// that were read but are not what they should be; a file that cannot be read
// or written (a full disk, a folder in its place) answers errSecIO, the file
// system's refusal. Intact items stay readable; a query that finds no intact
// match answers the damage, since its item may be the damaged one. Adds,
// updates and deletes on such a store answer the same and never write it:
// rewriting it from what could be read would lose every other item.
//
// Item data and the data of requests and updates are SecretBytes, cleansed
// wherever they go.
//
// Accessibility: "when unlocked" classes are refused with
// errSecInteractionNotAllowed while the device is locked; the passcode-only
// class is refused (errSecAuthFailed) on a device without a passcode, and its
// items vanish once the passcode is removed. The "after first unlock" classes
// count as available: the stand-in device has always been unlocked since it
// booted.
//
// User presence: reading the data of such an item shows the local
// authentication prompt (the device's scripted outcome decides; the prompt
// completes on another thread while the reading thread waits). Cancelled
// prompts answer errSecUserCanceled, failed ones errSecAuthFailed; a query
// whose authentication UI is set to fail answers errSecInteractionNotAllowed
// without a prompt. Attribute-only queries, updates and deletes never prompt.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/device/Device.h"
#include "platform/foundation/SecretBytes.h"
#include "platform/security/InjectedFailures.h"
#include "platform/security/SecStatus.h"

namespace pf {
namespace detail {
class KeychainStore;
}

// The accessibility classes (kSecAttrAccessible...).
enum class Accessibility : std::uint8_t {
  WhenUnlocked = 1,
  AfterFirstUnlock,
  Always,
  WhenPasscodeSetThisDeviceOnly,
  WhenUnlockedThisDeviceOnly,
  AfterFirstUnlockThisDeviceOnly,
  AlwaysThisDeviceOnly,
};

inline constexpr Accessibility kSecAttrAccessibleWhenUnlocked = Accessibility::WhenUnlocked;
inline constexpr Accessibility kSecAttrAccessibleAfterFirstUnlock = Accessibility::AfterFirstUnlock;
inline constexpr Accessibility kSecAttrAccessibleAlways = Accessibility::Always;
inline constexpr Accessibility kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly =
    Accessibility::WhenPasscodeSetThisDeviceOnly;
inline constexpr Accessibility kSecAttrAccessibleWhenUnlockedThisDeviceOnly = Accessibility::WhenUnlockedThisDeviceOnly;
inline constexpr Accessibility kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly =
    Accessibility::AfterFirstUnlockThisDeviceOnly;
inline constexpr Accessibility kSecAttrAccessibleAlwaysThisDeviceOnly = Accessibility::AlwaysThisDeviceOnly;

// The OS's constant name of a class ("kSecAttrAccessibleAlways").
PF_EXPORT const char* accessibilityName(Accessibility accessibility);

// Flags of an access control (SecAccessControlCreateFlags).
enum AccessControlFlags : std::uint32_t {
  kSecAccessControlUserPresence = 1u << 0,
  kSecAccessControlPrivateKeyUsage = 1u << 30,
};

// An access-control object: an accessibility class with flags.
struct PF_EXPORT AccessControl {
  Accessibility accessibility = Accessibility::WhenUnlocked;
  std::uint32_t flags = 0;
  bool requiresUserPresence() const { return (flags & kSecAccessControlUserPresence) != 0; }
};

// SecAccessControlCreateWithFlags: refuses unknown flags (errSecParam) and
// answers an injected failure (KeychainOperation::CreateAccessControl).
PF_EXPORT std::optional<AccessControl> secAccessControlCreateWithFlags(Accessibility accessibility, std::uint32_t flags,
                                                                       SecurityError* error = nullptr);

// kSecUseAuthenticationUI.
enum class AuthenticationUI { Allow, Fail };

// The attributes and data of one generic-password item.
struct PF_EXPORT KeychainItem {
  std::string service;
  std::string account;
  std::string accessGroup;
  Accessibility accessibility = Accessibility::WhenUnlocked;
  bool userPresence = false;  // protected by an access control with user presence
  bool synchronizable = false;
  SecretBytes data;  // filled only when the query asked for data
};

struct PF_EXPORT KeychainAddRequest {
  std::string service;
  std::string account;
  std::optional<std::string> accessGroup;  // none: the app's first entitled group
  Accessibility accessibility = Accessibility::WhenUnlocked;
  std::optional<AccessControl> accessControl;  // when set, its class replaces `accessibility`
  bool synchronizable = false;
  AuthenticationUI authenticationUI = AuthenticationUI::Allow;
  SecretBytes data;
};

// The item classes (kSecClass values). Only generic passwords are kept: a
// query of another class matches nothing.
inline constexpr const char* kSecClassGenericPassword = "genp";
inline constexpr const char* kSecClassInternetPassword = "inet";
inline constexpr const char* kSecClassCertificate = "cert";
inline constexpr const char* kSecClassKey = "keys";
inline constexpr const char* kSecClassIdentity = "idnt";

// What a copy, update or delete matches; unset attributes match anything.
struct PF_EXPORT KeychainQuery {
  std::optional<std::string> itemClass;  // kSecClass; unset: generic passwords
  std::optional<std::string> service;
  std::optional<std::string> account;
  std::optional<std::string> accessGroup;
  bool returnData = false;      // copy only: also answer the item's data
  std::string operationPrompt;  // copy only: text of the user-presence prompt
  AuthenticationUI authenticationUI = AuthenticationUI::Allow;
};

// New values for the matched items; unset attributes stay.
struct PF_EXPORT KeychainUpdate {
  std::optional<SecretBytes> data;
  std::optional<Accessibility> accessibility;
  std::optional<std::string> accessGroup;  // moves the items into that group
};

// SecItemAdd, SecItemCopyMatching (the first match; `result` may be null),
// SecItemUpdate (every match) and SecItemDelete (every match) for the running
// app process. errSecNotAvailable when no app process runs.
PF_EXPORT OSStatus secItemAdd(const KeychainAddRequest& request);
PF_EXPORT OSStatus secItemCopyMatching(const KeychainQuery& query, KeychainItem* result);
PF_EXPORT OSStatus secItemUpdate(const KeychainQuery& query, const KeychainUpdate& update);
PF_EXPORT OSStatus secItemDelete(const KeychainQuery& query);

enum class KeychainOperation { Add, CopyMatching, Update, Delete, CreateAccessControl };

// The keychain of one device as this OS process sees it: the test controls
// (failure injection, prompt record) and a look at every stored item.
class PF_EXPORT Keychain {
 public:
  static std::shared_ptr<Keychain> of(Device& device);

  explicit Keychain(Device& device);
  ~Keychain();
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;

  // The next call of `operation` in this OS process answers `status` without
  // doing anything (one-shot; a second injection for the same operation
  // replaces the first).
  void failNext(KeychainOperation operation, OSStatus status) { injected_.failNext(operation, status); }
  // The injected status for `operation`, taken (cleared) by this call.
  std::optional<OSStatus> takeInjectedFailure(KeychainOperation operation) { return injected_.take(operation); }

  // Prompts shown for user-presence reads, oldest first.
  std::vector<std::string> promptsShown() const;
  void recordPrompt(const std::string& text);

  // Every item on the device, all groups, as far as the store can be read
  // (test inspection).
  std::vector<KeychainItem> allItems() const;
  // Where the items are kept.
  std::filesystem::path storePath() const;
  detail::KeychainStore& store() const { return *store_; }

  Device& device() const { return device_; }

 private:
  Device& device_;
  mutable Mutex mutex_;
  InjectedFailures<KeychainOperation> injected_;  // locks itself
  std::vector<std::string> prompts_ PF_GUARDED_BY(mutex_);
  const std::unique_ptr<detail::KeychainStore> store_;  // locks itself
};

}  // namespace pf
