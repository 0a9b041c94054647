#pragma once

// NSData(LWKeychainAccessGroup): generic-password items in a named keychain
// access group that the app shares with its extensions, every step logged at
// Debug. An unset group means the app's own groups (every group it is
// entitled to); a group it is not entitled to fails with
// errSecMissingEntitlement.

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
  // one exists in any of the app's groups, moving it into the given group.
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
  // item into another access group.
  static void qvlwUpdateKeyChainItemAccessGroup(const std::string& service, const std::string& account,
                                                const Group& accessGroup);
};
