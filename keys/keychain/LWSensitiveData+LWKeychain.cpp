/*
 * Passes keychain reads on to LWKeychain and copies what they return into LWSensitiveData, with
 * null for a read that gave no data. The direct read and the one with a completion share the same
 * conversion, so both report failure alike.
 */
#include "keys/keychain/LWSensitiveData+LWKeychain.h"

#include "keys/keychain/NSData+LWKeychain.h"

namespace {

// A sensitive copy of the read bytes (which cleanse themselves).
std::shared_ptr<LWSensitiveData> sensitiveCopy(const std::optional<pf::SecretBytes>& data) {
  // Only an absent optional is turned into null here; an item found with no bytes still goes
  // through dataWithBytes.
  return data ? LWSensitiveData::dataWithBytes(data->view()) : nullptr;
}

}  // namespace

std::shared_ptr<LWSensitiveData> LWSensitiveDataKeychain::lw_dataFromKeychainWithService(const std::string& service,
                                                                                         const std::string& account) {
  auto data = LWKeychain::lw_dataFromKeychainWithService(service, account);
  return sensitiveCopy(data);
}

void LWSensitiveDataKeychain::lw_dataFromKeychainWithService(const std::string& service, const std::string& account,
                                                             bool requiresUserPresenceToAccess,
                                                             const std::string& promptMessage,
                                                             SensitiveCompletion completion) {
  // The lambda owns the completion because a read with user presence may finish on another queue
  // after this call has returned.
  LWKeychain::lw_dataFromKeychainWithService(service, account, requiresUserPresenceToAccess, promptMessage,
                                             [completion = std::move(completion)](std::optional<pf::SecretBytes> data) {
                                               auto sensitive = sensitiveCopy(data);
                                               if (completion) completion(std::move(sensitive));
                                             });
}
