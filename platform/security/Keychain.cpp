#include "platform/security/Keychain.h"

#include <algorithm>

#include "platform/app/AppProcess.h"
#include "platform/security/KeychainStore.h"
#include "platform/security/detail/UserPresence.h"

namespace pf {
namespace {

using detail::KeychainContents;
using detail::KeychainStore;

bool needsUnlockedDevice(Accessibility a) {
  return a == Accessibility::WhenUnlocked || a == Accessibility::WhenUnlockedThisDeviceOnly ||
         a == Accessibility::WhenPasscodeSetThisDeviceOnly;
}

// The running app process as the keychain sees it.
struct Caller {
  Device& device;
  // The groups it is entitled to, in the OS's order: its keychain access
  // groups, its application identifier, its app groups. Never empty.
  std::vector<std::string> groups;
  // Items of the passcode-only class are gone without a passcode, even while
  // a damaged store keeps them on disk.
  bool passcodeSet = false;

  bool entitled(const std::string& group) const {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
  }
  const std::string& defaultGroup() const { return groups.front(); }
};

std::optional<Caller> currentCaller() {
  AppProcess* app = AppProcess::current();
  if (!app) return std::nullopt;
  Caller caller{app->device(), {}, app->device().passcodeSet()};
  auto entitle = [&](const std::string& group) {
    if (!caller.entitled(group)) caller.groups.push_back(group);
  };
  const std::optional<InstalledApp> installed = app->device().app(app->bundleIdentifier());
  if (installed)
    for (const auto& group : installed->keychainAccessGroups) entitle(group);
  entitle(app->bundleIdentifier());
  if (installed)
    for (const auto& group : installed->appGroups) entitle(group);
  return caller;
}

// errSecMissingEntitlement when a named group is not one of the caller's.
OSStatus checkEntitled(const Caller& caller, const std::optional<std::string>& group) {
  return group && !caller.entitled(*group) ? errSecMissingEntitlement : errSecSuccess;
}

bool matches(const Caller& caller, const KeychainQuery& query, const KeychainItem& item) {
  if (query.accessGroup ? item.accessGroup != *query.accessGroup : !caller.entitled(item.accessGroup)) return false;
  if (query.service && item.service != *query.service) return false;
  if (query.account && item.account != *query.account) return false;
  return caller.passcodeSet || item.accessibility != Accessibility::WhenPasscodeSetThisDeviceOnly;
}

// Whether two items would be one item were they in the same group.
bool sameIdentityInAnyGroup(const KeychainItem& a, const KeychainItem& b) {
  return a.service == b.service && a.account == b.account && a.synchronizable == b.synchronizable;
}

bool sameIdentity(const KeychainItem& a, const KeychainItem& b) {
  return sameIdentityInAnyGroup(a, b) && a.accessGroup == b.accessGroup;
}

// Whether moving the items marked in `moved` into `group` makes two items one.
bool moveCollides(const std::vector<KeychainItem>& items, const std::vector<bool>& moved, const std::string& group) {
  auto groupAfter = [&](std::size_t i) -> const std::string& { return moved[i] ? group : items[i].accessGroup; };
  for (std::size_t i = 0; i < items.size(); ++i)
    for (std::size_t j = i + 1; j < items.size(); ++j)
      if ((moved[i] || moved[j]) && groupAfter(i) == groupAfter(j) && sameIdentityInAnyGroup(items[i], items[j]))
        return true;
  return false;
}

KeychainStore storeOf(Device& device) { return KeychainStore(device.keychainDirectory()); }

// Items of the passcode-only class do not outlive the device passcode.
void dropPasscodeItemsWithoutPasscode(const Caller& caller) {
  if (caller.passcodeSet) return;
  storeOf(caller.device).update([](std::vector<KeychainItem>& items) {
    auto end = std::remove_if(items.begin(), items.end(), [](const KeychainItem& item) {
      return item.accessibility == Accessibility::WhenPasscodeSetThisDeviceOnly;
    });
    if (end == items.end()) return errSecItemNotFound;
    items.erase(end, items.end());
    return errSecSuccess;
  });
}

}  // namespace

const char* accessibilityName(Accessibility accessibility) {
  switch (accessibility) {
    case Accessibility::WhenUnlocked: return "kSecAttrAccessibleWhenUnlocked";
    case Accessibility::AfterFirstUnlock: return "kSecAttrAccessibleAfterFirstUnlock";
    case Accessibility::Always: return "kSecAttrAccessibleAlways";
    case Accessibility::WhenPasscodeSetThisDeviceOnly: return "kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly";
    case Accessibility::WhenUnlockedThisDeviceOnly: return "kSecAttrAccessibleWhenUnlockedThisDeviceOnly";
    case Accessibility::AfterFirstUnlockThisDeviceOnly: return "kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly";
    case Accessibility::AlwaysThisDeviceOnly: return "kSecAttrAccessibleAlwaysThisDeviceOnly";
  }
  return "?";
}

std::optional<AccessControl> secAccessControlCreateWithFlags(Accessibility accessibility, std::uint32_t flags,
                                                             SecurityError* error) {
  auto fail = [&](OSStatus status, const char* reason) -> std::optional<AccessControl> {
    if (error) *error = SecurityError{status, reason};
    return std::nullopt;
  };
  if (AppProcess* app = AppProcess::current()) {
    if (auto injected = Keychain::of(app->device())->takeInjectedFailure(KeychainOperation::CreateAccessControl))
      return fail(*injected, "injected failure");
  }
  if ((flags & ~std::uint32_t(kSecAccessControlUserPresence | kSecAccessControlPrivateKeyUsage)) != 0)
    return fail(errSecParam, "unsupported access control flags");
  return AccessControl{accessibility, flags};
}

OSStatus secItemAdd(const KeychainAddRequest& request) {
  auto caller = currentCaller();
  if (!caller) return errSecNotAvailable;
  Device& device = caller->device;
  if (auto injected = Keychain::of(device)->takeInjectedFailure(KeychainOperation::Add)) return *injected;
  if (OSStatus status = checkEntitled(*caller, request.accessGroup)) return status;

  KeychainItem item;
  item.service = request.service;
  item.account = request.account;
  item.accessGroup = request.accessGroup.value_or(caller->defaultGroup());
  item.accessibility = request.accessControl ? request.accessControl->accessibility : request.accessibility;
  item.userPresence = request.accessControl && request.accessControl->requiresUserPresence();
  item.synchronizable = request.synchronizable;
  item.data.assign(request.data);

  if (item.accessibility == Accessibility::WhenPasscodeSetThisDeviceOnly && !caller->passcodeSet)
    return errSecAuthFailed;
  if (needsUnlockedDevice(item.accessibility) && device.locked()) return errSecInteractionNotAllowed;
  dropPasscodeItemsWithoutPasscode(*caller);

  return storeOf(device).update([&](std::vector<KeychainItem>& items) {
    for (const auto& existing : items)
      if (sameIdentity(existing, item)) return errSecDuplicateItem;
    items.push_back(std::move(item));
    return errSecSuccess;
  });
}

OSStatus secItemCopyMatching(const KeychainQuery& query, KeychainItem* result) {
  auto caller = currentCaller();
  if (!caller) return errSecNotAvailable;
  Device& device = caller->device;
  if (auto injected = Keychain::of(device)->takeInjectedFailure(KeychainOperation::CopyMatching)) return *injected;
  if (OSStatus status = checkEntitled(*caller, query.accessGroup)) return status;
  dropPasscodeItemsWithoutPasscode(*caller);

  KeychainContents contents = storeOf(device).read();
  auto found = std::find_if(contents.items.begin(), contents.items.end(),
                            [&](const KeychainItem& item) { return matches(*caller, query, item); });
  // Not among the readable items: behind the damage, if there is any.
  if (found == contents.items.end()) return contents.damage != errSecSuccess ? contents.damage : errSecItemNotFound;
  if (needsUnlockedDevice(found->accessibility) && device.locked()) return errSecInteractionNotAllowed;
  if (found->userPresence && query.returnData) {
    if (query.authenticationUI == AuthenticationUI::Fail) return errSecInteractionNotAllowed;
    OSStatus status = detail::checkUserPresence(device, query.operationPrompt);
    if (status != errSecSuccess) return status;
  }
  if (result) {
    *result = std::move(*found);
    if (!query.returnData) result->data.clear();
  }
  return errSecSuccess;
}

OSStatus secItemUpdate(const KeychainQuery& query, const KeychainUpdate& update) {
  auto caller = currentCaller();
  if (!caller) return errSecNotAvailable;
  Device& device = caller->device;
  if (auto injected = Keychain::of(device)->takeInjectedFailure(KeychainOperation::Update)) return *injected;
  if (OSStatus status = checkEntitled(*caller, query.accessGroup)) return status;
  if (OSStatus status = checkEntitled(*caller, update.accessGroup)) return status;
  if (update.accessibility == Accessibility::WhenPasscodeSetThisDeviceOnly && !caller->passcodeSet)
    return errSecAuthFailed;
  dropPasscodeItemsWithoutPasscode(*caller);
  const bool locked = device.locked();

  return storeOf(device).update([&](std::vector<KeychainItem>& items) {
    std::vector<bool> matched(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) matched[i] = matches(*caller, query, items[i]);
    if (std::find(matched.begin(), matched.end(), true) == matched.end()) return errSecItemNotFound;
    // Every check comes before the first change: a refused update changes nothing.
    for (std::size_t i = 0; i < items.size(); ++i)
      if (matched[i] && locked &&
          (needsUnlockedDevice(items[i].accessibility) ||
           (update.accessibility && needsUnlockedDevice(*update.accessibility))))
        return errSecInteractionNotAllowed;
    if (update.accessGroup && moveCollides(items, matched, *update.accessGroup)) return errSecDuplicateItem;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!matched[i]) continue;
      if (update.data) items[i].data.assign(*update.data);
      if (update.accessibility) items[i].accessibility = *update.accessibility;
      if (update.accessGroup) items[i].accessGroup = *update.accessGroup;
    }
    return errSecSuccess;
  });
}

