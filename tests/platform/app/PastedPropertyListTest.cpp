// Any app may put an item on the general pasteboard. An item of a few
// hundred bytes whose property list shares one object through four levels
// of arrays (as Python's plistlib writes a list that holds the same list
// many times) would expand to 810,000 copies when read: a reader builds no
// more than a fixed multiple of what it was handed, so every paste of such
// an item is refused at once.
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/Plist.h"
#include "platform/uikit/Pasteboard.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/PythonPeer.h"

namespace {

namespace pb = pf::msg::UIPasteboard;

constexpr const char* kPastedType = "com.example.archive";

pf::Bytes fromHex(const std::string& hex) {
  pf::Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

LW_APP_MAIN(PeerCopiesAnExpandingItem) {
  pf::Id general = pf::Pasteboard::general();
  pb::setItems(general, pf::PasteboardItems{{{kPastedType, fromHex(lwtest::currentLaunch().environment.at("item"))}}});
  return 0;
}

TEST(PastedPropertyList, AnItemThatExpandsAMillionFoldIsRefusedWhenRead) {
  auto made = lwtest::runPython(R"PY(
import plistlib
leaf = [b"A" * 64] * 30
for _ in range(3):
    leaf = [leaf] * 30
print(plistlib.dumps(leaf, fmt=plistlib.FMT_BINARY).hex())
)PY");
  ASSERT_EQ(0, made.status) << made.output;
  const std::string hex = made.output.substr(0, made.output.find('\n'));
  ASSERT_LT(hex.size() / 2, 400u) << "a few hundred bytes";

  lwtest::InProcessApp app({.otherApps = {{"com.example.peer", {}, {}}}});
  ASSERT_EQ(0, lwtest::runApp({app.deviceRoot(), "com.example.peer", "PeerCopiesAnExpandingItem", {{"item", hex}}}));
  auto pasted = pb::dataForPasteboardTypeInItemSet(pf::Pasteboard::general(), kPastedType, std::nullopt);
  ASSERT_TRUE(pasted && pasted->size() == 1u);
  EXPECT_EQ(fromHex(hex), pasted->front());
  std::string error;
  EXPECT_FALSE(pf::Plist::read(pasted->front(), &error));
  EXPECT_NE(std::string::npos, error.find("too many")) << error;
}

}  // namespace
