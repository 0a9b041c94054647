/*
 * Implements the keychain calls that add, find, update and delete generic passwords for the
 * running app, over a store kept per device. Each of them works out the caller's access groups and
 * passcode state, lets an armed test failure answer first, checks the entitlement, and then works
 * on the store's table inside a read or change callback. Rules about the device lock, the passcode
 * and user presence are applied here, around or inside those callbacks. Keychain itself is the
 * per-device service that holds the store and the recorded prompts.
 */
#include "platform/security/Keychain.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "platform/app/AppProcess.h"
#include "platform/security/KeychainStore.h"
#include "platform/security/detail/UserPresence.h"

namespace pf {
namespace {

// Only generic passwords are kept; a query of another class finds nothing.
bool holdsItemsOfClass(const KeychainQuery& query) {
  return !query.itemClass || *query.itemClass == kSecClassGenericPassword;
}

using detail::KeychainRow;
using detail::KeychainSelection;
using detail::KeychainStore;
using detail::KeychainTable;

// The AfterFirstUnlock and Always classes are not listed, so items of those classes can be read
// while the device is locked.
bool needsUnlockedDevice(Accessibility a) {
  return a == Accessibility::WhenUnlocked || a == Accessibility::WhenUnlockedThisDeviceOnly ||
         a == Accessibility::WhenPasscodeSetThisDeviceOnly;
}

// The running app process as the keychain sees it.
struct Caller {
  Device& device;
  // The groups it is entitled to, in the OS's order: its keychain access
  // groups, its application identifier, its app groups (none that is named
  // like an app's identifier). Never empty.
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
  // The passcode state is read once, so that one operation judges all its steps by the same
  // answer.
  Caller caller{app->device(), {}, app->device().passcodeSet()};
  auto entitle = [&](const std::string& group) {
    if (!caller.entitled(group)) caller.groups.push_back(group);
  };
  const std::vector<InstalledApp> apps = app->device().apps();
  const auto installed = std::find_if(
      apps.begin(), apps.end(), [&](const InstalledApp& a) { return a.bundleIdentifier == app->bundleIdentifier(); });
  if (installed != apps.end())
    for (const auto& group : installed->keychainAccessGroups) entitle(group);
  // Added even when the app is not in the installed list, which is what keeps groups non-empty and
  // defaultGroup valid.
  entitle(app->bundleIdentifier());
  // An app group never stands for an app's identifier: the device refuses
  // such a group, and one recorded before that holds no keychain group.
  auto identifiesAnApp = [&](const std::string& group) {
    return std::any_of(apps.begin(), apps.end(), [&](const InstalledApp& a) { return a.identifiedBy(group); });
  };
  if (installed != apps.end())
    for (const auto& group : installed->appGroups)
      if (!identifiesAnApp(group)) entitle(group);
  return caller;
}

// errSecMissingEntitlement when a named group is not one of the caller's.
OSStatus checkEntitled(const Caller& caller, const std::optional<std::string>& group) {
  // Naming no group passes: selectionFor then searches the caller's own groups, and secItemAdd
  // uses the default one.
  return group && !caller.entitled(*group) ? errSecMissingEntitlement : errSecSuccess;
}

// The rows a query names for this caller: its group, or all of the caller's;
// never the passcode-only class on a device without a passcode.
KeychainSelection selectionFor(const Caller& caller, const KeychainQuery& query) {
  KeychainSelection selection;
  selection.service = query.service;
  selection.account = query.account;
  selection.groups = query.accessGroup ? std::vector<std::string>{*query.accessGroup} : caller.groups;
  selection.withoutPasscodeOnlyClass = !caller.passcodeSet;
  return selection;
}

// Whether moving `moved` into `group` makes two items one.
OSStatus moveCollides(KeychainTable& table, const std::vector<KeychainRow>& moved, const std::string& group,
                      bool& collides) {
  using Identity = std::tuple<std::string, std::string, bool>;
  // Rows being moved are no obstacle to themselves: one already in the target group is found by
  // the select below and skipped by its id.
  std::set<std::int64_t> movedIds;
  std::set<Identity> identities;
  collides = false;
  for (const auto& row : moved) {
    movedIds.insert(row.id);
    // The group is left out of the identity because all rows end up in the same one. For example,
    // two items with service mail and account ann, both not synchronizable, in groups A and B
    // collide when both move to A.
    if (!identities.insert({row.item.service, row.item.account, row.item.synchronizable}).second) collides = true;
  }
  for (const auto& row : moved) {
    if (collides) break;
    KeychainSelection there;
    there.service = row.item.service;
    there.account = row.item.account;
    there.groups = {group};
    std::vector<KeychainRow> found;
    // The selection does not tell synchronizable items apart, so the loop below compares that
    // flag: a local and a synchronizable item with the same service and account can share a group.
    if (OSStatus status = table.select(there, 0, found)) return status;
    for (const auto& other : found)
      if (!movedIds.count(other.id) && other.item.synchronizable == row.item.synchronizable) collides = true;
  }
  return errSecSuccess;
}

detail::KeychainStore& storeOf(Device& device) { return Keychain::of(device)->store(); }

// Items of the passcode-only class do not outlive the device passcode.
void dropPasscodeItemsWithoutPasscode(const Caller& caller, KeychainTable& table) {
  // For use inside a change callback, before rows are selected or inserted, so that the operation
  // no longer meets these items.
  if (!caller.passcodeSet) table.removeClass(Accessibility::WhenPasscodeSetThisDeviceOnly);
}

}  // namespace

const char* accessibilityName(Accessibility accessibility) {
  // There is no default case, so a compiler can warn when a new enumerator lacks a name; the "?"
  // below is reached only by a value outside the enumeration.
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
  // Masks off the two supported flags; a single other bit left over refuses the whole request.
  // Both supported flags together, or 0, pass.
  if ((flags & ~std::uint32_t(kSecAccessControlUserPresence | kSecAccessControlPrivateKeyUsage)) != 0)
    return fail(errSecParam, "unsupported access control flags");
  return AccessControl{accessibility, flags};
}

OSStatus secItemAdd(const KeychainAddRequest& request) {
  auto caller = currentCaller();
  if (!caller) return errSecNotAvailable;
  Device& device = caller->device;
  // Comes before the entitlement check, so an armed failure is answered even when the request
  // names a foreign group.
  if (auto injected = Keychain::of(device)->takeInjectedFailure(KeychainOperation::Add)) return *injected;
  if (OSStatus status = checkEntitled(*caller, request.accessGroup)) return status;

  KeychainItem item;
  item.service = request.service;
  item.account = request.account;
  // With keychain access groups {shared} and bundle identifier app, the default is shared; an app
  // without keychain access groups gets app.
  item.accessGroup = request.accessGroup.value_or(caller->defaultGroup());
  item.accessibility = request.accessControl ? request.accessControl->accessibility : request.accessibility;
  item.userPresence = request.accessControl && request.accessControl->requiresUserPresence();
  item.synchronizable = request.synchronizable;
  item.data.assign(request.data);

  // Tested before the lock, so a device without a passcode answers errSecAuthFailed whether or not
  // it is locked.
  if (item.accessibility == Accessibility::WhenPasscodeSetThisDeviceOnly && !caller->passcodeSet)
    return errSecAuthFailed;
  if (needsUnlockedDevice(item.accessibility) && device.locked()) return errSecInteractionNotAllowed;

  return storeOf(device).change([&](KeychainTable& table) {
    dropPasscodeItemsWithoutPasscode(*caller, table);
    return table.insert(item);
  });
}

OSStatus secItemCopyMatching(const KeychainQuery& query, KeychainItem* result) {
  // Answered before the caller is looked up, so such a query uses up no armed failure.
  if (!holdsItemsOfClass(query)) return errSecItemNotFound;
  auto caller = currentCaller();
  if (!caller) return errSecNotAvailable;
  Device& device = caller->device;
  if (auto injected = Keychain::of(device)->takeInjectedFailure(KeychainOperation::CopyMatching)) return *injected;
  if (OSStatus status = checkEntitled(*caller, query.accessGroup)) return status;

  KeychainStore& store = storeOf(device);
  std::optional<KeychainItem> found;
  bool passcodeItemsLeft = false;
  const OSStatus read = store.read([&](KeychainTable& table) {
    std::vector<KeychainRow> rows;
    if (OSStatus status = table.select(selectionFor(*caller, query), 1, rows)) return status;
    // The read callback only notes leftover passcode-only items; they are removed in a separate
    // change after the read.
    if (!caller->passcodeSet) passcodeItemsLeft = table.holdsClass(Accessibility::WhenPasscodeSetThisDeviceOnly);
    // An empty result may mean that the wanted row is unreadable, so the table's damage status is
    // returned: errSecDecode is passed on as such, success becomes errSecItemNotFound.
    if (rows.empty()) return table.damage();
    found = std::move(rows.front().item);
    return errSecSuccess;
  });
  // The result of this cleanup is ignored, since the selection already left these items out of the
  // answer.
  if (passcodeItemsLeft)
    store.change([&](KeychainTable& table) { return table.removeClass(Accessibility::WhenPasscodeSetThisDeviceOnly); });
  if (read != errSecSuccess && read != errSecDecode) return read;
  // No intact match: it may be the damaged item, if there is one.
  if (!found) return read == errSecDecode ? errSecDecode : errSecItemNotFound;
  // Checked after the search, so a locked device still answers errSecItemNotFound when nothing
  // matches.
  if (needsUnlockedDevice(found->accessibility) && device.locked()) return errSecInteractionNotAllowed;
  // Only a request for the data asks for the user; attributes alone are returned without a prompt.
  // The check runs outside the store callbacks, so no read is open while a prompt waits.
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
  if (!holdsItemsOfClass(query)) return errSecItemNotFound;
  auto caller = currentCaller();
  if (!caller) return errSecNotAvailable;
  Device& device = caller->device;
  if (auto injected = Keychain::of(device)->takeInjectedFailure(KeychainOperation::Update)) return *injected;
  if (OSStatus status = checkEntitled(*caller, query.accessGroup)) return status;
  if (OSStatus status = checkEntitled(*caller, update.accessGroup)) return status;
  if (update.accessibility == Accessibility::WhenPasscodeSetThisDeviceOnly && !caller->passcodeSet)
    return errSecAuthFailed;
  // Taken once for all rows. A single matching row that needs an unlocked device refuses the whole
  // update.
  const bool locked = device.locked();

  return storeOf(device).change([&](KeychainTable& table) {
    dropPasscodeItemsWithoutPasscode(*caller, table);
    std::vector<KeychainRow> rows;
    if (OSStatus status = table.select(selectionFor(*caller, query), 0, rows)) return status;
    if (rows.empty()) return errSecItemNotFound;
    // Every check comes before the first change: a refused update changes nothing.
    for (const auto& row : rows)
      if (locked && (needsUnlockedDevice(row.item.accessibility) ||
                     (update.accessibility && needsUnlockedDevice(*update.accessibility))))
        return errSecInteractionNotAllowed;
    if (update.accessGroup) {
      bool collides = false;
      if (OSStatus status = moveCollides(table, rows, *update.accessGroup, collides)) return status;
      if (collides) return errSecDuplicateItem;
    }
    for (auto& row : rows) {
      // Fields missing from the update keep the row's value, and the row goes back under the same
      // id.
      if (update.data) row.item.data.assign(*update.data);
      if (update.accessibility) row.item.accessibility = *update.accessibility;
      if (update.accessGroup) row.item.accessGroup = *update.accessGroup;
      if (OSStatus status = table.replace(row)) return status;
    }
    return errSecSuccess;
  });
}

OSStatus secItemDelete(const KeychainQuery& query) {
  if (!holdsItemsOfClass(query)) return errSecItemNotFound;
  auto caller = currentCaller();
  if (!caller) return errSecNotAvailable;
  Device& device = caller->device;
  if (auto injected = Keychain::of(device)->takeInjectedFailure(KeychainOperation::Delete)) return *injected;
  if (OSStatus status = checkEntitled(*caller, query.accessGroup)) return status;

  // Unlike an update, a deletion does not look at the lock: an item that needs an unlocked device
  // can be removed while it is locked.
  return storeOf(device).change([&](KeychainTable& table) {
    dropPasscodeItemsWithoutPasscode(*caller, table);
    std::vector<KeychainRow> rows;
    if (OSStatus status = table.select(selectionFor(*caller, query), 0, rows)) return status;
    if (rows.empty()) return errSecItemNotFound;
    for (const auto& row : rows)
      if (OSStatus status = table.remove(row.id)) return status;
    return errSecSuccess;
  });
}


// --- Keychain ----------------------------------------------------------------

std::shared_ptr<Keychain> Keychain::of(Device& device) {
  return device.service<Keychain>("pf.security.keychain", [](Device& d) { return std::make_shared<Keychain>(d); });
}

Keychain::Keychain(Device& device)
    : device_(device), store_(std::make_unique<KeychainStore>(device.keychainDirectory())) {}

Keychain::~Keychain() = default;

std::vector<std::string> Keychain::promptsShown() const {
  MutexLock lock(mutex_);
  return prompts_;
}

void Keychain::recordPrompt(const std::string& text) {
  MutexLock lock(mutex_);
  prompts_.push_back(text);
}

// Goes straight to the store: none of the caller, entitlement, passcode or lock rules of the calls
// above is applied here.
std::vector<KeychainItem> Keychain::allItems() const { return store_->all().items; }

std::filesystem::path Keychain::storePath() const { return store_->databasePath(); }

}  // namespace pf
