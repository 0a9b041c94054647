#include "platform/security/Keychain.h"

#include <algorithm>
#include <set>

#include "platform/app/AppProcess.h"
#include "platform/security/KeychainStore.h"
#include "platform/security/UserPresence.h"

namespace pf {
namespace {

using detail::KeychainStore;

bool needsUnlockedDevice(Accessibility a) {
  return a == Accessibility::WhenUnlocked || a == Accessibility::WhenUnlockedThisDeviceOnly ||
         a == Accessibility::WhenPasscodeSetThisDeviceOnly;
}

// What the running app process may see: its default group and its app groups.
struct Caller {
  Device& device;
  std::string defaultGroup;
  std::set<std::string> groups;
};

std::optional<Caller> currentCaller() {
  AppProcess* app = AppProcess::current();
  if (!app) return std::nullopt;
  Caller caller{app->device(), app->bundleIdentifier(), {app->bundleIdentifier()}};
  for (const auto& group : app->appGroups()) caller.groups.insert(group);
  return caller;
}

bool matches(const Caller& caller, const KeychainQuery& query, const KeychainItem& item) {
  if (query.accessGroup ? item.accessGroup != *query.accessGroup : !caller.groups.count(item.accessGroup))
    return false;
  if (query.service && item.service != *query.service) return false;
  if (query.account && item.account != *query.account) return false;
  return true;
}

bool sameIdentity(const KeychainItem& a, const KeychainItem& b) {
  return a.service == b.service && a.account == b.account && a.accessGroup == b.accessGroup &&
         a.synchronizable == b.synchronizable;
}

KeychainStore storeOf(Device& device) { return KeychainStore(device.keychainDirectory()); }

// Items of the passcode-only class do not outlive the device passcode.
void dropPasscodeItemsWithoutPasscode(Device& device) {
  if (device.passcodeSet()) return;
  storeOf(device).update([](std::vector<KeychainItem>& items) {
    auto end = std::remove_if(items.begin(), items.end(), [](const KeychainItem& item) {
      return item.accessibility == Accessibility::WhenPasscodeSetThisDeviceOnly;
    });
    if (end == items.end()) return false;
    items.erase(end, items.end());
    return true;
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

  KeychainItem item;
  item.service = request.service;
  item.account = request.account;
  item.accessGroup = request.accessGroup.value_or(caller->defaultGroup);
  item.accessibility = request.accessControl ? request.accessControl->accessibility : request.accessibility;
  item.userPresence = request.accessControl && request.accessControl->requiresUserPresence();
  item.synchronizable = request.synchronizable;
  item.data = request.data;

  if (item.accessibility == Accessibility::WhenPasscodeSetThisDeviceOnly && !device.passcodeSet())
    return errSecAuthFailed;
  if (needsUnlockedDevice(item.accessibility) && device.locked()) return errSecInteractionNotAllowed;
  dropPasscodeItemsWithoutPasscode(device);

  OSStatus status = errSecSuccess;
  storeOf(device).update([&](std::vector<KeychainItem>& items) {
    for (const auto& existing : items) {
      if (sameIdentity(existing, item)) {
        status = errSecDuplicateItem;
        return false;
      }
    }
    items.push_back(item);
    return true;
  });
  return status;
}

OSStatus secItemCopyMatching(const KeychainQuery& query, KeychainItem* result) {
  auto caller = currentCaller();
  if (!caller) return errSecNotAvailable;
  Device& device = caller->device;
  if (auto injected = Keychain::of(device)->takeInjectedFailure(KeychainOperation::CopyMatching)) return *injected;
  dropPasscodeItemsWithoutPasscode(device);

  std::vector<KeychainItem> items = storeOf(device).read();
  auto found = std::find_if(items.begin(), items.end(),
                            [&](const KeychainItem& item) { return matches(*caller, query, item); });
  if (found == items.end()) return errSecItemNotFound;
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
  if (update.accessibility == Accessibility::WhenPasscodeSetThisDeviceOnly && !device.passcodeSet())
    return errSecAuthFailed;
  dropPasscodeItemsWithoutPasscode(device);
  const bool locked = device.locked();

  OSStatus status = errSecSuccess;
  storeOf(device).update([&](std::vector<KeychainItem>& items) {
    std::vector<KeychainItem> changed = items;
    bool any = false;
    for (auto& item : changed) {
      if (!matches(*caller, query, item)) continue;
      any = true;
      if (locked && (needsUnlockedDevice(item.accessibility) ||
                     (update.accessibility && needsUnlockedDevice(*update.accessibility)))) {
        status = errSecInteractionNotAllowed;
        return false;
      }
      if (update.data) item.data = *update.data;
      if (update.accessibility) item.accessibility = *update.accessibility;
      if (update.accessGroup) item.accessGroup = *update.accessGroup;
    }
    if (!any) {
      status = errSecItemNotFound;
      return false;
    }
    for (std::size_t i = 0; i < changed.size(); ++i)
      for (std::size_t j = i + 1; j < changed.size(); ++j)
        if (sameIdentity(changed[i], changed[j])) {
          status = errSecDuplicateItem;
          return false;
        }
    items = std::move(changed);
    return true;
  });
  return status;
}

OSStatus secItemDelete(const KeychainQuery& query) {
  auto caller = currentCaller();
  if (!caller) return errSecNotAvailable;
  Device& device = caller->device;
  if (auto injected = Keychain::of(device)->takeInjectedFailure(KeychainOperation::Delete)) return *injected;
  dropPasscodeItemsWithoutPasscode(device);

  OSStatus status = errSecSuccess;
  storeOf(device).update([&](std::vector<KeychainItem>& items) {
    auto end = std::remove_if(items.begin(), items.end(),
                              [&](const KeychainItem& item) { return matches(*caller, query, item); });
    if (end == items.end()) {
      status = errSecItemNotFound;
      return false;
    }
    items.erase(end, items.end());
    return true;
  });
  return status;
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

std::vector<KeychainItem> Keychain::allItems() const { return storeOf(device_).read(); }

std::filesystem::path Keychain::storePath() const { return storeOf(device_).itemsPath(); }

}  // namespace pf
