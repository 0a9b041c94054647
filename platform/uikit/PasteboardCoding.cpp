#include <mutex>
#include <string>
#include <vector>

#include "platform/objects/Data.h"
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
  std::mutex mutex;
  std::vector<std::unique_ptr<Registration>> registrations;
};

Codings& codings() {
  static auto* all = [] {
    auto* made = new Codings();
    made->registrations.push_back(std::make_unique<Registration>(Registration{
        UIPasteboardTypeListImage,
        {[](const Id& value) -> std::optional<Bytes> {
           Id png = UIImagePNGRepresentation(value);
           if (!png) return std::nullopt;
           return Bytes(static_cast<Data*>(png.get())->bytes());
         },
         [](ByteView data) -> Id { return Image::withData(data); }}}));
    return made;
  }();
  return *all;
}

}  // namespace

void registerPasteboardCoding(const std::vector<std::string>& types, PasteboardCoding coding) {
  Codings& all = codings();
  std::lock_guard<std::mutex> lock(all.mutex);
  all.registrations.push_back(std::make_unique<Registration>(Registration{types, std::move(coding)}));
}

const PasteboardCoding* detail::pasteboardCodingFor(std::string_view type) {
  Codings& all = codings();
  std::lock_guard<std::mutex> lock(all.mutex);
  for (auto it = all.registrations.rbegin(); it != all.registrations.rend(); ++it)
    for (const std::string& t : (*it)->types)
      if (t == type) return &(*it)->coding;
  return nullptr;
}

}  // namespace pf
