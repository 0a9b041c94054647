#include "keys/keychain/NSData+LWKeychainAccessGroup.h"

#include "base/LWLog.h"

namespace {

constexpr const char* kStoreName =
    "-[NSData(LWKeychainAccessGroup) qvlwStoreInKeychainWithService:account:accessibility:accessGroup:]";
constexpr const char* kReadName =
    "+[NSData(LWKeychainAccessGroup) qvlwDataFromKeychainWithService:account:accessGroup:]";
constexpr const char* kDeleteName =
    "+[NSData(LWKeychainAccessGroup) qvlwDeleteKeychainDataWithService:account:accessGroup:]";
constexpr const char* kMoveName =
    "+[NSData(LWKeychainAccessGroup) qvlwUpdateKeyChainItemAccessGroup:accountName:accessGroup:]";

pf::KeychainQuery accountQuery(const std::string& service, const std::string& account) {
  pf::KeychainQuery query;
  query.service = service;
  query.account = account;
  return query;
}

}  // namespace

pf::KeychainQuery LWKeychainAccessGroup::qvlwAddAccessGroup(const Group& accessGroup, pf::KeychainQuery query) {
  query.accessGroup = accessGroup;
  return query;
}

bool LWKeychainAccessGroup::qvlwStoreInKeychainWithService(pf::ByteView data, const std::string& service,
                                                           const std::string& account, pf::Accessibility accessibility,
                                                           const Group& accessGroup) {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) qvu_storeInKeychainWithService -- Service: %@", kStoreName, service);
  const pf::KeychainQuery lookup = accountQuery(service, account);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) SecItemCopyMatching -- Service: %@", kStoreName, service);
  pf::OSStatus status = pf::secItemCopyMatching(lookup, nullptr);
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
    update.accessGroup = accessGroup;
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) SecItemUpdate -- Service: %@", kStoreName, service);
    status = pf::secItemUpdate(lookup, update);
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
  pf::KeychainQuery query = qvlwAddAccessGroup(accessGroup, accountQuery(service, account));
  query.returnData = true;
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) SecItemCopyMatching -- Service: %@", kReadName, service);
  pf::KeychainItem item;
  const pf::OSStatus status = pf::secItemCopyMatching(query, &item);
  if (status == pf::errSecSuccess) return std::move(item.data);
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
  const pf::KeychainQuery query = qvlwAddAccessGroup(accessGroup, accountQuery(service, account));
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) SecItemDelete -- Service: %@", kDeleteName, service);
  const pf::OSStatus status = pf::secItemDelete(query);
  if (status != pf::errSecSuccess)
    LWLog::lwLogAtLevel(LWLogLevelError,
                        "(%s) Unable to delete item with service %@, account %@ from keychain, result=%d", kDeleteName,
                        service, account, status);
}

void LWKeychainAccessGroup::qvlwUpdateKeyChainItemAccessGroup(const std::string& service, const std::string& account,
                                                              const Group& accessGroup) {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) qvu_updateKeyChainItemAccessGroup -- Service: %@", kMoveName, service);
  pf::KeychainQuery lookup = accountQuery(service, account);
  lookup.returnData = true;
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) SecItemCopyMatching -- Service: %@", kMoveName, service);
  pf::KeychainItem item;
  const pf::OSStatus status = pf::secItemCopyMatching(lookup, &item);
  if (status != pf::errSecSuccess) {
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Unable to retrieve keychain item with service %@, result=%d", kMoveName,
                        service, status);
    return;
  }
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Keychain item found. Updating access group. -- Service: %@", kMoveName,
                      service);
  if (!accessGroup || item.accessGroup != *accessGroup) {
    qvlwDeleteKeychainDataWithService(service, account, accessGroup);
    qvlwStoreInKeychainWithService(item.data, service, account, item.accessibility, accessGroup);
  }
}
