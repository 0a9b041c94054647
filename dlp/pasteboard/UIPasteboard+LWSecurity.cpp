// The secure copy item: what the app copies under the whitelist clipboard
// policy, encrypted under a fresh payload key that is sealed once per managed
// app allowed to open it. The item comes from any app on the device, so every
// entry is checked for its kind before use and a damaged or hostile item
// reads as no item.

#include "dlp/pasteboard/UIPasteboard+LWMessages.h"

#include <algorithm>
#include <utility>

#include "dlp/pasteboard/LWSecureCopyUtils.h"
#include "dlp/pasteboard/detail/LWPasteboardObjects.h"
#include "base/LWLog.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "keys/Tools/LWCryptoData.h"
#include "keys/Tools/LWDataCrypto.h"
#include "platform/app/Bundle.h"
#include "platform/coding/KeyedArchiver.h"
#include "platform/coding/KeyedUnarchiver.h"
#include "platform/foundation/StringValue.h"
#include "platform/objects/Number.h"
#include "platform/runtime/LoadCode.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/TypeIdentifiers.h"

namespace {

namespace lm = lw::msg::UIPasteboard;
namespace pm = pf::msg::UIPasteboard;
using namespace lwpb_detail;

constexpr const char* kSave = "-[UIPasteboard(LWSecurity) savePayloadToPasteboard:]";
constexpr const char* kExtract =
    "-[UIPasteboard(LWSecurity) extractFromSecureCopyItem:encryptedPayload:encryptedPbTypesData:]";
constexpr const char* kPayload = "-[UIPasteboard(LWSecurity) payloadArray]";
constexpr const char* kTypes = "-[UIPasteboard(LWSecurity) pasteboardTypesArray]";

// Answers void, which lets savePayload log a failure and leave in one return statement.
void error(pf::FormatString format, const auto&... args) { LWLog::lwLogAtLevel(LWLogLevelError, format, args...); }

// The answer is an untyped object, so each caller passes it through archived() and gives up when
// that yields null.
pf::Id archive(const pf::Id& root) {
  return pf::msg::NSKeyedArchiver::archivedDataWithRootObject(pf::KeyedArchiver::runtimeClass(), root);
}

// Only plain value classes may come out of an archive another app wrote.
const std::vector<pf::Class*>& allowedClasses() {
  // The vector is built once, on the first call, and is never deleted, so the reference handed out
  // stays valid even while other static objects are being destroyed at exit.
  static const auto* classes =
      new std::vector<pf::Class*>{pf::Dictionary::runtimeClass(),   pf::Array::runtimeClass(),
                                  pf::String::runtimeClass(),       pf::Data::runtimeClass(),
                                  pf::Number::runtimeClass(),       pf::URLObject::runtimeClass(),
                                  pf::Color::runtimeClass(),        pf::MutableDictionary::runtimeClass(),
                                  pf::MutableArray::runtimeClass(), pf::MutableString::runtimeClass(),
                                  pf::MutableData::runtimeClass()};
  return *classes;
}

// Decodes both the outer item and the entries decrypted from it, so one class list governs both
// layers. The null last argument drops the error detail; callers see only a null result.
pf::Id unarchiveData(const pf::Id& data) {
  return pf::msg::NSKeyedUnarchiver::unarchivedObjectOfClasses(pf::KeyedUnarchiver::runtimeClass(), allowedClasses(),
                                                               data, nullptr);
}

// The archive's bytes, read in place from the data object the archiver answers.
const pf::Data* archived(const pf::Id& data) { return dataOf(data); }

// An empty string stands for no main bundle or no identifier. savePayload then refuses to write,
// for it would have no name to file its own key under.
std::string appBundleIdentifier() {
  auto bundle = pf::Bundle::mainBundle();
  return bundle ? bundle->bundleIdentifier().value_or("") : "";
}

// Asked for on every copy and paste: the key master holds it until it locks.
pf::Id securePasteboardKeyForApp(const std::string& bundleIdentifier) {
  // The same prefix and bundle identifier give the same key name at copy and at paste, which is
  // what lets extract open the keybag entry that savePayload sealed for this app.
  const std::string identifier = std::string(kLWSecurePasteboardKeyPrefix) + bundleIdentifier;
  // Read only: the held key is handed out as the data object it is.
  return std::const_pointer_cast<LWSensitiveData>(
      LWKeymaster::sharedInstance().heldAppKeyWithIdentifier(pf::ByteView(identifier)));
}

// Random bytes can fail to come, and the answer is then null. savePayload checks both the kind and
// the length of what it gets before using it.
pf::Id generateEncryptionKey() {
  std::optional<LWSecretBytes> key = LWRandBytes(LWGCMBundleKeyLength);
  return key ? LWSensitiveMutableData::dataWithBytes(pf::ByteView(*key)) : nullptr;
}

// The result is ciphertext, so it goes into an ordinary byte buffer. No value means the encryption
// failed, and savePayload then drops that app's entry or the whole copy.
std::optional<pf::Bytes> seal(pf::ByteView plaintext, pf::ByteView key) {
  auto sealed = lw_aes256gcmEncryptBundleWithKey(plaintext, key);
  if (!sealed) return std::nullopt;
  return pf::Bytes(sealed->data(), sealed->size());
}

// A sealed entry as the data object the item holds.
pf::Id sealedData(pf::ByteView plaintext, pf::ByteView key) {
  auto sealed = seal(plaintext, key);
  return sealed ? pf::make<pf::Data>(std::move(*sealed)) : nullptr;
}

// Applied before writing and again after payloadArray has decrypted, so both directions demand the
// same shape: an array of dictionaries whose keys are strings. Values are not inspected. An empty
// array passes, and so does an array holding an empty dictionary, but one number used as a key
// rejects the whole payload.
bool validPayload(const pf::Id& payload) {
  const std::vector<pf::Id>* items = pf::arrayItems(payload);
  if (!items) return false;
  for (const pf::Id& item : *items) {
    const pf::Dictionary* dictionary = pf::dictionaryOf(item);
    if (!dictionary) return false;
    for (const auto& [key, value] : dictionary->entries())
      if (!pf::stringText(key)) return false;
  }
  return true;
}

// The sealed types array: each item's keys, in payload order.
pf::Id typesDataFor(const pf::Id& payload, const pf::Id& keyObject) {
  // The key comes in as a message argument of no fixed class. If it is not data the answer is
  // null, which savePayload reports as a failure to generate the types.
  const pf::Data* keyData = dataOf(keyObject);
  if (!keyData) return nullptr;
  const pf::ByteView key = keyData->bytes();
  std::vector<pf::Id> types;
  for (const pf::Id& item : itemsOf(payload)) {
    // One list is added per item even when it has no keys, so that list n describes item n. A
    // payload of two items with keys a, b and c, split as {a, b} and {c}, gives [[a, b], [c]].
    std::vector<pf::Id> keys;
    if (const pf::Dictionary* dictionary = pf::dictionaryOf(item))
      for (const auto& [k, v] : dictionary->entries()) keys.push_back(k);
    types.push_back(pf::makeArray(std::move(keys)));
  }
  // The archive has to stay in a local: archived() answers a bare pointer into this object, which
  // would dangle if the object were a temporary.
  pf::Id data = archive(pf::makeArray(std::move(types)));
  const pf::Data* bytes = archived(data);
  return bytes ? sealedData(bytes->bytes(), key) : nullptr;
}

// Everything is prepared before the pasteboard is touched. Checking, archiving, key generation,
// sealing and the keybag all come first and setData is the last statement, so a failure on the way
// logs and leaves the previous contents in place. The payload key itself leaves this function only
// in sealed form, once per app in the keybag.
void savePayload(pf::Object* pasteboard, const pf::Id& payload) {
  if (!validPayload(payload))
    return error("(%s) Payload array contains invalid data. Not writing data to pasteboard.", kSave);
  const pf::Id archivedPayload = archive(payload);
  const pf::Data* payloadBytes = archived(archivedPayload);
  if (!payloadBytes) return error("(%s) Failed to archive the payload data. Not writing data to pasteboard.", kSave);
  // Sent as a message, so the answer is an object of no fixed kind; its class and length are both
  // checked before it is used as a key.
  const pf::Id payloadKeyObject = lm::generateEncryptionKey(pasteboard);
  const pf::Data* payloadKeyData = dataOf(payloadKeyObject);
  if (!payloadKeyData || payloadKeyData->bytes().size() != LWGCMBundleKeyLength)
    return error("(%s) Failed to generate encryption key. Not writing data to pasteboard.", kSave);
  const pf::ByteView payloadKey = payloadKeyData->bytes();
  pf::Id sealedPayload = sealedData(payloadBytes->bytes(), payloadKey);
  if (!sealedPayload) return error("(%s) Failed to encrypt payload. Not writing data to pasteboard.", kSave);
  const std::string own = appBundleIdentifier();
  // An empty identifier skips the lookup and ends in the same branch as a missing key.
  const pf::Id ownKeyObject = own.empty() ? nullptr : lm::securePasteboardKeyForApp(pasteboard, own);
  const pf::Data* ownKey = dataOf(ownKeyObject);
  if (!ownKey)
    return error("(%s) Could not derive secure pasteboard key for this app. Not writing data to pasteboard.", kSave);
  // This app's own entry is mandatory, since without it the app could not paste what it copied. A
  // failure here therefore stops the write, while a failure for another app in the loop below
  // costs only that app its entry.
  auto ownEntry = seal(payloadKey, ownKey->bytes());
  if (!ownEntry)
    return error("(%s) Could not encrypt secure pasteboard key for this app. Not writing data to pasteboard.", kSave);
  auto keybag = pf::makeDictionary({{pf::makeString(own), pf::make<pf::Data>(std::move(*ownEntry))}});
  // The cast is needed because dictionaryOf answers a const pointer. The dictionary was made on
  // the line above and is not shared yet, so filling it in place changes nobody else's object.
  auto* bag = const_cast<pf::Dictionary*>(pf::dictionaryOf(keybag));
  for (const auto& [identifier, key] : LWSecureCopyUtils::securePasteboardKeys()) {
    // This app was entered above with the key that securePasteboardKeyForApp answered, and that
    // entry is the one to keep.
    if (identifier == own) continue;
    pf::Id entry = key ? sealedData(payloadKey, key->bytes()) : nullptr;
    // A missing key, a failed encryption and a key of the wrong length all skip just this app: it
    // will not be able to open the item, the others still will. The length is tested after
    // sealing, so an entry made under a key of another length is thrown away here.
    if (!entry || !key || key->length() != LWGCMBundleKeyLength) {
      error("(%s) Could not encrypt secure pasteboard key for %@.", kSave, identifier);
      continue;
    }
    bag->put(pf::makeString(identifier), std::move(entry));
  }
  // The types are sealed apart from the payload but under the same key, so pasteboardTypesArray
  // can list them without decrypting the payload.
  pf::Id sealedTypes = lm::generatePasteboardTypesDataForPayloadArray(pasteboard, payload, payloadKeyObject);
  if (!sealedTypes)
    return error("(%s) Failed to generate pasteboard types data. Not writing data to pasteboard.", kSave);
  // The outer dictionary is archived but not encrypted, because a reader must find its keybag
  // entry by bundle identifier before it has any key to decrypt with.
  const pf::Id item = archive(pf::makeDictionary({{pf::makeString(kLWSecureCopyKeybagKey), keybag},
                                                  {pf::makeString(kLWSecureCopyPayloadKey), std::move(sealedPayload)},
                                                  {pf::makeString(kLWSecureCopyTypesKey), std::move(sealedTypes)}}));
  const pf::Data* itemBytes = archived(item);
  if (!itemBytes) return error("(%s) Failed to archive secure copy payload. Not writing data to pasteboard.", kSave);
  pm::setData(pasteboard, pf::Bytes(itemBytes->bytes()), kLWSecureCopyType);
}

// The payload key and the two sealed entries of the item on the pasteboard,
// taken from the unarchived item without a copy. Nothing of the item is
// kept once the call that read it returns: every read decodes the
// pasteboard again.
struct Extracted {
  pf::Id payloadKey;  // LWSensitiveMutableData
  pf::Id sealedPayload;
  pf::Id sealedTypes;
};

// Works inward through the item: the archive, the keybag, this app's entry, then the payload key.
// Only that key is decrypted here; payload and types are handed on still sealed, and openEntry
// opens the one it was asked for. The first step that fails logs its reason and ends with no
// value.
std::optional<Extracted> extract(pf::Object* pasteboard) {
  auto data = pm::dataForPasteboardType(pasteboard, kLWSecureCopyType);
  if (!data) {
    error("(%s) No data found in the pasteboard for data type: %@", kExtract, kLWSecureCopyType);
    return std::nullopt;
  }
  // The bytes go to the data object, not a copy; the item is checked entry
  // by entry, in the order its faults are reported.
  const pf::Id root = unarchiveData(pf::make<pf::Data>(std::move(*data)));
  // item, keybag and sealedKey are bare pointers into the tree that root owns, so root must live
  // to the end of the function. What goes into the result is held by owning references and
  // survives it.
  const pf::Dictionary* item = pf::dictionaryOf(root);
  if (!item) {
    error("(%s) Failed to unarchive pasteboard data for type: %@", kExtract, kLWSecureCopyType);
    return std::nullopt;
  }
  const pf::Dictionary* keybag = pf::dictionaryOf(item->find(kLWSecureCopyKeybagKey));
  if (!keybag) {
    error("(%s) Key dictionary missing in the Lanternway secure pasteboard data.", kExtract);
    return std::nullopt;
  }
  const std::string own = appBundleIdentifier();
  // No entry under this identifier means the copying app did not seal the payload key for this
  // one. The test comes before the key lookup, so no key is asked for when there is nothing to
  // open with it.
  const pf::Data* sealedKey = dataOf(keybag->find(own));
  if (!sealedKey) {
    error("(%s) Keybag does not have the key for this app. Cannot decrypt payload data.", kExtract);
    return std::nullopt;
  }
  const pf::Id ownKeyObject = lm::securePasteboardKeyForApp(pasteboard, own);
  const pf::Data* ownKey = dataOf(ownKeyObject);
  if (!ownKey) {
    error("(%s) Could not derive secure pasteboard key for this app.", kExtract);
    return std::nullopt;
  }
  // GCM authenticates what it decrypts, so an entry that was altered or sealed under a different
  // key fails here instead of yielding a wrong payload key.
  auto payloadKey = lw_aes256gcmDecryptBundleWithKey(sealedKey->bytes(), ownKey->bytes());
  if (!payloadKey) {
    error("(%s) Failed to decrypt payload encryption key for this app.", kExtract);
    return std::nullopt;
  }
  // Only the kind is checked at this point. Whether the bytes decrypt shows later, in openEntry.
  pf::Id sealedPayload = item->find(kLWSecureCopyPayloadKey);
  if (!dataOf(sealedPayload)) {
    error("(%s) Payload dictionary is missing in the Lanternway secure pasteboard data.", kExtract);
    return std::nullopt;
  }
  pf::Id sealedTypes = item->find(kLWSecureCopyTypesKey);
  if (!dataOf(sealedTypes)) {
    error("(%s) Pasteboard types dictionary is missing in the Lanternway secure pasteboard data.", kExtract);
    return std::nullopt;
  }
  // The key's own sensitive buffer (an opened bundle is never empty) is
  // handed on, not copied.
  return Extracted{payloadKey->sensitiveData(), std::move(sealedPayload), std::move(sealedTypes)};
}

// Opens one sealed entry of the item with the payload key and unarchives it.
pf::Id openEntry(pf::Object* pasteboard, bool types) {
  // When the extraction answers false these stay null and the reason is already in the log, so
  // nothing more is logged for that case.
  pf::Id payloadKey, sealedPayload, sealedTypes;
  if (!lm::extractFromSecureCopyItem(pasteboard, &payloadKey, &sealedPayload, &sealedTypes)) return nullptr;
  const pf::Id& sealed = types ? sealedTypes : sealedPayload;
  const char* method = types ? kTypes : kPayload;
  // Neither dataOf result is tested here: extract succeeds only after both sealed entries proved
  // to be data, and the key it hands over is a data object too. A change to extract must keep that
  // promise.
  auto plaintext = lw_aes256gcmDecryptBundleWithKey(dataOf(sealed)->bytes(), dataOf(payloadKey)->bytes());
  if (!plaintext) {
    if (types) error("(%s) Failed to decrypt the encrypted pasteboard types data.", method);
    else error("(%s) Failed to decrypt the encrypted payload.", method);
    return nullptr;
  }
  // Read in place: the plaintext stays in its sensitive buffer.
  pf::Id opened = unarchiveData(plaintext->sensitiveData());
  // Null covers a damaged archive as well as one holding a class outside allowedClasses. The shape
  // of a non-null result is left to the caller, which applies validPayload or validTypes.
  if (!opened) {
    if (types) error("(%s) Failed to unarchive the pasteboard types data.", method);
    else error("(%s) Failed to unarchive the payload data.", method);
    return nullptr;
  }
  return opened;
}

// Types: an array of arrays of strings, else none.
bool validTypes(const pf::Id& types) {
  const std::vector<pf::Id>* lists = pf::arrayItems(types);
  if (!lists) return false;
  // Empty lists pass at both levels. [["public.text"], []] is accepted, while ["public.text"] is
  // refused because its element is a string and not an array.
  for (const pf::Id& list : *lists) {
    const std::vector<pf::Id>* names = pf::arrayItems(list);
    if (!names) return false;
    for (const pf::Id& name : *names)
      if (!pf::stringText(name)) return false;
  }
  return true;
}

// Two passes, so that an exact type wins over a conforming one whatever the order of the entries.
// Asked for "public.text" with only "public.plain-text" stored, the first pass finds nothing and
// the second answers the plain text. The reverse finds nothing, since it is the stored type that
// must conform to the requested one. Null values and keys that are not strings are passed over.
pf::Id lookUp(const pf::Id& item, const std::string& type) {
  const pf::Dictionary* dictionary = pf::dictionaryOf(item);
  if (!dictionary) return nullptr;
  for (const auto& [key, value] : dictionary->entries())
    if (const std::string* name = pf::stringText(key); name && value && pf::UTTypeEqual(*name, type)) return value;
  for (const auto& [key, value] : dictionary->entries())
    if (const std::string* name = pf::stringText(key); name && value && pf::UTTypeConformsTo(*name, type)) return value;
  return nullptr;
}

// Compares names exactly and knows nothing of conformance, so a type that merely conforms to a
// member of a family is not treated as one of that family.
bool listed(const std::vector<std::string>& family, const std::string& type) {
  return std::find(family.begin(), family.end(), type) != family.end();
}

// The text of a string, or of data that is UTF-8, in place.
std::optional<std::string_view> utf8Text(const pf::Id& value) {
  // The view points into the object behind value and is good only as long as that object lives.
  // Just the data branch checks for UTF-8; a string's text is taken as it is.
  if (const std::string* text = pf::stringText(value)) return *text;
  if (const pf::Data* data = dataOf(value)) {
    std::string_view text = data->bytes().asStringView();
    if (pf::isValidUTF8(text)) return text;
  }
  return std::nullopt;
}

// The first family that lists the type decides the conversion, in the order string, URL, image,
// color. A type in none of them gets the value back unchanged, and null means the value cannot be
// given as that type.
pf::Id resolve(const pf::Id& value, const std::string& type) {
  if (!value) return nullptr;
  if (listed(pf::UIPasteboardTypeListString, type)) {
    auto text = utf8Text(value);
    // Empty text counts as no text, so a zero-length data value answers null and not an empty
    // string. A URL object asked for as a string also ends here.
    if (!text || text->empty()) return nullptr;
    // A plain string the payload decoded (made for this read alone) is the
    // answer itself; other kinds give a string of their text.
    if (pf::objectGetClass(value.get()) == pf::String::runtimeClass()) return value;
    // Reached by UTF-8 data and by strings of another exact class, such as a mutable string.
    return pf::makeString(*text);
  }
  if (listed(pf::UIPasteboardTypeListURL, type)) {
    // A value that is neither text nor data, such as a URL object, needs no parsing and is the
    // answer itself.
    if (!pf::stringText(value) && !dataOf(value)) return value;
    auto text = utf8Text(value);
    // Data that is not UTF-8 and text that does not parse as a URL both end in null.
    auto url = text ? pf::URL::parse(*text) : std::nullopt;
    return url ? pf::makeURL(*url) : nullptr;
  }
  if (listed(pf::UIPasteboardTypeListImage, type)) {
    const pf::Data* data = dataOf(value);
    // Data is decoded into an image; a value of another kind, such as an image object from the
    // archive, passes through.
    return data ? pf::Image::withData(data->bytes()) : value;
  }
  if (listed(pf::UIPasteboardTypeListColor, type)) {
    // Data is taken for an archived color and decoded with Color as the one permitted class, a
    // narrower rule than allowedClasses.
    if (!dataOf(value)) return value;
    return pf::msg::NSKeyedUnarchiver::unarchivedObjectOfClass(pf::KeyedUnarchiver::runtimeClass(),
                                                               pf::Color::runtimeClass(), value, nullptr);
  }
  return value;
}

}  // namespace

