/*
 * Exports the three file keys, seals them for transport and opens such sealed blobs again.
 * exportKeys obtains the key set by opening an empty temporary file and writes it as a binary
 * property list. wrapKeys encrypts that list under the shared key or a key derived for a group,
 * and frames the result as "QVKI", a length and an outer property list. unwrapKeys checks the
 * frame, picks the key by the stored type and rebuilds the keystore. Property lists holding plain
 * keys are wiped after use by the conversion functions.
 */
#include "keys/securefile/LWWrappedAppKey.h"

#include <fcntl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/LWLog.h"
#include "base/LWEngineMessages.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/securefile/LWSecureFile.h"
#include "keys/securefile/detail/LWKeystorePlist.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "keys/Tools/LWCryptoData.h"
#include "platform/app/AppProcess.h"
#include "platform/app/ProcessInfo.h"
#include "platform/foundation/Plist.h"
#include "platform/host/Env.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/PlistConversion.h"
#include "platform/objects/String.h"
#include "platform/runtime/ClassBuilder.h"

namespace fekp = lw::msg::LWFileEncryptionKeyProvider;
namespace wak = lw::msg::LWWrappedAppKey;
using pf::ErrorOut;
using pf::Id;

namespace {

// Holds 1 when the bundle is sealed with a group's derived key and 0 when it is sealed with the
// shared key.
constexpr const char* kTypeKey = "kLWWrappedAppKeyTypeKey";
constexpr const char* kCryptoKey = "kLWWrappedCryptoKey";
// Both conversion directions loop over this one list, so a name changed here changes what is
// written and what is accepted, and older blobs would no longer open.
constexpr const char* kKeyNames[] = {"hmacKey", "gcmKey", "cbcKey"};

void setError(pf::ErrorOut error, int code) {
  if (error) *error = pf::Error(kLWWrappedKeyErrorDomain, code);
}

// Wipes the key bytes a property list holds before it goes.
void wipe(pf::Plist& plist) {
  // Covers only data values directly in the top dictionary; nested values and strings are left
  // alone. The const_cast lets it overwrite the list's own buffer in place.
  if (auto* dictionary = plist.asDictionary())
    for (auto& entry : *dictionary)
      if (const pf::Bytes* data = entry.second.asData())
        OPENSSL_cleanse(const_cast<std::uint8_t*>(data->data()), data->size());
}

// Moves key bytes into a secret buffer: the argument is zeroed despite its const type, so the
// caller must not use it afterwards.
LWSecretBytes secret(const pf::Bytes& bytes) {
  LWSecretBytes out(bytes.view());
  OPENSSL_cleanse(const_cast<std::uint8_t*>(bytes.data()), bytes.size());
  return out;
}

void putU64(pf::Bytes& out, std::uint64_t value) {
  // Lowest byte first: 300, or 0x12C, is written as 2C 01 and six zeros. readU64 is the reverse.
  for (int i = 0; i < 8; ++i) out.append(pf::Bytes{static_cast<std::uint8_t>(value >> (8 * i))});
}

// Reads eight bytes without a bounds check, so the caller must have made sure they are there.
std::uint64_t readU64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

std::optional<LWSecretBytes> LWKeystoreToPlist(const pf::Id& keystore) {
  const auto* dictionary = pf::dictionaryOf(keystore);
  if (!dictionary) return std::nullopt;
  pf::PlistDictionary entries;
  for (const char* name : kKeyNames) {
    const auto* value = pf::objectAs<pf::Data>(dictionary->find(std::string_view(name)).get());
    // One missing, mistyped or wrongly sized key refuses the whole set; a partial keystore is
    // never written.
    if (!value || value->length() != LW_SF_KEY_LENGTH) return std::nullopt;
    entries.set(name, pf::Plist(pf::Bytes(value->bytes())));
  }
  pf::Plist plist(std::move(entries));
  auto bytes = plist.write(pf::PlistFormat::Binary);
  // Comes before the result is checked, so the plain keys are wiped even when writing failed.
  wipe(plist);
  if (!bytes) return std::nullopt;
  return secret(*bytes);
}

pf::Id serializedDictionaryToPlist(const pf::Id& dictionary) {
  // Anything but a dictionary gives nil, as does a dictionary whose contents cannot be expressed
  // as a property list.
  if (!pf::objectAs<pf::Dictionary>(dictionary.get())) return nullptr;
  std::optional<pf::Plist> plist = pf::plistFromObject(dictionary.get());
  if (!plist) return nullptr;
  auto bytes = plist->write(pf::PlistFormat::Binary);
  return bytes ? pf::make<pf::Data>(std::move(*bytes)) : nullptr;
}

// Less strict than its counterpart: whatever root object the property list has is returned, not
// just a dictionary.
pf::Id deserializedPlistFromData(const pf::Id& data) {
  auto* bytes = pf::objectAs<pf::Data>(data.get());
  if (!bytes) return nullptr;
  auto plist = pf::Plist::read(bytes->bytes());
  return plist ? pf::objectFromPlist(*plist) : nullptr;
}

pf::Id LWKeystoreFromPlist(pf::ByteView bytes) {
  auto plist = pf::Plist::read(bytes);
  if (!plist || !plist->asDictionary()) return nullptr;
  std::vector<pf::Dictionary::Entry> entries;
  for (const char* name : kKeyNames) {
    const pf::Plist* value = plist->find(name);
    const pf::Bytes* data = value ? value->asData() : nullptr;
    // Applies the same rule as the writer, exactly 32 bytes for each of the three names. Other
    // entries in the list are ignored.
    if (!data || data->size() != LW_SF_KEY_LENGTH) {
      wipe(*plist);
      return nullptr;
    }
    entries.emplace_back(pf::makeString(name), LWSensitiveData::dataWithBytes(data->view()));
  }
  // The entries built above must not depend on the list's buffers, because these are zeroed here
  // before the dictionary is returned.
  wipe(*plist);
  return pf::makeDictionary(std::move(entries));
}

namespace {

// Answers the key set through the switch of the engine's app configuration.
Id exportKeysIfAllowed(pf::Class* cls) {
  // Stays empty when there is no engine, no entry or an entry that is not a string, and an empty
  // value blocks the export.
  std::string value;
  if (pf::Id engine = lw::engineInstance()) {
    const pf::Plist config = lw::msg::Lanternway_impl::internalConfig(engine);
    if (const pf::Plist* entry = config.find("QV_LW_DOCUMENT_EXTENSION_DLP"))
      if (const std::string* text = entry->asString()) value = *text;
  }
  // Makes the comparison ignore case, so "ALL" also passes. Taking unsigned char keeps tolower
  // defined for bytes above 127.
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
  if (value == "all" || value == "tollen") {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Allowing access to crypto keys.");
    // Sent to the receiving class, so a subclass may answer it. wrapKeys sends this message
    // directly and does not pass through the switch.
    return fekp::_getFileEncryptionKeys(cls);
  }
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Blocking access to crypto keys.");
  return nullptr;
}

// The keystore property list in a sensitive buffer, or nil.
Id exportKeys() {
  // An empty file opened read-only hands out the keys its open derives. Each
  // export uses its own name, so two exports never meet on one path.
  auto& env = pf::Env::current();
  const std::string unique = pf::msg::NSProcessInfo::globallyUniqueString(pf::ProcessInfo::processInfo());
  const std::string path = (pf::temporaryDirectory() / ("kLWTempFileName" + unique)).string();
  if (!env.writeFileInPlace(path, pf::ByteView(), true)) return nullptr;
  const pf::Id keystore = LWSecureFileGetKeys(path.c_str(), nullptr, O_RDONLY);
  // Removed before the keystore is looked at, so the temporary file goes away when the open failed
  // as well.
  const pf::Status removed = env.remove(path);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Deleted temp file with error (%@)",
                      removed.ok() ? std::string("(null)") : removed.description());
  if (!keystore) return nullptr;
  auto list = LWKeystoreToPlist(keystore);
  if (!list) return nullptr;
  return list->sensitiveData();
}

// Error codes follow the step that failed: 2 for no exported keys, 1 for no wrapping key, 3 for
// encryption or writing the list.
Id wrapKeys(wak::Group groupId, ErrorOut error) {
  const Id keystore = fekp::_getFileEncryptionKeys(LWFileEncryptionKeyProvider::runtimeClass());
  const auto* list = pf::objectAs<pf::Data>(keystore.get());
  if (!list) return setError(error, 2), nullptr;
  auto& keymaster = LWKeymaster::sharedInstance();
  // With a group id the key is derived from the bytes of that id, so unwrapping needs the same id;
  // without one the shared key is used.
  std::shared_ptr<LWSensitiveData> key =
      groupId ? std::shared_ptr<LWSensitiveData>(
                    keymaster.derivedSharedKeyWithIdentifier(pf::ByteView(std::string_view(*groupId))))
              : keymaster.skData();
  if (!key) return setError(error, 1), nullptr;
  auto bundle = LWAES256GCMEncryptBundle(key->view(), list->bytes());
  if (!bundle) return setError(error, 3), nullptr;
  pf::PlistDictionary entries;
  // The type sits outside the encrypted bundle because unwrapKeys must know which key to fetch
  // before it can decrypt.
  entries.set(kTypeKey, pf::Plist(static_cast<std::int64_t>(groupId ? 1 : 0)));
  entries.set(kCryptoKey, pf::Plist(pf::Bytes(bundle->data(), bundle->size())));
  auto written = pf::Plist(std::move(entries)).write(pf::PlistFormat::Binary);
  if (!written) return setError(error, 3), nullptr;
  pf::Bytes out = pf::Bytes::fromString("QVKI");
  // The length counts the property list alone. A list of 200 bytes is preceded by C8 and seven
  // zeros, and the whole blob has 212 bytes.
  putU64(out, written->size());
  out.append(*written);
  return pf::make<pf::Data>(std::move(out));
}

Id unwrapKeys(const Id& data, wak::Group groupId, ErrorOut error) {
  const auto* bytes = pf::objectAs<pf::Data>(data.get());
  const pf::ByteView blob = bytes ? bytes->bytes() : pf::ByteView();
  // Twelve bytes are the magic and the length, so passing this test also covers readU64 and the
  // subtraction below. Nil input arrives as an empty view and fails here.
  if (blob.size() < 12 || std::memcmp(blob.data(), "QVKI", 4) != 0) return setError(error, 0), nullptr;
  const std::uint64_t length = readU64(blob.data() + 4);
  // Subtracting from the size avoids the overflow that adding 12 to a huge length could cause. In
  // a blob of 212 bytes a length up to 200 passes, and bytes beyond the stated length are ignored.
  if (length > blob.size() - 12) return setError(error, 0), nullptr;
  auto list = pf::Plist::read(pf::ByteView(blob.data() + 12, static_cast<std::size_t>(length)));
  if (!list || !list->asDictionary()) return setError(error, 4), nullptr;
  const pf::Plist* type = list->find(kTypeKey);
  const pf::Plist* bundle = list->find(kCryptoKey);
  // A missing or non-integer type becomes -1 and ends in the unknown-type branch with code 0.
  const std::int64_t kind = type && type->asInt64() ? *type->asInt64() : -1;
  const pf::Bytes* sealed = bundle ? bundle->asData() : nullptr;
  auto& keymaster = LWKeymaster::sharedInstance();
  std::shared_ptr<LWSensitiveData> key;
  if (kind == 1) {
    // A group-sealed blob needs the caller's group id. For type 0 a given id is simply not used.
    if (!groupId) return setError(error, 1), nullptr;
    key = keymaster.derivedSharedKeyWithIdentifier(pf::ByteView(std::string_view(*groupId)));
    if (!key) return setError(error, 1), nullptr;
  } else if (kind == 0) {
    key = keymaster.skData();
    if (!key) return setError(error, 4), nullptr;
  } else {
    LWLog::lwLogAtLevel(LWLogLevelError, "Unknown key type %lld", static_cast<long long>(kind));
    return setError(error, 0), nullptr;
  }
  // Checked after the key lookup, so when both the key and the bundle are missing the lookup's
  // code is reported.
  if (!sealed) return setError(error, 4), nullptr;
  // GCM authenticates as it decrypts, so a wrong key or altered bytes yield no plaintext and code
  // 4.
  auto plain = LWAES256GCMDecryptBundle(key->view(), sealed->view());
  if (!plain) return setError(error, 4), nullptr;
  pf::Id keystore = LWKeystoreFromPlist(plain->view());
  // Here decryption succeeded but the contents are not a full key set: code 4 for a group's blob,
  // 6 for one under the shared key.
  if (!keystore) return setError(error, kind == 1 ? 4 : 6), nullptr;
  // Logs a fixed list of names; no key bytes reach the log.
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Extracted keystore with keys: %@", std::string("(hmacKey, gcmKey, cbcKey)"));
  return keystore;
}

std::optional<std::string> group(const char* groupId) {
  return groupId ? std::optional<std::string>(groupId) : std::nullopt;
}

}  // namespace

