/*
 * Stores, reads, deletes and moves keychain items in a group the caller names, or in the app's own
 * groups when it names none. The store and the move first locate the item through a shared lookup,
 * and the move is built from the delete and the store. A store or read that fails gives false or
 * an empty optional, while a failed delete or move returns nothing, so the keychain's status is
 * found only in the log.
 */
#include "keys/keychain/NSData+LWKeychainAccessGroup.h"

#include <vector>

#include "base/LWLog.h"
#include "keys/keychain/detail/LWKeychainOwnGroups.h"

namespace {

// These names fill the %s that opens each log line, so a line shows which call wrote it.
constexpr const char* kStoreName =
    "-[NSData(LWKeychainAccessGroup) qvlwStoreInKeychainWithService:account:accessibility:accessGroup:]";
constexpr const char* kReadName =
    "+[NSData(LWKeychainAccessGroup) qvlwDataFromKeychainWithService:account:accessGroup:]";
constexpr const char* kDeleteName =
    "+[NSData(LWKeychainAccessGroup) qvlwDeleteKeychainDataWithService:account:accessGroup:]";
constexpr const char* kMoveName =
    "+[NSData(LWKeychainAccessGroup) qvlwUpdateKeyChainItemAccessGroup:accountName:accessGroup:]";

// Names no group, so the caller has to set one to confine the query.
pf::KeychainQuery accountQuery(const std::string& service, const std::string& account) {
  return lwkeychain::itemQuery(service, account, std::nullopt);
}

// The item a call acts on: the one in the named group when that group holds
// one; else (the store and the move, and every call naming no group) the
// first in the app's own groups (its default group, its identifier's group,
// its keychain access groups), never in an app group, where another member
// may have put an item under the same service and account. Answers the
// first lookup's status when none holds it.
pf::OSStatus lookUp(const std::string& service, const std::string& account, const LWKeychainAccessGroup::Group& named,
                    bool returnData, pf::KeychainItem* item) {
  pf::KeychainQuery query = accountQuery(service, account);
  query.returnData = returnData;
  // The first status is the one from the preferred group, so a later group's failure doesn't hide
  // it from the caller.
  std::optional<pf::OSStatus> first;
  auto copy = [&](const std::string& group) {
    query.accessGroup = group;
    const pf::OSStatus status = pf::secItemCopyMatching(query, item);
    if (!first) first = status;
    return status == pf::errSecSuccess;
  };
  if (named && copy(*named)) return pf::errSecSuccess;
  // Skips the named group, which was already tried: with B named and own groups A and B, the order
  // is B, then A. With no group named the comparison is always unequal, so each own group is
  // tried.
  for (const std::string& group : lwkeychain::ownGroups())
    if (group != named && copy(group)) return pf::errSecSuccess;
  if (first) return *first;
  return pf::secItemCopyMatching(query, item);  // no app process: the keychain's own answer
}

}  // namespace

// Works on its own copy of the query, so the caller's stays as it was; an empty group clears one
// set earlier.
pf::KeychainQuery LWKeychainAccessGroup::qvlwAddAccessGroup(const Group& accessGroup, pf::KeychainQuery query) {
  query.accessGroup = accessGroup;
  return query;
}

bool LWKeychainAccessGroup::qvlwStoreInKeychainWithService(pf::ByteView data, const std::string& service,
                                                           const std::string& account, pf::Accessibility accessibility,
                                                           const Group& accessGroup) {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) qvu_storeInKeychainWithService -- Service: %@", kStoreName, service);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) SecItemCopyMatching -- Service: %@", kStoreName, service);
  pf::KeychainItem found;
  // No data is requested, since only the group the item lies in is needed for the update.
  pf::OSStatus status = lookUp(service, account, accessGroup, false, &found);
  // Any failed lookup leads to the add, not just a missing item, and the add's status then
  // replaces the lookup's in the check below.
  if (status != pf::errSecSuccess) {
    pf::KeychainAddRequest add;
    add.service = service;
    add.account = account;
    add.accessGroup = accessGroup;
    add.accessibility = accessibility;
    add.synchronizable = false;
    add.data.assign(data);
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) SecItemAdd -- Service: %@", kStoreName, service);
    status = pf::secItemAdd(add);
  } else {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Keychain item already exists. Updating the item %@.", kStoreName,
                        service);
    pf::KeychainUpdate update;
    update.data.emplace(data);
    update.accessibility = accessibility;
    // The update carries the target group while its query names the group where the item was
    // found. An item found in A and stored with B named is thus rewritten and moved in a single
    // call.
    update.accessGroup = accessGroup;
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) SecItemUpdate -- Service: %@", kStoreName, service);
    status = pf::secItemUpdate(qvlwAddAccessGroup(found.accessGroup, accountQuery(service, account)), update);
  }
  if (status != pf::errSecSuccess) {
    LWLog::lwLogAtLevel(LWLogLevelError,
                        "(%s) Unable to add/update keychain item with service %@, account %@, result=%d", kStoreName,
                        service, account, status);
    return false;
  }
  return true;
}

