/*
 * Seals one drag representation into a self-contained block of bytes and opens such a block again.
 * Sealing draws a random message, derives a key from it and encrypts under that key; opening reads
 * the message back from the front of the block and derives the same key. Nothing is remembered
 * between the two, so they must agree on the layout and on the shared key held by LWKeymaster.
 * Failure at any step gives an empty result rather than partial data.
 */
#include "dlp/drag/LWDragItemSecureHelper.h"

#include "keys/Tools/LWCryptoData.h"
#include "keys/Tools/LWDataCrypto.h"
#include "keys/keymaster/LWKeymaster.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"

namespace {
namespace sh = lw::msg::LWDragItemSecureHelper;
constexpr std::size_t kMessageLength = 32;
// A 32-byte IV, a 16-byte tag and at least one byte of ciphertext.
constexpr std::size_t kShortestBundle = 49;

const pf::Data* dataIn(const pf::Id& object) { return pf::objectAs<pf::Data>(object.get()); }

// The key of MESSAGE, asked for by message so that it can be stood in for.
std::shared_ptr<LWSensitiveData> sharedKeyFor(pf::ByteView message) {
  pf::Id key = sh::dragAndDropSharedKeyWithMessage(LWDragItemSecureHelper::runtimeClass(),
                                                   pf::make<pf::Data>(pf::Bytes(message)));
  // A reply of another class becomes null here and is treated as a missing key.
  return std::dynamic_pointer_cast<LWSensitiveData>(key);
}
}  // namespace

std::shared_ptr<LWSensitiveMutableData> LWDragItemSecureHelper::dragAndDropSharedKeyWithMessage(pf::ByteView message) {
  return LWKeymaster::sharedInstance().derivedSharedKeyWithIdentifier(message);
}

std::optional<pf::Bytes> LWDragItemSecureHelper::wrappedDataFrom(pf::ByteView plain) {
  // Drawn anew for each call, so wrapping the same data twice uses different keys.
  auto message = LWRandBytes(kMessageLength);
  if (!message || message->size() != kMessageLength) return std::nullopt;
  auto key = sharedKeyFor(message->view());
  if (!key) return std::nullopt;
  auto bundle = lw_aes256gcmEncryptBundleWithKey(plain, key->view());
  if (!bundle) return std::nullopt;
  // The message goes first and unencrypted, because the receiver needs it to derive the key before
  // it can open the rest. For 100 plain bytes this gives 32 + 148 = 180.
  pf::Bytes wrapped(message->view());
  wrapped.append(pf::ByteView(*bundle));
  return wrapped;
}

std::shared_ptr<LWSensitiveMutableData> LWDragItemSecureHelper::unwrappedDataFrom(pf::ByteView wrapped) {
  // The least accepted is 32 + 49 = 81 bytes; 80 would mean empty plain data. The check must
  // precede the subviews, which rely on the length.
  if (wrapped.size() < kMessageLength + kShortestBundle) return nullptr;
  auto key = sharedKeyFor(wrapped.subview(0, kMessageLength));
  if (!key) return nullptr;
  auto plain = lw_aes256gcmDecryptBundleWithKey(wrapped.subview(kMessageLength), key->view());
  if (!plain) return nullptr;
  return LWSensitiveMutableData::dataWithBytes(plain->view());
}

pf::Class* LWDragItemSecureHelper::runtimeClass() {
  static pf::Class* cls = pf::ClassBuilder("LWDragItemSecureHelper")
                              .method(sh::wrappedDataFrom,
                                      [](pf::Class*, pf::Sel, const pf::Id& plain) -> pf::Id {
                                        // An argument that is not a data object gives nil, the
                                        // same answer as a failed sealing.
                                        const pf::Data* data = dataIn(plain);
                                        auto wrapped = data ? wrappedDataFrom(data->bytes()) : std::nullopt;
                                        return wrapped ? pf::make<pf::Data>(std::move(*wrapped)) : nullptr;
                                      })
                              .method(sh::unwrappedDataFrom,
                                      [](pf::Class*, pf::Sel, const pf::Id& wrapped) -> pf::Id {
                                        const pf::Data* data = dataIn(wrapped);
                                        return data ? pf::Id(unwrappedDataFrom(data->bytes())) : nullptr;
                                      })
                              .method(sh::dragAndDropSharedKeyWithMessage,
                                      [](pf::Class*, pf::Sel, const pf::Id& message) -> pf::Id {
                                        const pf::Data* data = dataIn(message);
                                        return data ? pf::Id(dragAndDropSharedKeyWithMessage(data->bytes())) : nullptr;
                                      })
                              .build();
  return cls;
}

PF_REGISTER_CLASS("LWDragItemSecureHelper", &LWDragItemSecureHelper::runtimeClass);
