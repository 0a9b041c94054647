#include "keys/keychain/NSData+LWKeychain.h"

#include <vector>

#include "base/LWLog.h"
#include "keys/keychain/detail/LWKeychainOwnGroups.h"
#include "platform/dispatch/Queue.h"

namespace {

// The SDK's items lie in the app's own default group (its first keychain
// access group, else its application identifier), named in every call: an
// app group is shared with other apps, and an item another app put there
// under the SDK's service and this app's account is never the SDK's, to
// read or to write. An update of the app may change its default group: an
// item is looked for in the default group first, then in the app's
// identifier group and its other keychain access groups (never its app
// groups), and what is found there is moved into the default group; a
// delete removes it from every one of them.
struct OwnGroups {
  std::vector<std::string> all = lwkeychain::ownGroups();
  // None without an app process: the keychain then refuses every call.
  std::optional<std::string> home() const { return all.empty() ? std::nullopt : std::optional(all.front()); }
};

pf::KeychainAddRequest addRequest(pf::ByteView data, const std::string& service, const std::string& account,
                                  const std::optional<std::string>& group, pf::Accessibility accessibility) {
  pf::KeychainAddRequest add;
  add.service = service;
  add.account = account;
  add.accessGroup = group;
  add.accessibility = accessibility;
  add.data.assign(data);
  return add;
}

// Copies the item QUERY names in the default group, moving it there first
// from another of the app's own groups when the default group holds none.
pf::OSStatus copyOwnItem(pf::KeychainQuery query, const OwnGroups& groups, pf::KeychainItem* item) {
  pf::OSStatus status = pf::secItemCopyMatching(query, item);
  if (status != pf::errSecItemNotFound || !groups.home()) return status;
  const std::optional<std::string> found =
      lwkeychain::moveOwnItemInto(groups.all, *query.service, *query.account, *groups.home());
  if (!found) return status;
  status = pf::secItemCopyMatching(query, item);
  if (status != pf::errSecItemNotFound) return status;
  query.accessGroup = found;  // the move was refused: where it lies
  return pf::secItemCopyMatching(query, item);
}

}  // namespace

bool LWKeychain::lw_storeInKeychainWithService(pf::ByteView data, const std::string& service,
                                               const std::string& account, pf::Accessibility accessibility) {
  const OwnGroups groups;
  pf::KeychainQuery lookup = lwkeychain::itemQuery(service, account, groups.home());
  pf::KeychainUpdate update;
  if (pf::secItemCopyMatching(lookup, nullptr) != pf::errSecSuccess) {
    const std::optional<std::string> found =
        groups.home() ? lwkeychain::ownGroupHolding(groups.all, service, account, groups.home()) : std::nullopt;
    if (!found)
      return pf::secItemAdd(addRequest(data, service, account, groups.home(), accessibility)) == pf::errSecSuccess;
    // Kept before an update of the app: replaced and moved into the default group.
    lookup.accessGroup = found;
    update.accessGroup = groups.home();
  }
  update.data.emplace(data);
  update.accessibility = accessibility;
  return pf::secItemUpdate(lookup, update) == pf::errSecSuccess;
}

std::optional<pf::SecretBytes> LWKeychain::lw_dataFromKeychainWithService(const std::string& service,
                                                                          const std::string& account) {
  const OwnGroups groups;
  pf::KeychainQuery query = lwkeychain::itemQuery(service, account, groups.home());
  query.returnData = true;
  pf::KeychainItem item;
  if (copyOwnItem(std::move(query), groups, &item) != pf::errSecSuccess) return std::nullopt;
  return std::move(item.data);
}

void LWKeychain::lw_deleteKeychainDataWithService(const std::string& service, const std::string& account) {
  const pf::OSStatus status = lwkeychain::deleteFromGroups(OwnGroups().all, service, account);
  if (status != pf::errSecSuccess)
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Unable to delete item with service %@, account %@ from keychain, result=%d",
                        service, account, status);
}

bool LWKeychain::lw_storeInKeychainWithService(pf::ByteView data, const std::string& service,
                                               const std::string& account, pf::Accessibility accessibility,
                                               bool requiresUserPresenceToAccess) {
  if (!requiresUserPresenceToAccess) return lw_storeInKeychainWithService(data, service, account, accessibility);

  pf::SecurityError error;
  auto accessControl = pf::secAccessControlCreateWithFlags(accessibility, pf::kSecAccessControlUserPresence, &error);
  if (!accessControl) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Failed to create access control object to store data to keychain: %@",
                        error.description());
    return false;
  }
  lw_deleteKeychainDataWithService(service, account);

  pf::KeychainAddRequest add = addRequest(data, service, account, OwnGroups().home(), accessibility);
  add.accessControl = accessControl;
  add.authenticationUI = pf::AuthenticationUI::Fail;
  const pf::OSStatus status = pf::secItemAdd(add);
  if (status != pf::errSecSuccess) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Failed to store data in the keychain.");
    return false;
  }
  return true;
}

void LWKeychain::lw_dataFromKeychainWithService(const std::string& service, const std::string& account,
                                                bool requiresUserPresenceToAccess, const std::string& promptMessage,
                                                DataCompletion completion) {
  if (!requiresUserPresenceToAccess) {
    auto data = lw_dataFromKeychainWithService(service, account);
    if (completion) completion(std::move(data));
    return;
  }
  OwnGroups groups;
  pf::KeychainQuery query = lwkeychain::itemQuery(service, account, groups.home());
  query.returnData = true;
  query.operationPrompt = promptMessage;
  pf::globalQueue(pf::QueuePriority::Default)
      ->async([query = std::move(query), groups = std::move(groups), service, account,
               completion = std::move(completion)] {
        pf::KeychainItem item;
        const pf::OSStatus status = copyOwnItem(query, groups, &item);
        std::optional<pf::SecretBytes> data;
        if (status == pf::errSecSuccess) {
          data = std::move(item.data);
        } else {
          LWLog::lwLogAtLevel(LWLogLevelError,
                              "Unable to retrieve keychain item with service %@, account %@, result=%d", service,
                              account, status);
        }
        if (completion) completion(std::move(data));
      });
}