OSStatus secItemDelete(const KeychainQuery& query) {
  auto caller = currentCaller();
  if (!caller) return errSecNotAvailable;
  Device& device = caller->device;
  if (auto injected = Keychain::of(device)->takeInjectedFailure(KeychainOperation::Delete)) return *injected;
  if (OSStatus status = checkEntitled(*caller, query.accessGroup)) return status;
  dropPasscodeItemsWithoutPasscode(*caller);

  return storeOf(device).update([&](std::vector<KeychainItem>& items) {
    auto end = std::remove_if(items.begin(), items.end(),
                              [&](const KeychainItem& item) { return matches(*caller, query, item); });
    if (end == items.end()) return errSecItemNotFound;
    items.erase(end, items.end());
    return errSecSuccess;
  });
}

// --- Keychain ----------------------------------------------------------------

std::shared_ptr<Keychain> Keychain::of(Device& device) {
  return device.service<Keychain>("pf.security.keychain",
                                  [](Device& d) { return std::make_shared<Keychain>(d); });
}

Keychain::Keychain(Device& device) : device_(device) {}

std::vector<std::string> Keychain::promptsShown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return prompts_;
}

void Keychain::recordPrompt(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  prompts_.push_back(text);
}

std::vector<KeychainItem> Keychain::allItems() const { return storeOf(device_).read().items; }

std::filesystem::path Keychain::storePath() const { return storeOf(device_).itemsPath(); }

}  // namespace pf
