// The last-check-in-attempt record "LLCA": whole seconds since 1970 as 8
// little-endian bytes. Before the first-unlock key ever arrived it lives in
// a keychain item in the clear (nothing else could protect it yet); from
// then on in the file "AppData/LLCA", sealed as a GCM bundle under a key the
// key master derives from the first-unlock key.

#include <cstring>

#include "base/LWLog.h"
#include "engine/core/Lanternway_impl.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/keychain/NSData+LWKeychain.h"
#include "keys/Tools/LWCryptoData.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Monitor.h"

namespace impl = lw::msg::Lanternway_impl;
using Self = Lanternway_impl;

namespace {

constexpr std::size_t kRecordLength = 8;

std::shared_ptr<LWSensitiveMutableData> recordKey() {
  return LWKeymaster::sharedInstance().derivedFirstUnlockKeyWithIdentifier(
      pf::ByteView(std::string_view(kLWLastCheckinAttemptKeyIdentifier)));
}

pf::Bytes encode(std::uint64_t seconds) {
  pf::Bytes bytes(kRecordLength);
  for (std::size_t i = 0; i < kRecordLength; ++i) bytes.data()[i] = static_cast<std::uint8_t>(seconds >> (8 * i));
  return bytes;
}

// A short record reads as its bytes over zeroes, as the stored value was
// copied into a zeroed 8-byte value.
std::uint64_t decode(pf::ByteView bytes) {
  std::uint64_t seconds = 0;
  for (std::size_t i = 0; i < std::min(bytes.size(), kRecordLength); ++i) {
    seconds |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  }
  return seconds;
}

}  // namespace

std::uint64_t Lanternway_impl::readStoredLastCheckinAttempt() const {
  if (usingLegacySerialization_) {
    std::optional<pf::SecretBytes> item =
        LWKeychain::lw_dataFromKeychainWithService(kLWLastCheckinAttemptService, mainBundleIdentifier());
    return item ? decode(item->view()) : 0;
  }
  std::shared_ptr<LWSensitiveMutableData> key = recordKey();
  const std::string path = lastCheckinAttemptFilePath();
  if (!key || path.empty()) return 0;
  auto file = pf::objectAs<pf::Data>(pf::msg::NSData::dataWithContentsOfFile(pf::Data::runtimeClass(), path));
  if (!file) return 0;
  std::optional<LWSecretBytes> plain = LWAES256GCMDecryptBundle(key->view(), file->bytes());
  return plain ? decode(plain->view()) : 0;
}

bool Lanternway_impl::storeLastCheckinAttempt(std::uint64_t seconds) const {
  const pf::Bytes record = encode(seconds);
  if (usingLegacySerialization_) {
    return LWKeychain::lw_storeInKeychainWithService(record, kLWLastCheckinAttemptService, mainBundleIdentifier(),
                                                     pf::kSecAttrAccessibleAlways);
  }
  std::shared_ptr<LWSensitiveMutableData> key = recordKey();
  const std::string path = lastCheckinAttemptFilePath();
  if (!key || path.empty()) return false;
  std::optional<LWSealedBytes> sealed = LWAES256GCMEncryptBundle(key->view(), record);
  // In place: a torn record only fails to open, and then counts as none.
  return sealed && pf::Data::writeBytesToFile(pf::ByteView(*sealed), path, 0, nullptr);
}

void Lanternway_impl::addCheckinRecordMethods(pf::ClassBuilder& builder) {
  builder
      .method(impl::localLastCheckinAttemptSSE,
              [](Self* self, pf::Sel) {
                if (self->localLastCheckinAttemptSSE_ == 0) {
                  self->localLastCheckinAttemptSSE_ = self->readStoredLastCheckinAttempt();
                }
                return self->localLastCheckinAttemptSSE_;
              })
      .method(impl::setLocalLastCheckinAttemptSSE, [](Self* self, pf::Sel, std::uint64_t seconds) {
        // The field only grows; the store gets the field, not the argument.
        self->localLastCheckinAttemptSSE_ = std::max(impl::localLastCheckinAttemptSSE(self), seconds);
        if (!self->storeLastCheckinAttempt(self->localLastCheckinAttemptSSE_)) {
          LWLog::lwLogAtLevel(LWLogLevelStatus, "Attempt to store localLastCheckinAttemptSSE failed.");
        }
      });
}
