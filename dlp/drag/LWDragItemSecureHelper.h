#pragma once

// The wrapped drag representation, shared by every managed app: 32 fresh
// random bytes (the key-derivation message), then the GCM bundle (32-byte
// IV, 16-byte tag, ciphertext) of the plain representation under
// HMAC-SHA256(shared key, message). 80 + n bytes for n plain bytes; no
// version, length or marker.
//
// Runtime class "LWDragItemSecureHelper" (class methods).

#include <memory>
#include <optional>

#include "base/LWExport.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "platform/foundation/Bytes.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace lw::msg::LWDragItemSecureHelper {
// A new wrapped representation of the plain data; nil when none can be made.
inline constinit const pf::ClassMessage<pf::Id(const pf::Id& plain)> wrappedDataFrom{"wrappedDataFrom:"};
// The plain data of a wrapped representation (LWSensitiveMutableData), or nil.
inline constinit const pf::ClassMessage<pf::Id(const pf::Id& wrapped)> unwrappedDataFrom{"unwrappedDataFrom:"};
// The 32-byte key of the 32 message bytes (LWSensitiveMutableData); nil
// without the shared key.
inline constinit const pf::ClassMessage<pf::Id(const pf::Id& message)> dragAndDropSharedKeyWithMessage{
    "dragAndDropSharedKeyWithMessage:"};
}  // namespace lw::msg::LWDragItemSecureHelper

class LW_EXPORT LWDragItemSecureHelper {
 public:
  LWDragItemSecureHelper() = delete;
  static pf::Class* runtimeClass();

  // A new representation of PLAIN; none when it cannot be made (no shared
  // key, empty data, no random bytes), so the load fails rather than hand
  // out bytes nobody can open.
  static std::optional<pf::Bytes> wrappedDataFrom(pf::ByteView plain);
  // The plain data of a representation; nil when it is shorter than the
  // message and a bundle, or does not open under the shared key.
  static std::shared_ptr<LWSensitiveMutableData> unwrappedDataFrom(pf::ByteView wrapped);
  // HMAC-SHA256 under the shared key over the 32 message bytes; nil without it.
  static std::shared_ptr<LWSensitiveMutableData> dragAndDropSharedKeyWithMessage(pf::ByteView message);
};
