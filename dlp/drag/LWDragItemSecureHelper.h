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
