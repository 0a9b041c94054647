#pragma once

// The wrapped keystore ("QVKI"): the app's secure-file key set sealed as a
// GCM bundle under the shared key (type 0) or a key derived from an
// encryption group id (type 1), so that another managed app can read a
// secure file of this one. Little-endian framing:
//   "QVKI" | u64 length L | L bytes of a binary property list
//   {"kLWWrappedAppKeyTypeKey": 0 or 1, "kLWWrappedCryptoKey": bundle}
// The bundle holds the keystore property list {"hmacKey","gcmKey","cbcKey"}.
//
// The host app reaches it through the class methods of the runtime classes
// "LWFileEncryptionKeyProvider" and "LWWrappedAppKey" (messages below); the
// C++ shortcuts only send them.

#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/foundation/Bytes.h"
#include "platform/objects/Data.h"

inline constexpr const char* kLWWrappedKeyErrorDomain = "kLWWrappedKeyErrorDomain";

namespace pf {
class Class;
}

class LW_EXPORT LWFileEncryptionKeyProvider {
 public:
  LWFileEncryptionKeyProvider() = delete;
  static pf::Class* runtimeClass();

  // Shortcuts of the class messages.
  static pf::Id getFileEncryptionKeys();
  static pf::Id _getFileEncryptionKeys();
};

namespace lw::msg::LWFileEncryptionKeyProvider {
// The keystore property list of the app's secure-file keys in a sensitive
// buffer, only when the app configuration's "QV_LW_DOCUMENT_EXTENSION_DLP" is
// "all" or "tollen" (in any case); nil otherwise.
inline constinit const pf::ClassMessage<pf::Id()> getFileEncryptionKeys{"getFileEncryptionKeys"};
// The same without the switch; nil while the key master is locked.
inline constinit const pf::ClassMessage<pf::Id()> _getFileEncryptionKeys{"_getFileEncryptionKeys"};
}  // namespace lw::msg::LWFileEncryptionKeyProvider

class LW_EXPORT LWWrappedAppKey {
 public:
  LWWrappedAppKey() = delete;
  static pf::Class* runtimeClass();

  // Shortcuts of the class messages; a null group id is nil.
  static std::optional<pf::Bytes> getCryptoKeysForLWFileEncryptionWithSharedGroupID(const char* groupId,
                                                                                    pf::ErrorOut error = nullptr);
  static pf::Id retriveCryptoKeysForLWFileEncryptionFromData(pf::ByteView blob, const char* groupId,
                                                             pf::ErrorOut error = nullptr);
};

namespace lw::msg::LWWrappedAppKey {
// A nil group id seals under the shared key (type 0), a group id under the
// key derived from it (type 1).
using Group = const std::optional<std::string>&;
// A new wrapped keystore (data), or nil with an error of
// kLWWrappedKeyErrorDomain: 2 no keys to export, 1 no group key, 3 sealing
// failed.
inline constinit const pf::ClassMessage<pf::Id(Group, pf::ErrorOut)> getCryptoKeysForLWFileEncryptionWithSharedGroupID{
    "getCryptoKeysForLWFileEncryptionWithSharedGroupID:error:"};
// The keystore dictionary {"hmacKey", "gcmKey", "cbcKey"} (three sensitive
// 32-byte values) of a wrapped keystore, or nil with an error of
// kLWWrappedKeyErrorDomain: 0 not a wrapped keystore, 1 no group key, 4 the
// bundle does not open, 6 a type-0 bundle holds no keystore.
inline constinit const pf::ClassMessage<pf::Id(const pf::Id&, Group, pf::ErrorOut)>
    retriveCryptoKeysForLWFileEncryptionFromDataWithSharedGroupID{
        "retriveCryptoKeysForLWFileEncryptionFromData:withSharedGroupID:error:"};
}  // namespace lw::msg::LWWrappedAppKey

// The property-list helpers of the wrapped keystore for the host app: a
// dictionary (of property-list kinds) as a binary property list, nil for
// anything else; and data read as an immutable property list, nil when it is
// not one.
LW_EXPORT pf::Id serializedDictionaryToPlist(const pf::Id& dictionary);
LW_EXPORT pf::Id deserializedPlistFromData(const pf::Id& data);