pf::Class* LWFileEncryptionKeyProvider::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWFileEncryptionKeyProvider")
          .method(fekp::getFileEncryptionKeys, [](pf::Class* self, pf::Sel) -> Id { return exportKeysIfAllowed(self); })
          .method(fekp::_getFileEncryptionKeys, [](pf::Class*, pf::Sel) -> Id { return exportKeys(); })
          .build();
  return cls;
}

// Found by name from the moment the library is loaded.
PF_REGISTER_CLASS("LWFileEncryptionKeyProvider", &LWFileEncryptionKeyProvider::runtimeClass);

pf::Id LWFileEncryptionKeyProvider::getFileEncryptionKeys() { return fekp::getFileEncryptionKeys(runtimeClass()); }

pf::Id LWFileEncryptionKeyProvider::_getFileEncryptionKeys() { return fekp::_getFileEncryptionKeys(runtimeClass()); }

pf::Class* LWWrappedAppKey::runtimeClass() {
  static pf::Class* cls = pf::ClassBuilder("LWWrappedAppKey")
                              .method(wak::getCryptoKeysForLWFileEncryptionWithSharedGroupID,
                                      [](pf::Class*, pf::Sel, wak::Group groupId, ErrorOut error) -> Id {
                                        return wrapKeys(groupId, error);
                                      })
                              .method(wak::retriveCryptoKeysForLWFileEncryptionFromDataWithSharedGroupID,
                                      [](pf::Class*, pf::Sel, const Id& data, wak::Group groupId,
                                         ErrorOut error) -> Id { return unwrapKeys(data, groupId, error); })
                              .build();
  return cls;
}

