/*
 * Builds a device in a new temporary folder, installs four apps on it and lets one of them serve a
 * drag of two items that two others have dropped. One table of offers drives both halves: the
 * setup registers a loader per row, and the lookup works out from the same rows what a receiver
 * should get, so an entry can compare the real answer with it. The setup runs on the first request
 * for the fixture; later inputs share its device and drag.
 */
#include "fuzz/entries/DragFixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fuzz/FuzzCheck.h"
#include "platform/objects/Data.h"
#include "platform/uikit/DragDrop.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/Progress.h"
#include "platform/uikit/detail/ItemTransfer.h"

namespace lwfuzz {
namespace {

namespace fs = std::filesystem;
namespace ip = pf::msg::NSItemProvider;

struct Offer {
  // Index into the two providers of the setup, so a row must keep it at 0 or 1.
  std::size_t item;
  const char* type;
  pf::ItemProviderVisibility visibility;
  const char* text;
};
constexpr Offer kOffers[] = {
    {0, "public.utf8-plain-text", pf::ItemProviderVisibility::All, "for all"},
    {0, "com.example.team", pf::ItemProviderVisibility::Team, "for the team"},
    {0, "com.example.mine", pf::ItemProviderVisibility::OwnProcess, "for this process"},
    {1, "public.data", pf::ItemProviderVisibility::Group, "for the group"},
};

DragFixture makeFixture() {
  std::string pattern = (fs::temp_directory_path() / "lw-fuzz-drag-XXXXXX").string();
  // mkdtemp fills in the X's in place, so from here on the string names the new folder.
  LW_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
  auto opened = pf::Device::open(pattern);
  LW_FUZZ_CHECK(opened.ok());
  const std::shared_ptr<pf::Device>& device = *opened;
  LW_FUZZ_CHECK(device->installApp({"com.example.source", {}, {"group.com.example.shared"}}).ok());
  LW_FUZZ_CHECK(device->installApp({"com.example.sibling", {}, {}}).ok());
  LW_FUZZ_CHECK(device->installApp({"org.other.viewer", {}, {"group.com.example.shared"}}).ok());
  LW_FUZZ_CHECK(device->installApp({"org.other.stranger", {}, {}}).ok());
  std::vector<pf::Id> providers{pf::ItemProvider::make(), pf::ItemProvider::make()};
  for (const Offer& offer : kOffers) {
    std::string text = offer.text;
    ip::registerDataRepresentation(providers[offer.item], offer.type, static_cast<pf::Integer>(offer.visibility),
                                   [text](ip::DataCompletion done) {
                                     done(pf::make<pf::Data>(pf::Bytes::fromString(text)), std::nullopt);
                                     return pf::Progress::make(1);
                                   });
  }
  std::vector<pf::Id> items;
  for (const pf::Id& provider : providers) items.push_back(pf::DragItem::make(provider));
  // The drops: one of this process, the other's record written beside it.
  pf::detail::recordDrop(*device, "SESSION-A", "org.other.viewer", static_cast<int>(::getpid()));
  // The process id is that of this running process, as in the drop above.
  pf::PlistDictionary sibling{{"receiver", std::string("com.example.sibling")},
                              {"process", static_cast<std::int64_t>(::getpid())}};
  LW_FUZZ_CHECK(pf::detail::keepRecord(device->runDirectory() / "drag" / "drops" / "SESSION-A" / "sibling.plist",
                                       pf::Plist(std::move(sibling)), "drop")
                    .ok());
  return DragFixture{device, pf::detail::ServedDrag{device, "SESSION-A", items, "com.example.source"}};
}

}  // namespace

DragFixture& dragFixture() {
  static DragFixture* fixture = new DragFixture(makeFixture());
  return *fixture;
}

// Judges by the receiver's name, without asking the device: item 1 with "public.data" gives "for
// the group" to "org.other.viewer" and nothing to "com.example.sibling".
std::optional<std::string> servedTo(std::size_t item, const std::string& type, const std::string& receiver) {
  for (const Offer& offer : kOffers) {
    if (offer.item != item || type != offer.type) continue;
    bool admitted = false;
    switch (offer.visibility) {
      case pf::ItemProviderVisibility::All: admitted = true; break;
      case pf::ItemProviderVisibility::Team: admitted = receiver == "com.example.sibling"; break;
      case pf::ItemProviderVisibility::Group: admitted = receiver == "org.other.viewer"; break;
      // OwnProcess ends here, refused to every receiver.
      default: break;
    }
    return admitted ? std::optional<std::string>(offer.text) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace lwfuzz
