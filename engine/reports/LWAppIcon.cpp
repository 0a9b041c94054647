/*
 * Picks the app's icon and encodes it. getAppIconData runs three steps: iconFileNames gathers
 * candidate names, largestImage loads them and compares areas, and representation turns the winner
 * into bytes. When no image loads, a nil image passes to the last step, which answers with no
 * bytes.
 */
#include "engine/reports/LWAppIcon.h"

#include "platform/app/Bundle.h"
#include "platform/objects/Data.h"
#include "platform/uikit/Image.h"

namespace {

constexpr double kJPEGQuality = 0.9;

const char* const kFixedIconNames[] = {"Icon.png",       "Icon@2x.png",    "Icon-72.png",
                                       "Icon-72@2x.png", "Icon-Small.png", "Icon-Small@2x.png"};

// The strings of a list value; none when VALUE is not a list.
std::optional<std::vector<std::string>> namesIn(const pf::Plist* value) {
  const pf::Plist::Array* list = value ? value->asArray() : nullptr;
  if (!list) return std::nullopt;
  std::vector<std::string> names;
  for (const pf::Plist& entry : *list) {
    // Entries that are not strings are skipped, so a list without strings gives an empty vector,
    // not nullopt.
    if (const std::string* name = entry.asString()) names.push_back(*name);
  }
  return names;
}

const pf::Plist* entryOf(const pf::Plist* dictionary, const char* key) {
  // Null in gives null out, which lets lookups be nested without checks between them.
  const pf::PlistDictionary* entries = dictionary ? dictionary->asDictionary() : nullptr;
  return entries ? entries->find(key) : nullptr;
}

}  // namespace

std::vector<std::string> LWAppIcon::iconFileNames() {
  pf::Id bundle = pf::msg::NSBundle::mainBundle(pf::Bundle::runtimeClass());
  const pf::Plist info = bundle ? pf::Plist(pf::msg::NSBundle::infoDictionary(bundle)) : pf::Plist();
  // entryOf points into info, so info must live until namesIn has copied the strings.
  const pf::Plist* primary = entryOf(entryOf(&info, "CFBundleIcons"), "CFBundlePrimaryIcon");
  std::optional<std::vector<std::string>> names = namesIn(entryOf(primary, "CFBundleIconFiles"));
  // Tried when the primary value is absent or not a list; an empty primary list goes straight to
  // the fixed names.
  if (!names) names = namesIn(entryOf(&info, "CFBundleIconFiles"));
  if (!names || names->empty())
    names = std::vector<std::string>(std::begin(kFixedIconNames), std::end(kFixedIconNames));
  return *names;
}

pf::Id LWAppIcon::largestImage(const std::vector<std::string>& names) {
  pf::Id largest;
  double largestArea = 0;
  for (const std::string& name : names) {
    pf::Id image = pf::msg::UIImage::imageNamed(pf::Image::runtimeClass(), name);
    if (!image) continue;
    const pf::CGSize size = pf::msg::UIImage::size(image);
    const double area = size.width * size.height;
    // The first image wins even with area 0; after that 76 x 76 (5776) replaces 60 x 60 (3600),
    // while an equal area does not.
    if (!largest || area > largestArea) {
      largest = image;
      largestArea = area;
    }
  }
  return largest;
}

std::optional<pf::Bytes> LWAppIcon::representation(const pf::Id& image, const Encoder& png, const Encoder& jpeg) {
  if (!image) return std::nullopt;
  pf::Id data = png(image);
  if (!data) data = jpeg(image);
  auto* bytes = dynamic_cast<pf::Data*>(data.get());
  // Covers both encoders giving nil as well as an object that is not a pf::Data.
  if (!bytes) return std::nullopt;
  return pf::Bytes(bytes->bytes());
}

std::optional<pf::Bytes> LWAppIcon::getAppIconData() {
  return representation(
      largestImage(iconFileNames()), [](const pf::Id& image) { return pf::UIImagePNGRepresentation(image); },
      [](const pf::Id& image) { return pf::UIImageJPEGRepresentation(image, kJPEGQuality); });
}
