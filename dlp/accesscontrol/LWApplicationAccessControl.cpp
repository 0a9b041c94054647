/*
 * Keeps a keychain item in step with the administrator's access-control id by comparing the stored
 * digest with that of the current id, then writing, deleting or leaving the item.
 * enableAccessControl does this work and records that the host app asked for it;
 * updateAccessControlState repeats it only after that. The object's lock guards the three fields,
 * and the getters take it too, while initializeAccessControl takes none itself and is called here
 * with the lock held.
 */
#include "dlp/accesscontrol/LWApplicationAccessControl.h"

#include "base/LWLog.h"
#include "dlp/accesscontrol/LWAccessControlRequest.h"
#include "dlp/policy/LWPolicyReads.h"
#include "keys/keychain/NSData+LWKeychainAccessGroup.h"
#include "platform/app/PerProcess.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Monitor.h"

namespace {

struct Holder {
  std::shared_ptr<LWApplicationAccessControl> instance;
};

}  // namespace

std::shared_ptr<LWApplicationAccessControl> LWApplicationAccessControl::sharedInstance() {
  static auto* holder = new pf::PerProcess<Holder>();
  return holder->get([] { return std::make_shared<Holder>(Holder{pf::make<LWApplicationAccessControl>()}); })->instance;
}

// The group is read first because the keychain lookup needs it. With no stored item the current
// digest becomes none, which enableAccessControl takes to mean there is nothing to delete.
void LWApplicationAccessControl::initializeAccessControl() {
  keychainAccessGroup_ = LWExtensionAccessControlHelper::keychainAccessGroup();
  auto stored = LWKeychainAccessGroup::qvlwDataFromKeychainWithService(kAccessConstolService, kAccessControlAccount,
                                                                       keychainAccessGroup_);
  currentAccessControlID_ = stored ? std::optional<pf::Bytes>(pf::Bytes(stored->view())) : std::nullopt;
}

void LWApplicationAccessControl::enableAccessControl() {
  static constexpr const char* kMethod = "-[LWApplicationAccessControl enableAccessControl]";
  // The id comes from the engine, under the engine's lock: read it before
  // taking this object's lock, never inside it, since the engine calls
  // updateAccessControlState while holding its own.
  const std::optional<std::string> id = LWExtensionAccessControlHelper::accessControlID();
  pf::Synchronized guard(this);
  // Reading the item again on each call, instead of relying on the cached field, means a store
  // that did not take is tried again next time.
  initializeAccessControl();
  appRequestedAccessControl_ = true;
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Requesting Access control setup for extensions.", kMethod);
  if (id) {
    const pf::Bytes digest = LWExtensionAccessControlHelper::calculateSHA256ForString(*id);
    // An unchanged id gives the same digest, so repeated configuration changes cause no keychain
    // write; a different id falls through and its digest is stored under the same service and
    // account.
    if (currentAccessControlID_ == digest) return;
    currentAccessControlID_ = digest;
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Application is set for using access control for it's extension",
                        kMethod);
    LWKeychainAccessGroup::qvlwStoreInKeychainWithService(digest, kAccessConstolService, kAccessControlAccount,
                                                          pf::kSecAttrAccessibleWhenUnlockedThisDeviceOnly,
                                                          keychainAccessGroup_);
  } else if (currentAccessControlID_) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Delete access control ID from keychain.", kMethod);
    LWKeychainAccessGroup::qvlwDeleteKeychainDataWithService(kAccessConstolService, kAccessControlAccount,
                                                             keychainAccessGroup_);
    currentAccessControlID_.reset();
  }
}

// The getter releases the lock before enableAccessControl starts, which keeps the engine's id from
// being read under it.
void LWApplicationAccessControl::updateAccessControlState() {
  if (appRequestedAccessControl()) enableAccessControl();
}

bool LWApplicationAccessControl::appRequestedAccessControl() {
  pf::Synchronized guard(this);
  return appRequestedAccessControl_;
}

std::optional<pf::Bytes> LWApplicationAccessControl::currentAccessControlID() {
  pf::Synchronized guard(this);
  return currentAccessControlID_;
}

std::optional<std::string> LWApplicationAccessControl::keychainAccessGroup() {
  pf::Synchronized guard(this);
  return keychainAccessGroup_;
}

pf::Class* LWApplicationAccessControl::runtimeClass() {
  static pf::Class* cls = pf::ClassBuilder("LWApplicationAccessControl").native<LWApplicationAccessControl>().build();
  return cls;
}

PF_REGISTER_CLASS("LWApplicationAccessControl", &LWApplicationAccessControl::runtimeClass);
