/*
 * Reads keychain items into LWSensitiveData, whose memory is wiped when it is released. The direct
 * read and the read with a completion both fetch ordinary bytes through LWKeychain and pass them
 * to sensitiveCopy.
 */
#include "keys/LWSensitiveData+LWKeychain.h"

#include <openssl/crypto.h>

#include "keys/NSData+LWKeychain.h"

namespace {

// A sensitive copy of the read bytes; the ordinary copy is wiped.
std::shared_ptr<LWSensitiveData> sensitiveCopy(std::optional<pf::Bytes>& data) {
  // A missing item stays distinct from an empty one: the first gives null, the second an empty
  // buffer object.
  if (!data) return nullptr;
  auto copy = LWSensitiveData::dataWithBytes(data->view());
  // The parameter is a reference, so this wipes the caller's own bytes and not a duplicate.
  if (!data->empty()) OPENSSL_cleanse(data->data(), data->size());
  return copy;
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
  LWKeychain::lw_dataFromKeychainWithService(
      service, account, requiresUserPresenceToAccess, promptMessage,
      [completion = std::move(completion)](std::optional<pf::Bytes> data) {
        // Done before the completion is tested, so the ordinary bytes are wiped even when there is
        // nobody to call.
        auto sensitive = sensitiveCopy(data);
        if (completion) completion(std::move(sensitive));
      });
}