std::optional<pf::SecretBytes> LWKeychainAccessGroup::qvlwDataFromKeychainWithService(const std::string& service,
                                                                                      const std::string& account,
                                                                                      const Group& accessGroup) {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) qvu_dataFromKeychainWithService -- Service: %@", kReadName, service);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) SecItemCopyMatching -- Service: %@", kReadName, service);
  pf::KeychainItem item;
  pf::OSStatus status;
  // Unlike the store and the move, a read with a named group doesn't fall back to the app's own
  // groups: an item lying elsewhere counts as not found.
  if (accessGroup) {  // the only group looked in
    pf::KeychainQuery query = qvlwAddAccessGroup(accessGroup, accountQuery(service, account));
    query.returnData = true;
    status = pf::secItemCopyMatching(query, &item);
  } else {
    status = lookUp(service, account, std::nullopt, true, &item);
  }
  if (status == pf::errSecSuccess) return std::move(item.data);
  // The three branches differ only in the log text; the caller gets an empty optional from each.
  if (status == pf::errSecInteractionNotAllowed) {
    LWLog::lwLogAtLevel(LWLogLevelError,
                        "(%s) Unable to retrieve keychain item with service %@, account %@, result=%d "
                        "(errSecInteractionNotAllowed)",
                        kReadName, service, account, status);
  } else if (status == pf::errSecItemNotFound) {
    LWLog::lwLogAtLevel(LWLogLevelError,
                        "(%s) Unable to retrieve keychain item with service %@, account %@, result=%d "
                        "(errSecItemNotFound)",
                        kReadName, service, account, status);
  } else {
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Unable to retrieve keychain item with service %@, account %@, result=%d",
                        kReadName, service, account, status);
  }
  return std::nullopt;
}

void LWKeychainAccessGroup::qvlwDeleteKeychainDataWithService(const std::string& service, const std::string& account,
                                                              const Group& accessGroup) {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) qvu_deleteKeychainDataWithService -- Service: %@", kDeleteName, service);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) SecItemDelete -- Service: %@", kDeleteName, service);
  // A named group limits the delete to that group, so copies in other groups stay. Without one,
  // the item goes from each of the app's own groups.
  const pf::OSStatus status = lwkeychain::deleteFromGroups(
      accessGroup ? std::vector<std::string>{*accessGroup} : lwkeychain::ownGroups(), service, account);
  if (status != pf::errSecSuccess)
    LWLog::lwLogAtLevel(LWLogLevelError,
                        "(%s) Unable to delete item with service %@, account %@ from keychain, result=%d", kDeleteName,
                        service, account, status);
}

void LWKeychainAccessGroup::qvlwUpdateKeyChainItemAccessGroup(const std::string& service, const std::string& account,
                                                              const Group& accessGroup) {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) qvu_updateKeyChainItemAccessGroup -- Service: %@", kMoveName, service);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) SecItemCopyMatching -- Service: %@", kMoveName, service);
  pf::KeychainItem item;
  // Asks for the data as well, because the store below needs the bytes again.
  const pf::OSStatus status = lookUp(service, account, accessGroup, true, &item);
  if (status != pf::errSecSuccess) {
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Unable to retrieve keychain item with service %@, result=%d", kMoveName,
                        service, status);
    return;
  }
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Keychain item found. Updating access group. -- Service: %@", kMoveName,
                      service);
  // An item already in the target group is left alone. For one in A with target B, the lookup
  // misses in B and finds A; the delete then touches only B, and the store finds the item in A and
  // updates it into B. With no target the item is always deleted from the own groups and stored
  // again.
  if (!accessGroup || item.accessGroup != *accessGroup) {
    qvlwDeleteKeychainDataWithService(service, account, accessGroup);
    // Passing on the accessibility that was read keeps it unchanged by the move.
    qvlwStoreInKeychainWithService(item.data, service, account, item.accessibility, accessGroup);
  }
}
