#pragma once

// The keystore property list of a keystore dictionary {"hmacKey", "gcmKey",
// "cbcKey"}, and back (null when the bytes are not a property list of three
// 32-byte keys). The list holds the keys: it lives in a secret buffer.

#include <optional>

#include "base/LWExport.h"
#include "keys/Tools/LWCryptoTypes.h"
#include "platform/foundation/Bytes.h"
#include "platform/runtime/Object.h"

LW_EXPORT std::optional<LWSecretBytes> LWKeystoreToPlist(const pf::Id& keystore);
LW_EXPORT pf::Id LWKeystoreFromPlist(pf::ByteView plist);