// The functions above reach key generation, key lookup, extraction and the sealing of types by
// message, so these methods must be on the class before the first copy or paste.
PF_LOAD_CODE(UIPasteboardLWSecurity) {
  pf::Class* cls = pf::Pasteboard::runtimeClass();
  pf::addMethod(cls, lm::savePayloadToPasteboard,
                [](pf::Object* self, pf::Sel, const pf::Id& payload) { savePayload(self, payload); });
  pf::addMethod(cls, lm::validPayload,
                [](pf::Object*, pf::Sel, const pf::Id& payload) { return validPayload(payload); });
  pf::addMethod(cls, lm::extractFromSecureCopyItem,
                [](pf::Object* self, pf::Sel, pf::Id* payloadKey, pf::Id* sealedPayload, pf::Id* sealedTypes) {
                  auto extracted = extract(self);
                  if (!extracted) return false;
                  // The outputs are written only once the whole extraction has succeeded, and each
                  // pointer may be null for a caller that does not want that part.
                  if (payloadKey) *payloadKey = std::move(extracted->payloadKey);
                  if (sealedPayload) *sealedPayload = std::move(extracted->sealedPayload);
                  if (sealedTypes) *sealedTypes = std::move(extracted->sealedTypes);
                  return true;
                });
  pf::addMethod(cls, lm::generateEncryptionKey, [](pf::Object*, pf::Sel) { return generateEncryptionKey(); });
  pf::addMethod(cls, lm::securePasteboardKeyForApp, [](pf::Object*, pf::Sel, const std::string& identifier) {
    return securePasteboardKeyForApp(identifier);
  });
  pf::addMethod(
      cls, lm::generatePasteboardTypesDataForPayloadArray,
      [](pf::Object*, pf::Sel, const pf::Id& payload, const pf::Id& key) { return typesDataFor(payload, key); });
  pf::addMethod(cls, lm::payloadArray, [](pf::Object* self, pf::Sel) -> pf::Id {
    // Successful decryption says nothing about shape, so the opened object must pass the same test
    // savePayload applies before writing.
    pf::Id payload = openEntry(self, false);
    return validPayload(payload) ? payload : nullptr;
  });
  pf::addMethod(cls, lm::pasteboardTypesArray, [](pf::Object* self, pf::Sel) -> pf::Id {
    pf::Id types = openEntry(self, true);
    return validTypes(types) ? types : nullptr;
  });
  pf::addMethod(cls, lm::getDataFromPayloadDictionary,
                [](pf::Object*, pf::Sel, const pf::Id& item, const std::string& type) { return lookUp(item, type); });
  pf::addMethod(cls, lm::resolveObjectType, [](pf::Object*, pf::Sel, const pf::Id& value, const std::string& type) {
    return resolve(value, type);
  });
}
