#pragma once

// NSData(LWKeychainAccessGroup): generic-password items in a named keychain
// access group that the app shares with its extensions, every step logged at
// Debug. An unset group means the app's own groups (its default group, its
// identifier's group and its keychain access groups), never an app group,
// where another member may put an item under the same service and account;
// a group it is not entitled to fails with errSecMissingEntitlement.

#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/SecretBytes.h"
#include "platform/security/Keychain.h"

class LW_EXPORT LWKeychainAccessGroup {
 public:
  LWKeychainAccessGroup() = delete;

  using Group = std::optional<std::string>;

  // +qvlwAddAccessGroup:toDict: — a copy of the query with the group added.
  static pf::KeychainQuery qvlwAddAccessGroup(const Group& accessGroup, pf::KeychainQuery query);

  // -qvlwStoreInKeychainWithService:account:accessibility:accessGroup: — adds
  // the item (not synchronizable), or updates its data and accessibility when
  // one exists in the given group, else in one of the app's own groups,
  // moving it into the given group; an item in an app group is another
  // member's and stays as it is.
  static bool qvlwStoreInKeychainWithService(pf::ByteView data, const std::string& service, const std::string& account,
                                             pf::Accessibility accessibility, const Group& accessGroup);

  // +qvlwDataFromKeychainWithService:account:accessGroup:
  static std::optional<pf::SecretBytes> qvlwDataFromKeychainWithService(const std::string& service,
                                                                        const std::string& account,
                                                                        const Group& accessGroup);

  // +qvlwDeleteKeychainDataWithService:account:accessGroup:
  static void qvlwDeleteKeychainDataWithService(const std::string& service, const std::string& account,
                                                const Group& accessGroup);

  // +qvlwUpdateKeyChainItemAccessGroup:accountName:accessGroup: — moves the
  // item found in one of the app's own groups into the given group.
  static void qvlwUpdateKeyChainItemAccessGroup(const std::string& service, const std::string& account,
                                                const Group& accessGroup);
};
