/*
 * Keeps the table that turns value objects into pasteboard bytes and back, chosen by type
 * identifier. It is filled with the four built-in families on first use, whether that is a
 * registration or a lookup. Later registrations are appended and lookups run from the newest entry
 * to the oldest, so a new coding shadows an old one without replacing it. Lookups hand out a
 * pointer that is used after the mutex is released, which relies on entries staying in place for
 * good.
 */
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/ThreadAnnotations.h"
#include "platform/coding/KeyedArchiver.h"
#include "platform/coding/KeyedUnarchiver.h"
#include "platform/foundation/StringValue.h"
#include "platform/objects/Data.h"
#include "platform/objects/String.h"
#include "platform/objects/URLObject.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/detail/PasteboardMethods.h"

namespace pf {
namespace {

struct Registration {
  std::vector<std::string> types;
  PasteboardCoding coding;
};

// Registrations live for the process and are never removed, so a found
// coding stays valid; newer ones are searched first.
struct Codings {
  Mutex mutex;
  // Held by pointer so that growth of the vector moves the pointers and not the registrations; a
  // coding already handed out keeps its address.
  std::vector<std::unique_ptr<Registration>> registrations PF_GUARDED_BY(mutex);
};

// A null Id and an object of another class both give nullopt, so a failed conversion to data ends
// as "nothing to write".
std::optional<Bytes> copiedBytesOf(const Id& data) {
  auto* bytes = dynamic_cast<Data*>(data.get());
  if (!bytes) return std::nullopt;
  return Bytes(bytes->bytes());
}

// The result is a view into DATA, not a copy, and must be used while those bytes live.
std::optional<std::string_view> utf8(ByteView data) {
  if (!isValidUTF8(data.asStringView())) return std::nullopt;
  return data.asStringView();
}

// The OS's own codings: text as NSString, URLs as NSURL, images as UIImage
// (PNG), colors as UIColor (its secure keyed archive).
std::vector<std::unique_ptr<Registration>> builtIn() {
  std::vector<std::unique_ptr<Registration>> all;
  const auto add = [&](const std::vector<std::string>& types, PasteboardCoding coding) {
    all.push_back(std::make_unique<Registration>(Registration{types, std::move(coding)}));
  };
  add(UIPasteboardTypeListString, {[](const Id& value) -> std::optional<Bytes> {
                                     const std::string* text = stringText(value);
                                     if (!text) return std::nullopt;
                                     return Bytes::fromString(*text);
                                   },
                                   [](ByteView data) -> Id {
                                     auto text = utf8(data);
                                     return text ? makeString(*text) : nullptr;
                                   }});
  add(UIPasteboardTypeListURL, {[](const Id& value) -> std::optional<Bytes> {
                                  const URL* url = urlOf(value);
                                  if (!url) return std::nullopt;
                                  return Bytes::fromString(url->absoluteString());
                                },
                                [](ByteView data) -> Id {
                                  auto text = utf8(data);
                                  // Bytes that are not UTF-8 and text that does not parse as a URL
                                  // both end as nil.
                                  auto url = text ? URL::parse(*text) : std::nullopt;
                                  return url ? makeURL(*url) : nullptr;
                                }});
  add(UIPasteboardTypeListImage, {[](const Id& value) { return copiedBytesOf(UIImagePNGRepresentation(value)); },
                                  [](ByteView data) -> Id { return Image::withData(data); }});
  add(UIPasteboardTypeListColor,
      {[](const Id& value) -> std::optional<Bytes> {
         // Stops null and objects of other classes before the archiver, so nothing but a Color is
         // written under the color type.
         if (!dynamic_cast<Color*>(value.get())) return std::nullopt;
         // No error receiver is passed; a result that is not a Data object shows up as nullopt
         // from copiedBytesOf.
         return copiedBytesOf(msg::NSKeyedArchiver::archivedDataWithRootObjectRequiringSecureCoding(
             KeyedArchiver::runtimeClass(), value, true, nullptr));
       },
       [](ByteView data) -> Id {
         // Names Color as the class expected at the root of the archive. The bytes are wrapped in
         // a Data because the message takes an object.
         return msg::NSKeyedUnarchiver::unarchivedObjectOfClass(KeyedUnarchiver::runtimeClass(), Color::runtimeClass(),
                                                                make<Data>(Bytes(data)), nullptr);
       }});
  return all;
}

Codings& codings() {
  // Never deleted, so codings handed out remain valid through process exit.
  static auto* all = [] {
    auto* made = new Codings();
    // No other thread can reach the new table yet; the lock satisfies the PF_GUARDED_BY rule on
    // registrations.
    MutexLock lock(made->mutex);
    made->registrations = builtIn();
    return made;
  }();
  return *all;
}

}  // namespace

// Takes over type by type: registering for public.png alone leaves public.jpeg with the built-in
// image coding.
void registerPasteboardCoding(const std::vector<std::string>& types, PasteboardCoding coding) {
  Codings& all = codings();
  MutexLock lock(all.mutex);
  all.registrations.push_back(std::make_unique<Registration>(Registration{types, std::move(coding)}));
}

// Compares identifiers as exact strings, so a type related to a listed one but not listed itself
// finds nothing. Null means there is no coding, and the caller has to handle it.
const PasteboardCoding* detail::pasteboardCodingFor(std::string_view type) {
  Codings& all = codings();
  MutexLock lock(all.mutex);
  for (auto it = all.registrations.rbegin(); it != all.registrations.rend(); ++it)
    for (const std::string& t : (*it)->types)
      if (t == type) return &(*it)->coding;
  return nullptr;
}

}  // namespace pf
