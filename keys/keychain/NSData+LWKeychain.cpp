#include "keys/keychain/NSData+LWKeychain.h"

#include "base/LWLog.h"
#include "platform/app/AppProcess.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"

namespace {

// The app's own default keychain group, where the SDK's items have always
// been added: its first keychain access group when it has any, else its
// application identifier. Every call names it: the app's app groups are
// shared with other apps, and an item another app put there under the SDK's
// service and this app's account is never the SDK's, to read or to write.
std::optional<std::string> ownGroup() {
  pf::AppProcess* app = pf::AppProcess::current();
  if (!app) return std::nullopt;
  const std::optional<pf::InstalledApp> installed = app->device().app(app->bundleIdentifier());
  if (installed && !installed->keychainAccessGroups.empty()) return installed->keychainAccessGroups.front();
  return app->bundleIdentifier();
}

pf::KeychainQuery itemQuery(const std::string& service, const std::string& account) {
  pf::KeychainQuery query;
  query.service = service;
  query.account = account;
  query.accessGroup = ownGroup();
  return query;
}

pf::KeychainAddRequest addRequest(pf::ByteView data, const std::string& service, const std::string& account,
                                  pf::Accessibility accessibility) {
  pf::KeychainAddRequest add;
  add.service = service;
  add.account = account;
  add.accessGroup = ownGroup();
  add.accessibility = accessibility;
  add.data.assign(data);
  return add;
}

}  // namespace

bool LWKeychain::lw_storeInKeychainWithService(pf::ByteView data, const std::string& service,
                                               const std::string& account, pf::Accessibility accessibility) {
  const pf::KeychainQuery lookup = itemQuery(service, account);
  if (pf::secItemCopyMatching(lookup, nullptr) != pf::errSecSuccess)
    return pf::secItemAdd(addRequest(data, service, account, accessibility)) == pf::errSecSuccess;
  pf::KeychainUpdate update;
  update.data.emplace(data);
  update.accessibility = accessibility;
  return pf::secItemUpdate(lookup, update) == pf::errSecSuccess;
}

std::optional<pf::SecretBytes> LWKeychain::lw_dataFromKeychainWithService(const std::string& service,
                                                                          const std::string& account) {
  pf::KeychainQuery query = itemQuery(service, account);
  query.returnData = true;
  pf::KeychainItem item;
  if (pf::secItemCopyMatching(query, &item) != pf::errSecSuccess) return std::nullopt;
  return std::move(item.data);
}

void LWKeychain::lw_deleteKeychainDataWithService(const std::string& service, const std::string& account) {
  const pf::OSStatus status = pf::secItemDelete(itemQuery(service, account));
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

  pf::KeychainAddRequest add = addRequest(data, service, account, accessibility);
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
  pf::KeychainQuery query = itemQuery(service, account);
  query.returnData = true;
  query.operationPrompt = promptMessage;
  pf::globalQueue(pf::QueuePriority::Default)
      ->async([query = std::move(query), service, account, completion = std::move(completion)] {
        pf::KeychainItem item;
        const pf::OSStatus status = pf::secItemCopyMatching(query, &item);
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
