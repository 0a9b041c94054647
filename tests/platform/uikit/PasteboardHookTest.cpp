// Hooks exchanged into UIPasteboard see every call that reaches their
// method: the factories from every path, C++ shortcuts included, and each
// typed reader and writer through the steps it funnels into. Each scenario
// exchanges methods, so it runs as a child app process.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/objects/Data.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/Pasteboard.h"
#include "tests/support/AppProcessRunner.h"

namespace {

namespace pb = pf::msg::UIPasteboard;
using pf::Bytes;
using pf::Id;

// The list is created on first use and never deleted, so hooks that still run while the process
// exits find it alive. One list serves all traced messages, which is why a scenario clears it just
// before the calls it wants to look at.
std::vector<std::string>& trace() {
  static auto* calls = new std::vector<std::string>();
  return *calls;
}

// Exchanges a body into MESSAGE that records the selector and calls through.
template <class R, pf::MessageKind K, class... A>
bool traced(const pf::Message<R(A...), K>& message) {
  using Self = std::conditional_t<K == pf::MessageKind::Class, pf::Class*, pf::Object*>;
  // The hook is first added under the prefixed selector, then the two implementations are swapped.
  // After that the real selector runs the hook, and the prefixed one runs the genuine method, so
  // the call to original inside the hook goes to the genuine code and does not recurse.
  const auto original = pf::prefixed(message, "test_original_");
  const std::string name = message.name();
  pf::Class* cls = pf::Pasteboard::runtimeClass();
  // The exchange is tried after the add has succeeded, because there would be nothing to swap in
  // otherwise. The result is false when either step fails, and callers give up on the scenario
  // then.
  return pf::addMethod(cls, original,
                       [original, name](Self self, pf::Sel, A... args) -> R {
                         // The name is recorded before calling through, so an outer method stands
                         // ahead of the methods it calls. With setString: the list therefore
                         // starts with setString: and goes on to setStrings:.
                         trace().push_back(name);
                         return original(self, args...);
                       }) &&
         pf::exchangeMethods(cls, message, original);
}

LW_APP_MAIN(GeneralPasteboardHookIsReachedFromEveryPath) {
  pf::Class* cls = pf::Pasteboard::runtimeClass();
  const Id genuine = pf::Pasteboard::general();
  if (!genuine) return 1;
  const std::string generalName = *pf::UIPasteboardNameGeneral();

  // The hook answers a stand-in (as a proxy would) and reaches the original.
  const Id standIn = pf::make<pf::Object>();
  const auto original = pf::prefixed(pb::generalPasteboard, "test_original_");
  // The hook captures by value, so it holds its own copy of the shared pointer. Both copies point
  // at one vector, which lets the test read what the hook stored.
  auto reached = std::make_shared<std::vector<Id>>();
  if (!pf::addMethod(cls, original,
                     [=](pf::Class* c, pf::Sel) -> Id {
                       reached->push_back(original(c));
                       return standIn;
                     }) ||
      !pf::exchangeMethods(cls, pb::generalPasteboard, original))
    return 1;

  // The paths that use a name pass the name of the general pasteboard, so they too must end in
  // generalPasteboard, whatever the create flag says.
  const struct {
    const char* path;
    std::function<Id()> get;
  } paths[] = {
      {"C++ shortcut", [] { return pf::Pasteboard::general(); }},
      {"class message", [cls] { return pb::generalPasteboard(cls); }},
      {"by name, create NO", [&] { return pb::pasteboardWithName(cls, generalName, false); }},
      {"by name, create YES", [&] { return pb::pasteboardWithName(cls, generalName, true); }},
      {"by-name shortcut", [&] { return pf::Pasteboard::withName(generalName, false); }},
  };
  for (const auto& p : paths) EXPECT_EQ(standIn, p.get()) << p.path;
  // Five paths must leave five entries. A path that bypassed the hook would leave fewer, and one
  // that passed it twice would leave more, even if the answer looked right.
  EXPECT_EQ(std::size(paths), reached->size());
  for (const Id& r : *reached) EXPECT_EQ(genuine, r);

  // A unique pasteboard is made through pasteboardWithName:create:.
  if (!traced(pb::pasteboardWithName)) return 1;
  // Drops whatever was recorded so far, so that the comparison below sees the calls of
  // withUniqueName and nothing else.
  trace().clear();
  EXPECT_TRUE(pf::Pasteboard::withUniqueName());
  EXPECT_EQ(std::vector<std::string>{"pasteboardWithName:create:"}, trace());
  return 0;
}

LW_APP_MAIN(TypedCallsReachThePrimitivesTheyFunnelInto) {
  // The chain stops at the first message that cannot be hooked, and the scenario ends with 1,
  // since a trace with gaps would make the comparisons below meaningless.
  const bool hooked =
      traced(pb::setString) && traced(pb::setStrings) && traced(pb::setURL) && traced(pb::setURLs) &&
      traced(pb::setImage) && traced(pb::setImages) && traced(pb::setColor) && traced(pb::setColors) &&
      traced(pb::setData) && traced(pb::setValue) && traced(pb::setItems) && traced(pb::setItemsOptions) &&
      traced(pb::addItems) && traced(pb::string) && traced(pb::strings) && traced(pb::url) && traced(pb::urls) &&
      traced(pb::image) && traced(pb::images) && traced(pb::color) && traced(pb::colors) && traced(pb::items) &&
      traced(pb::dataForPasteboardType) && traced(pb::dataForPasteboardTypeInItemSet) &&
      traced(pb::valueForPasteboardType) && traced(pb::valuesForPasteboardTypeInItemSet) && traced(pb::hasStrings) &&
      traced(pb::hasURLs) && traced(pb::hasImages) && traced(pb::hasColors) && traced(pb::containsPasteboardTypes) &&
      traced(pb::containsPasteboardTypesInItemSet) && traced(pb::pasteboardTypes);
  if (!hooked) return 1;
  const Id board = pf::Pasteboard::general();
  const Id image = pf::Image::withPixels(1, 1, Bytes{1, 2, 3, 4});
  const pf::URL site = *pf::URL::parse("https://example.com/");
  using V = std::vector<std::string>;
  // The replacing writers end in this tail, as setItems: itself goes on to setItems:options:. The
  // rows name the steps before it and append it with the helper below.
  const V replace{"setItems:", "setItems:options:"};
  // The first list is taken by value, so it can be extended and returned while the shared tail
  // stays unchanged for the next row.
  const auto then = [](V first, const V& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
  };
  // Each row pairs a call with the full list of hooked methods it must pass, outermost first. The
  // setString: row expands to setString:, setStrings:, setItems:, setItems:options:. An empty
  // color list and an object that is no color still have to travel the whole way.
  const struct {
    std::function<void()> call;
    V reached;
  } cases[] = {
      {[&] { pb::setString(board, std::string("s")); }, then({"setString:", "setStrings:"}, replace)},
      {[&] { pb::setStrings(board, V{"s"}); }, then({"setStrings:"}, replace)},
      {[&] { pb::setURL(board, site); }, then({"setURL:", "setURLs:"}, replace)},
      {[&] { pb::setURLs(board, std::vector<pf::URL>{site}); }, then({"setURLs:"}, replace)},
      {[&] { pb::setImage(board, image); }, then({"setImage:", "setImages:"}, replace)},
      {[&] { pb::setImages(board, std::vector<pf::Id>{image}); }, then({"setImages:"}, replace)},
      {[&] { pb::setColor(board, pf::make<pf::Object>()); }, then({"setColor:", "setColors:"}, replace)},
      {[&] { pb::setColors(board, std::vector<pf::Id>{}); }, then({"setColors:"}, replace)},
      {[&] { pb::setData(board, Bytes{1}, "t"); }, then({"setData:forPasteboardType:"}, replace)},
      {[&] { pb::setValue(board, pf::make<pf::Data>(Bytes{1}), "t"); },
       then({"setValue:forPasteboardType:", "setData:forPasteboardType:"}, replace)},
      {[&] {
         pb::setItems(board, pf::PasteboardItems{{{"t", Bytes{1}}}});
       },
       replace},
      {[&] {
         // This is the bottom of the replacing writers, so the trace holds just its own name.
         pb::setItemsOptions(board, pf::PasteboardItems{{{"t", Bytes{1}}}}, {});
       },
       {"setItems:options:"}},
      {[&] {
         // Appending is a path of its own: it must not show up as a replacing write, so neither
         // setItems: nor setItems:options: may appear.
         pb::addItems(board, pf::PasteboardItems{{{"t", Bytes{1}}}});
       },
       {"addItems:"}},
      {[&] { pb::string(board); }, {"string", "strings", "items"}},
      {[&] { pb::url(board); }, {"URL", "URLs", "items"}},
      {[&] { pb::image(board); }, {"image", "images", "items"}},
      {[&] { pb::color(board); }, {"color", "colors", "items"}},
      {[&] { pb::dataForPasteboardType(board, "t"); }, {"dataForPasteboardType:", "dataForPasteboardType:inItemSet:"}},
      {[&] { pb::valueForPasteboardType(board, "t"); },
       {"valueForPasteboardType:", "dataForPasteboardType:", "dataForPasteboardType:inItemSet:"}},
      {[&] { pb::valuesForPasteboardTypeInItemSet(board, "t", std::nullopt); },
       {"valuesForPasteboardType:inItemSet:", "dataForPasteboardType:inItemSet:"}},
      {[&] { pb::hasStrings(board); }, {"hasStrings", "containsPasteboardTypes:inItemSet:"}},
      {[&] { pb::hasURLs(board); }, {"hasURLs", "containsPasteboardTypes:inItemSet:"}},
      {[&] { pb::hasImages(board); }, {"hasImages", "containsPasteboardTypes:inItemSet:"}},
      {[&] { pb::hasColors(board); }, {"hasColors", "containsPasteboardTypes:inItemSet:"}},
      {[&] { pb::containsPasteboardTypes(board, {"t"}); },
       {"containsPasteboardTypes:", "containsPasteboardTypes:inItemSet:"}},
      {[&] { pb::pasteboardTypes(board); }, {"pasteboardTypes"}},
  };
  for (const auto& c : cases) {
    // The trace is shared by all rows, so it is emptied before each call. The calls that built the
    // table's colors and data could not disturb it either.
    trace().clear();
    c.call();
    // The whole list is compared, so a missing, extra or reordered step fails the row. The first
    // expected name labels the failure.
    EXPECT_EQ(c.reached, trace()) << c.reached.front();
  }
  // The hooks called through: the writes landed.
  pb::setString(board, std::string("landed"));
  // The rows above look at names and ignore values. Reading back the string shows that the hooks
  // hand arguments down and results up on both the write and the read path.
  EXPECT_EQ("landed", pb::string(board));
  return 0;
}

TEST(PasteboardHooks, GeneralPasteboardHookIsReachedFromEveryPath) {
  lwtest::TempDevice device;
  EXPECT_TRUE((device->installApp({"com.example.host", {"hostapp"}, {}})).ok());
  // The last string must match the name given to LW_APP_MAIN above. The swapped methods live in
  // the child process and vanish with it, so the other tests keep the genuine ones.
  EXPECT_EQ(0, lwtest::runApp({device.root(), "com.example.host", "GeneralPasteboardHookIsReachedFromEveryPath"}));
}

TEST(PasteboardHooks, TypedCallsReachThePrimitivesTheyFunnelInto) {
  lwtest::TempDevice device;
  EXPECT_TRUE((device->installApp({"com.example.host", {"hostapp"}, {}})).ok());
  EXPECT_EQ(0, lwtest::runApp({device.root(), "com.example.host", "TypedCallsReachThePrimitivesTheyFunnelInto"}));
}

}  // namespace
