#pragma once

// LWSensitiveData(LWKeychain): the keychain reads of NSData(LWKeychain)
// answering the item's bytes in a sensitive buffer (never ordinary data).

#include <functional>
#include <memory>
#include <string>

#include "base/LWExport.h"
#include "keys/sensitive/LWSensitiveData.h"

class LW_EXPORT LWSensitiveDataKeychain {
 public:
  LWSensitiveDataKeychain() = delete;

  using SensitiveCompletion = std::function<void(std::shared_ptr<LWSensitiveData> data)>;

  // +[LWSensitiveData lw_dataFromKeychainWithService:account:]; null for none.
  static std::shared_ptr<LWSensitiveData> lw_dataFromKeychainWithService(const std::string& service,
                                                                         const std::string& account);

  // +[LWSensitiveData
  // lw_dataFromKeychainWithService:account:requiresUserPresenceToAccess:withPromptMessage:completion:]: the completion
  // runs where the NSData read completes (a global queue for user presence, else the caller's thread).
  static void lw_dataFromKeychainWithService(const std::string& service, const std::string& account,
                                             bool requiresUserPresenceToAccess, const std::string& promptMessage,
                                             SensitiveCompletion completion);
};
