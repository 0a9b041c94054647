#pragma once

// NSData(LWKeychain): the SDK's generic-password items in the app's own
// keychain, identified by service and account, plain or protected by user
// presence (biometrics or the device passcode). Every call names the app's
// own default group (its first keychain access group, else its application
// identifier), never reaching an item in an app group. What an earlier
// version of the app kept in another of its own groups (its identifier's
// group, its other keychain access groups) is found there and moved into
// the default group; a delete removes the item from each of them. Store
// operations take the data to store first (the receiver); reads and deletes
// are class-level.
//
// The plain read and the plain store log nothing; the other calls log the
// lines of the keychain layer. Nothing throws: every failure, the store's
// own included (a full disk, a damaged store), answers NO or nothing. Read
// data comes as SecretBytes, cleansed when it goes.

#include <functional>
#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/SecretBytes.h"
#include "platform/security/Keychain.h"

class LW_EXPORT LWKeychain {
 public:
  LWKeychain() = delete;

  using DataCompletion = std::function<void(std::optional<pf::SecretBytes> data)>;

  // -lw_storeInKeychainWithService:account:accessibility: — adds the item, or
  // updates its data and accessibility in place when it exists.
  static bool lw_storeInKeychainWithService(pf::ByteView data, const std::string& service, const std::string& account,
                                            pf::Accessibility accessibility);

  // +lw_dataFromKeychainWithService:account: — the item's data; nothing for
  // any failure (not found included).
  static std::optional<pf::SecretBytes> lw_dataFromKeychainWithService(const std::string& service,
                                                                       const std::string& account);

  // +lw_deleteKeychainDataWithService:account: — a failure (not found
  // included) logs at Debug.
  static void lw_deleteKeychainDataWithService(const std::string& service, const std::string& account);

  // -lw_storeInKeychainWithService:account:accessibility:requiresUserPresenceToAccess:
  // — with user presence the existing item is deleted and a new one added
  // behind a user-presence access control (never prompting while adding).
  static bool lw_storeInKeychainWithService(pf::ByteView data, const std::string& service, const std::string& account,
                                            pf::Accessibility accessibility, bool requiresUserPresenceToAccess);

  // +lw_dataFromKeychainWithService:account:requiresUserPresenceToAccess:withPromptMessage:completion:
  // — without user presence the plain read, completing at once on the
  // caller's thread; with it the read runs on the default-priority global
  // queue, where the system shows its prompt, and completes there.
  static void lw_dataFromKeychainWithService(const std::string& service, const std::string& account,
                                             bool requiresUserPresenceToAccess, const std::string& promptMessage,
                                             DataCompletion completion);
};