PF_REGISTER_CLASS("LWWrappedAppKey", &LWWrappedAppKey::runtimeClass);

std::optional<pf::Bytes> LWWrappedAppKey::getCryptoKeysForLWFileEncryptionWithSharedGroupID(const char* groupId,
                                                                                            pf::ErrorOut error) {
  const Id wrapped = wak::getCryptoKeysForLWFileEncryptionWithSharedGroupID(runtimeClass(), group(groupId), error);
  const auto* bytes = pf::objectAs<pf::Data>(wrapped.get());
  // The bytes are put into a value of the caller's own, since the wrapped object is released when
  // this function returns. Nil becomes an empty optional, with the error already set by wrapKeys.
  return bytes ? std::optional<pf::Bytes>(pf::Bytes(bytes->bytes())) : std::nullopt;
}

pf::Id LWWrappedAppKey::retriveCryptoKeysForLWFileEncryptionFromData(pf::ByteView blob, const char* groupId,
                                                                     pf::ErrorOut error) {
  // The raw view is turned into a data object because the message takes objects; the null group id
  // is translated by group, as for wrapping.
  return wak::retriveCryptoKeysForLWFileEncryptionFromDataWithSharedGroupID(
      runtimeClass(), pf::make<pf::Data>(pf::Bytes(blob)), group(groupId), error);
}
