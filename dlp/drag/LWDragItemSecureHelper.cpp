#include "dlp/drag/LWDragItemSecureHelper.h"

#include "keys/Tools/LWCryptoData.h"
#include "keys/Tools/LWDataCrypto.h"
#include "keys/keymaster/LWKeymaster.h"
#include "platform/runtime/ClassBuilder.h"

namespace {
constexpr std::size_t kMessageLength = 32;
constexpr std::size_t kShortestBundle = 49;
}  // namespace

std::shared_ptr<LWSensitiveMutableData> LWDragItemSecureHelper::dragAndDropSharedKeyWithMessage(pf::ByteView message) {
  return LWKeymaster::sharedInstance().derivedSharedKeyWithIdentifier(message);
}

std::optional<pf::Bytes> LWDragItemSecureHelper::wrappedDataFrom(pf::ByteView plain) {
  auto message = LWRandBytes(kMessageLength);
  if (!message || message->size() != kMessageLength) return std::nullopt;
  auto key = dragAndDropSharedKeyWithMessage(message->view());
  if (!key) return std::nullopt;
  auto bundle = lw_aes256gcmEncryptBundleWithKey(plain, key->view());
  if (!bundle) return std::nullopt;
  pf::Bytes wrapped(message->view());
  wrapped.append(pf::ByteView(*bundle));
  return wrapped;
}

std::shared_ptr<LWSensitiveMutableData> LWDragItemSecureHelper::unwrappedDataFrom(pf::ByteView wrapped) {
  if (wrapped.size() < kMessageLength + kShortestBundle) return nullptr;
  auto key = dragAndDropSharedKeyWithMessage(wrapped.subview(0, kMessageLength));
  if (!key) return nullptr;
  auto plain = lw_aes256gcmDecryptBundleWithKey(wrapped.subview(kMessageLength), key->view());
  if (!plain) return nullptr;
  return LWSensitiveMutableData::dataWithBytes(plain->view());
}

pf::Class* LWDragItemSecureHelper::runtimeClass() {
  static pf::Class* cls = pf::ClassBuilder("LWDragItemSecureHelper").build();
  return cls;
}

PF_REGISTER_CLASS("LWDragItemSecureHelper", &LWDragItemSecureHelper::runtimeClass);
