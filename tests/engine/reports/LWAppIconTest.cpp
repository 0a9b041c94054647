// The app icon: which names are tried, which image wins, and the data it
// is handed out as, read back with libpng and libjpeg.

#include <gtest/gtest.h>

#include "IconImages.h"
#include "engine/reports/LWAppIcon.h"
#include "platform/app/Bundle.h"
#include "platform/uikit/Image.h"
#include "tests/support/InProcessApp.h"

namespace {

using reportstest::Pixels;

// The name is the full file name, so an "@2x" is part of it, while pixels counts real pixels
// whatever the scale.
struct IconFile {
  const char* name;
  std::uint32_t pixels;  // a square of this side
  std::uint32_t rgb;
};

struct IconCase {
  const char* name;
  pf::PlistDictionary info;
  std::vector<IconFile> files;
  // Unset when getAppIconData must give no data at all.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> expected;  // side in pixels, colour
};

pf::Plist list(std::initializer_list<const char*> names) {
  pf::Plist::Array items;
  for (const char* name : names) items.emplace_back(std::string(name));
  return pf::Plist(std::move(items));
}

// Nests the names under CFBundleIcons, CFBundlePrimaryIcon and CFBundleIconFiles. The innermost
// dictionary is filled first because each one is moved into its parent.
pf::PlistDictionary primaryIcons(std::initializer_list<const char*> names) {
  pf::PlistDictionary primary;
  primary.set("CFBundleIconFiles", list(names));
  pf::PlistDictionary icons;
  icons.set("CFBundlePrimaryIcon", pf::Plist(std::move(primary)));
  pf::PlistDictionary info;
  info.set("CFBundleIcons", pf::Plist(std::move(icons)));
  return info;
}

// Takes the dictionary by value, so it can extend the result of primaryIcons or start from {}.
// With no names it still sets the key, to an empty array, which is a different input from an
// absent key.
pf::PlistDictionary topLevel(pf::PlistDictionary info, std::initializer_list<const char*> names) {
  info.set("CFBundleIconFiles", list(names));
  return info;
}

class AppIconTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(AppIconTest, LargestIconInPointsAsPNG) {
  const IconCase& c = GetParam();
  lwtest::InProcessAppOptions options;
  options.bundle.infoPlist = c.info;
  lwtest::InProcessApp app(options);
  // The folder comes from the running app's main bundle, so the app must be up before the icons
  // are written, and they must be there before getAppIconData looks for them.
  pf::Id bundle = pf::msg::NSBundle::mainBundle(pf::Bundle::runtimeClass());
  const std::string folder = pf::msg::NSBundle::resourcePath(bundle);
  for (const IconFile& file : c.files)
    reportstest::writePNG(folder + "/" + file.name, file.pixels, file.pixels, file.rgb);

  std::optional<pf::Bytes> data = LWAppIcon::getAppIconData();
  if (!c.expected) {
    EXPECT_FALSE(data);
    return;
  }
  ASSERT_TRUE(data);
  std::optional<Pixels> read = reportstest::readPNG(*data);
  ASSERT_TRUE(read) << "not a PNG";
  // Sizes are compared in pixels although the choice is by points: the 152-pixel "@2x" icon counts
  // as 76 points a side but is handed out 152 wide. The colour shows which file won when sizes are
  // equal.
  EXPECT_EQ(read->width, c.expected->first);
  EXPECT_EQ(read->height, c.expected->first);
  EXPECT_EQ(read->firstPixel, c.expected->second);
}

// Both list cases also place a larger file outside the list that counts: Huge.png at 500 pixels
// and Icon.png at 99 must lose. The primary list's names carry no scale or extension, yet must
// find the "@2x.png" files.
INSTANTIATE_TEST_SUITE_P(Icons, AppIconTest,
                         ::testing::Values(
                             // The primary icon's list wins over the top-level one.
                             IconCase{"PrimaryIconList",
                                      topLevel(primaryIcons({"AppIcon60x60", "AppIcon76x76"}), {"Huge.png"}),
                                      {{"AppIcon60x60@2x.png", 120, 0x102030},
                                       {"AppIcon76x76@2x.png", 152, 0x405060},
                                       {"Huge.png", 500, 0xffffff}},
                                      std::make_pair(152u, 0x405060u)},
                             IconCase{
                                 "TopLevelList",
                                 topLevel({}, {"small.png", "large.png"}),
                                 {{"small.png", 10, 0x111111}, {"large.png", 30, 0x222222}, {"Icon.png", 99, 0x333333}},
                                 std::make_pair(30u, 0x222222u)},
                             // An empty list counts as none: the fixed names are tried.
                             IconCase{"EmptyListFallsBackToFixedNames",
                                      topLevel({}, {}),
                                      {{"Icon.png", 57, 0x010203}, {"Icon-72.png", 72, 0x040506}},
                                      std::make_pair(72u, 0x040506u)},
                             // A 100-pixel "@2x" image is 50 points: smaller than 72 points at 1x.
                             IconCase{"AreaInPointsNotPixels",
                                      {},
                                      {{"Icon@2x.png", 100, 0x0a0b0c}, {"Icon-72.png", 72, 0x0d0e0f}},
                                      std::make_pair(72u, 0x0d0e0fu)},
                             IconCase{"FirstOfEqualAreasWins",
                                      topLevel({}, {"a.png", "b.png"}),
                                      {{"a.png", 20, 0xff0000}, {"b.png", 20, 0x0000ff}},
                                      std::make_pair(20u, 0xff0000u)},
                             IconCase{"NoIcon", {}, {}, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AppIconData, FallsBackToJPEGWhenPNGFailsAndIsNoneWhenBothFail) {
  lwtest::InProcessApp app;
  // 4 by 2 pixels at 4 bytes each make the 32 bytes.
  pf::Id image = pf::Image::withPixels(4, 2, pf::Bytes(std::vector<std::uint8_t>(32, 0x80)));
  ASSERT_TRUE(image);
  // The encoders are arguments, so a PNG failure can be staged by one that returns null;
  // representation must then turn to the second.
  auto noPNG = [](const pf::Id&) -> pf::Id { return nullptr; };
  auto jpeg = [](const pf::Id& i) { return pf::UIImageJPEGRepresentation(i, 0.9); };
  std::optional<pf::Bytes> data = LWAppIcon::representation(image, noPNG, jpeg);
  ASSERT_TRUE(data);
  std::optional<Pixels> read = reportstest::readJPEG(*data);
  ASSERT_TRUE(read) << "not a JPEG";
  EXPECT_EQ(read->width, 4u);
  EXPECT_EQ(read->height, 2u);
  EXPECT_FALSE(LWAppIcon::representation(image, noPNG, noPNG));
  // A null image gives no data, even with an encoder that works for a real one.
  EXPECT_FALSE(LWAppIcon::representation(nullptr, jpeg, jpeg));
}

}  // namespace
