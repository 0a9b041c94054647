#pragma once

// The wrapped keystore ("QVKI"): the app's secure-file key set sealed as a
// GCM bundle under the shared key (type 0) or a key derived from an
// encryption group id (type 1), so that another managed app can read a
// secure file of this one. Little-endian framing:
//   "QVKI" | u64 length L | L bytes of a binary property list
//   {"kLWWrappedAppKeyTypeKey": 0 or 1, "kLWWrappedCryptoKey": bundle}
// The bundle holds the keystore property list {"hmacKey","gcmKey","cbcKey"}.

#include <optional>

#include "base/LWExport.h"
#include "keys/Tools/LWCryptoTypes.h"
#include "platform/foundation/Bytes.h"
#include "platform/objects/Data.h"

inline constexpr const char* kLWWrappedKeyErrorDomain = "kLWWrappedKeyErrorDomain";

class LW_EXPORT LWFileEncryptionKeyProvider {
 public:
  LWFileEncryptionKeyProvider() = delete;
  // The keystore property list of the app's secure-file keys, only when the
  // app configuration's "QV_LW_DOCUMENT_EXTENSION_DLP" is "all" or "tollen".
  static std::optional<LWSecretBytes> getFileEncryptionKeys();
  // The same without the switch; nothing while the key master is locked.
  static std::optional<LWSecretBytes> _getFileEncryptionKeys();
};

class LW_EXPORT LWWrappedAppKey {
 public:
  LWWrappedAppKey() = delete;
  // A new wrapped keystore; a null group id seals under the shared key.
  static std::optional<pf::Bytes> getCryptoKeysForLWFileEncryptionWithSharedGroupID(const char* groupId,
                                                                                    pf::ErrorOut error = nullptr);
  // The keystore dictionary (three sensitive 32-byte values), or null.
  static pf::Id retriveCryptoKeysForLWFileEncryptionFromData(pf::ByteView blob, const char* groupId,
                                                             pf::ErrorOut error = nullptr);
};

// The keystore property list of a keystore dictionary, and back (null when
// the bytes are not a property list of three 32-byte keys).
LW_EXPORT std::optional<LWSecretBytes> LWKeystoreToPlist(const pf::Id& keystore);
LW_EXPORT pf::Id LWKeystoreFromPlist(pf::ByteView plist);

// The property-list helpers of the wrapped keystore for the host app: a
// dictionary (of property-list kinds) as a binary property list, nil for
// anything else; and data read as an immutable property list, nil when it is
// not one.
LW_EXPORT pf::Id serializedDictionaryToPlist(const pf::Id& dictionary);
LW_EXPORT pf::Id deserializedPlistFromData(const pf::Id& data);
