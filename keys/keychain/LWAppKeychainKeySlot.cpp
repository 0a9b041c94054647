/*
 * Replaces a stored key by way of a second keychain item: park writes the pending one, then commit
 * copies it over the service's item, or discard drops it. The object holds just the service name
 * and reads the keychain afresh each time, so a parked key outlives the object that parked it.
 */
#include "keys/keychain/LWAppKeychainKeySlot.h"

#include <utility>

#include "keys/keychain/LWSensitiveData+LWKeychain.h"
#include "keys/keychain/NSData+LWKeychain.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Bundle.h"

// An item is found again only under the account it was stored with, so this answer has to stay the
// same between runs. Empty when neither source exists.
std::string lwKeychainAccount() {
  if (auto bundle = pf::Bundle::mainBundle())
    if (auto identifier = bundle->bundleIdentifier()) return *identifier;
  if (pf::AppProcess* app = pf::AppProcess::current()) return app->bundleIdentifier();
  return {};
}

LWKeychainKeySlot::LWKeychainKeySlot(std::string service) : service_(std::move(service)) {}

std::shared_ptr<LWSensitiveData> LWKeychainKeySlot::key() const {
  return LWSensitiveDataKeychain::lw_dataFromKeychainWithService(service_, lwKeychainAccount());
}

std::shared_ptr<LWSensitiveData> LWKeychainKeySlot::pendingKey() const {
  return LWSensitiveDataKeychain::lw_dataFromKeychainWithService(pendingService(), lwKeychainAccount());
}

bool LWKeychainKeySlot::park(pf::ByteView key) {
  return LWKeychain::lw_storeInKeychainWithService(key, pendingService(), lwKeychainAccount(),
                                                   pf::kSecAttrAccessibleAlways);
}

// If the store fails, the pending item stays and commit can be called again.
void LWKeychainKeySlot::commit() {
  std::shared_ptr<LWSensitiveData> pending = pendingKey();
  if (!pending) return;
  // The pending item goes only once the key sits under the service.
  if (LWKeychain::lw_storeInKeychainWithService(pending->view(), service_, lwKeychainAccount(),
                                                pf::kSecAttrAccessibleAlways))
    discard();
}

void LWKeychainKeySlot::discard() {
  // Looking first spares the log line that deleting a missing item would write.
  if (pendingKey()) LWKeychain::lw_deleteKeychainDataWithService(pendingService(), lwKeychainAccount());
}

void LWKeychainKeySlot::remove() {
  discard();
  LWKeychain::lw_deleteKeychainDataWithService(service_, lwKeychainAccount());
}
