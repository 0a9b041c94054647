/*
 * Stores, reads and deletes keychain items that are identified by a service and an account. The
 * plain overloads look an item up and then add, update or return it on the calling thread. The
 * overloads with a user-presence flag fall back to the plain ones when it is false; otherwise they
 * store under an access control object and read on a global queue. Temporary vectors that carry
 * the secret are wiped once the keychain call is done with them.
 */
#include "keys/NSData+LWKeychain.h"

#include <openssl/crypto.h>

#include "engine/LWLog.h"
#include "platform/dispatch/Queue.h"

namespace {

pf::KeychainQuery itemQuery(const std::string& service, const std::string& account) {
  pf::KeychainQuery query;
  query.service = service;
  query.account = account;
  return query;
}

std::vector<std::uint8_t> copyBytes(pf::ByteView data) { return std::vector<std::uint8_t>(data.begin(), data.end()); }

void wipe(std::vector<std::uint8_t>& bytes) {
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on a buffer that is about
  // to be freed. An empty vector is skipped, since its data() may be null.
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

// The data of a found item, moved out of the item and the item's buffer wiped.
pf::Bytes takeData(pf::KeychainItem& item) {
  // The copy has to come before the wipe, which overwrites the bytes in place and leaves the
  // vector's size as it was.
  pf::Bytes data(item.data.data(), item.data.size());
  wipe(item.data);
  return data;
}

}  // namespace

bool LWKeychain::lw_storeInKeychainWithService(pf::ByteView data, const std::string& service,
                                               const std::string& account, pf::Accessibility accessibility) {
  const pf::KeychainQuery lookup = itemQuery(service, account);
  // Only the status matters here, so no result item is passed and the stored secret is not
  // fetched. Success means the item exists and is updated below; any other status takes the add
  // path, where the add's own status decides the answer.
  if (pf::secItemCopyMatching(lookup, nullptr) != pf::errSecSuccess) {
    pf::KeychainAddRequest add;
    add.service = service;
    add.account = account;
    add.accessibility = accessibility;
    add.data = copyBytes(data);
    const bool stored = pf::secItemAdd(add) == pf::errSecSuccess;
    // The status is already saved in stored, so the wipe runs on success and failure alike.
    wipe(add.data);
    return stored;
  }
  // The update replaces the accessibility together with the data, so an existing item does not
  // keep its former setting.
  pf::KeychainUpdate update;
  update.data = copyBytes(data);
  update.accessibility = accessibility;
  const bool stored = pf::secItemUpdate(lookup, update) == pf::errSecSuccess;
  wipe(*update.data);
  return stored;
}

std::optional<pf::Bytes> LWKeychain::lw_dataFromKeychainWithService(const std::string& service,
                                                                    const std::string& account) {
  pf::KeychainQuery query = itemQuery(service, account);
  // Without this flag the lookup would only tell whether the item exists, as in the store method.
  query.returnData = true;
  pf::KeychainItem item;
  if (pf::secItemCopyMatching(query, &item) != pf::errSecSuccess) return std::nullopt;
  return takeData(item);
}

void LWKeychain::lw_deleteKeychainDataWithService(const std::string& service, const std::string& account) {
  const pf::OSStatus status = pf::secItemDelete(itemQuery(service, account));
  // A failed delete is only logged at debug level, because deleting an item that does not exist
  // also lands here. Callers get no result.
  if (status != pf::errSecSuccess)
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Unable to delete item with service %@, account %@ from keychain, result=%d",
                        service, account, status);
}

bool LWKeychain::lw_storeInKeychainWithService(pf::ByteView data, const std::string& service,
                                               const std::string& account, pf::Accessibility accessibility,
                                               bool requiresUserPresenceToAccess) {
  if (!requiresUserPresenceToAccess) return lw_storeInKeychainWithService(data, service, account, accessibility);

  pf::SecurityError error;
  // The access control is created before the old item is deleted, so a failure here leaves the
  // stored item untouched.
  auto accessControl = pf::secAccessControlCreateWithFlags(accessibility, pf::kSecAccessControlUserPresence, &error);
  if (!accessControl) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Failed to create access control object to store data to keychain: %@",
                        error.description());
    return false;
  }
  // Deleting first keeps the add from meeting a duplicate, and the item is then created with the
  // access control in place.
  lw_deleteKeychainDataWithService(service, account);

  pf::KeychainAddRequest add;
  add.service = service;
  add.account = account;
  add.accessibility = accessibility;
  add.accessControl = accessControl;
  add.authenticationUI = pf::AuthenticationUI::Fail;
  add.data = copyBytes(data);
  const pf::OSStatus status = pf::secItemAdd(add);
  wipe(add.data);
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
    // On this path the completion runs before the method returns, on the caller's thread; with
    // user presence it runs later on the global queue.
    if (completion) completion(std::move(data));
    return;
  }
  pf::KeychainQuery query = itemQuery(service, account);
  query.returnData = true;
  query.operationPrompt = promptMessage;
  // The lookup may wait for the user, so it leaves the calling thread. The query, strings and
  // completion are captured by value because the caller's references may be gone when the block
  // runs.
  pf::globalQueue(pf::QueuePriority::Default)
      ->async([query = std::move(query), service, account, completion = std::move(completion)] {
        pf::KeychainItem item;
        const pf::OSStatus status = pf::secItemCopyMatching(query, &item);
        // Stays empty unless the lookup succeeds, so the completion is called once either way and
        // a failure reaches it as nullopt.
        std::optional<pf::Bytes> data;
        if (status == pf::errSecSuccess) {
          data = takeData(item);
        } else {
          LWLog::lwLogAtLevel(LWLogLevelError, "Unable to retrieve keychain item with service %@, account %@, result=%d",
                              service, account, status);
        }
        if (completion) completion(std::move(data));
      });
}
