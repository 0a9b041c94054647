// UIPasteboard inside one app process: typed writers and readers over the
// stored type-to-data items, item sets, change counts and notifications,
// expiration on the virtual clock, named pasteboards.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/app/NotificationCenter.h"
#include "platform/device/PasteboardStore.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/SystemLog.h"
#include "platform/objects/Data.h"
#include "platform/objects/String.h"
#include "platform/objects/URLObject.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/Pasteboard.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/PasteboardPeer.h"

namespace {

namespace pb = pf::msg::UIPasteboard;
using pf::Bytes;
using pf::Id;
using pf::PasteboardItem;
using pf::PasteboardItems;

Bytes text(const char* s) { return Bytes::fromString(s); }

// The buffer is 2 × 3 pixels of four bytes, 24 in all. Unequal sides let a reader that mixes up
// width and height be noticed.
Id tinyImage() {
  Bytes rgba(2 * 3 * 4, 0x7f);
  return pf::Image::withPixels(2, 3, rgba);
}

// The app member stands before the pasteboard because members are initialized in that order and
// the pasteboard is asked for inside a running app. On teardown the handle is released first.
class PasteboardTest : public ::testing::Test {
 protected:
  lwtest::InProcessApp app_;
  Id general_ = pf::Pasteboard::general();
};

TEST_F(PasteboardTest, TypedWritersStoreTypeToDataItemsThatTheReadersAnswer) {
  const pf::URL site = *pf::URL::parse("https://example.com/a?b=c");
  // Each row holds a writer and the exact items it must leave, types as well as bytes, so the
  // stored form is checked separately from the typed readers.
  struct Case {
    const char* name;
    std::function<void(const Id&)> write;
    PasteboardItems stored;
  };
  const Case cases[] = {
      {"setString:",
       [](const Id& p) { pb::setString(p, std::string("héllo")); },
       {{{pf::kUTTypeUTF8PlainText, text("héllo")}}}},
      {"setStrings:",
       [](const Id& p) {
         // Two strings become two items of one type each, not one item with two entries.
         pb::setStrings(p, std::vector<std::string>{"a", "b"});
       },
       {{{pf::kUTTypeUTF8PlainText, text("a")}}, {{pf::kUTTypeUTF8PlainText, text("b")}}}},
      {"setURL:", [&](const Id& p) { pb::setURL(p, site); }, {{{pf::kUTTypeURL, text("https://example.com/a?b=c")}}}},
      {"setURLs:",
       [&](const Id& p) {
         // The same URL given twice is stored twice; duplicates are not merged.
         pb::setURLs(p, std::vector<pf::URL>{site, site});
       },
       {{{pf::kUTTypeURL, text("https://example.com/a?b=c")}}, {{pf::kUTTypeURL, text("https://example.com/a?b=c")}}}},
      {"setData:forPasteboardType:",
       [](const Id& p) { pb::setData(p, text("raw"), "com.example.raw"); },
       {{{"com.example.raw", text("raw")}}}},
      {"setValue:forPasteboardType: with data",
       [](const Id& p) { pb::setValue(p, pf::make<pf::Data>(text("v")), "com.example.value"); },
       {{{"com.example.value", text("v")}}}},
      {"setItems:",
       [](const Id& p) {
         // The outer list holds one item and that item holds two types, so the expected item count
         // is 1 and not 2.
         pb::setItems(p, pf::PasteboardItems{{{"x", text("1")}, {"y", text("2")}}});
       },
       {{{"x", text("1")}, {"y", text("2")}}}},
      {"nil string clears", [](const Id& p) { pb::setString(p, std::nullopt); }, {}},
      {"nil data clears", [](const Id& p) { pb::setData(p, std::nullopt, "x"); }, {}},
      {"nil image clears", [](const Id& p) { pb::setImage(p, nullptr); }, {}},
  };
  for (const Case& c : cases) {
    // An old item is put in place before each writer runs. A writer that appended, or a nil write
    // that did nothing, would leave "stale" behind and fail the comparison.
    pb::setItems(general_, pf::PasteboardItems{{{"stale", text("old")}}});
    c.write(general_);
    EXPECT_EQ(c.stored, pb::items(general_)) << c.name;
    // The nil rows expect an empty list, so the count has to be 0 for them.
    EXPECT_EQ(static_cast<pf::Integer>(c.stored.size()), pb::numberOfItems(general_)) << c.name;
  }

  // The singular reader answers the first of the strings, the plural one answers both in order.
  // Asking for URLs gives nothing, as text is not taken for a URL.
  pb::setStrings(general_, std::vector<std::string>{"one", "two"});
  EXPECT_EQ("one", pb::string(general_));
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), pb::strings(general_));
  EXPECT_TRUE(pb::hasStrings(general_));
  EXPECT_FALSE(pb::hasURLs(general_));
  EXPECT_FALSE(pb::url(general_));

  // The URL replaces the two strings, which is why the string reader has nothing to answer
  // afterwards.
  pb::setURL(general_, site);
  EXPECT_EQ(site.absoluteString(), pb::url(general_)->absoluteString());
  EXPECT_TRUE(pb::hasURLs(general_));
  EXPECT_FALSE(pb::string(general_));

  pb::setImage(general_, tinyImage());
  // This handle keeps the image alive while the raw pointer taken from it below is in use.
  const Id pasted = pb::image(general_);
  auto* read = dynamic_cast<pf::Image*>(pasted.get());
  ASSERT_TRUE(read);
  EXPECT_EQ(2u, read->pixelWidth());
  EXPECT_TRUE(pb::hasImages(general_));
  // The image was stored in PNG form: the raw bytes under that type must decode as an image again,
  // and the value reader must already answer an image for it.
  EXPECT_TRUE(pf::Image::withData(pb::dataForPasteboardType(general_, pf::kUTTypePNG)->view()));
  EXPECT_TRUE(dynamic_cast<pf::Image*>(pb::valueForPasteboardType(general_, pf::kUTTypePNG).get()));

  // Text that is not UTF-8, and an item holding the later type of the
  // family only: the readers search the whole family in order.
  pb::setItems(general_,
               pf::PasteboardItems{{{pf::kUTTypeUTF8PlainText, Bytes{0xff, 0xfe}}}, {{"public.text", text("plain")}}});
  // The bytes 0xff 0xfe of the first item cannot be decoded, so that item is skipped and leaves no
  // gap in the list. The second item is found through public.text, so the singular reader answers
  // "plain" too.
  EXPECT_EQ((std::vector<std::string>{"plain"}), pb::strings(general_));
  EXPECT_EQ("plain", pb::string(general_));

  // Colors travel as their keyed archive; other objects are left out.
  pb::setColors(general_, std::vector<pf::Id>{pf::makeColor(0.25, 0.5, 0.75, 1.0), pf::make<pf::Object>()});
  // Two objects went in and one item is stored, because the plain object has no color to archive.
  // The reads below look at the first item, so it has to exist.
  ASSERT_EQ(1, pb::numberOfItems(general_));
  auto archive = pb::dataForPasteboardType(general_, pf::kUIPasteboardTypeColor);
  ASSERT_TRUE(archive);
  // These eight characters open a binary property list, which shows the archive form without
  // fixing the rest of its bytes.
  EXPECT_EQ("bplist00", std::string(archive->view().asStringView().substr(0, 8)));
  const Id pastedColor = pb::color(general_);
  auto* color = dynamic_cast<pf::Color*>(pastedColor.get());
  ASSERT_TRUE(color);
  // The components 0.25, 0.5 and 0.75 are exact in binary floating point, so they can be compared
  // for equality after the round trip.
  EXPECT_EQ((pf::Color::Components{0.25, 0.5, 0.75, 1.0}), color->components());
  EXPECT_TRUE(pb::hasColors(general_));
  // Writing an object that is no color still replaces the contents: the earlier color is gone and
  // no item takes its place.
  pb::setColor(general_, pf::make<pf::Object>());
  EXPECT_EQ(0, pb::numberOfItems(general_));
  EXPECT_FALSE(pb::color(general_));
}

TEST_F(PasteboardTest, ValuesAreTheOSObjectsOfTheirType) {
  // Text and URL types read as NSString and NSURL, unknown types as NSData.
  pb::setItems(general_, pf::PasteboardItems{{{pf::kUTTypeUTF8PlainText, text("words")},
                                              {pf::kUTTypeURL, text("https://example.com/x")},
                                              {"com.example.blob", Bytes{1, 2}}}});
  // All three types sit in one item, so each value below is picked by type from the first item.
  const Id words = pb::valueForPasteboardType(general_, pf::kUTTypeUTF8PlainText);
  ASSERT_TRUE(pf::stringText(words));
  EXPECT_EQ("words", *pf::stringText(words));
  const Id link = pb::valueForPasteboardType(general_, pf::kUTTypeURL);
  ASSERT_TRUE(pf::urlOf(link));
  EXPECT_EQ("https://example.com/x", pf::urlOf(link)->absoluteString());
  const Id blob = pb::valueForPasteboardType(general_, "com.example.blob");
  // The checked cast comes first, and it stops the test on a wrong class. The unchecked cast on
  // the next line relies on it.
  ASSERT_TRUE(dynamic_cast<pf::Data*>(blob.get()));
  EXPECT_EQ((Bytes{1, 2}), static_cast<pf::Data*>(blob.get())->bytes());
  EXPECT_FALSE(pb::valueForPasteboardType(general_, "com.example.absent"));

  // Written values: strings and URLs under any type, data as it is.
  const struct {
    Id value;
    // No value means that the write must leave nothing under the type, as with the plain object in
    // the last row.
    std::optional<Bytes> stored;
  } cases[] = {
      {pf::makeString("über"), text("über")},
      {pf::makeURL(*pf::URL::parse("https://example.com/y")), text("https://example.com/y")},
      {pf::make<pf::Data>(Bytes{9}), Bytes{9}},
      {pf::make<pf::Object>(), std::nullopt},
  };
  for (const auto& c : cases) {
    // Each row starts from an empty pasteboard. Otherwise the last row, which stores nothing,
    // could read the byte 9 left by the row before it.
    pb::setItems(general_, {});
    // The type is neither a text nor a URL type, so the stored bytes are decided by the class of
    // the value and not by the type's name.
    pb::setValue(general_, c.value, "com.example.any");
    EXPECT_EQ(c.stored, pb::dataForPasteboardType(general_, "com.example.any"));
  }
}

TEST_F(PasteboardTest, ItemSetsSelectItemsByTypeAndIndex) {
  // The checks below rest on this layout: item 0 has a and b, item 1 has b, item 2 has c and a.
  // The data names its item, so "a2" is type a of item 2.
  pb::setItems(general_, pf::PasteboardItems{{{"a", text("a0")}, {"b", text("b0")}},
                                             {{"b", text("b1")}},
                                             {{"c", text("c2")}, {"a", text("a2")}}});
  // Without an item set just the first item is described, so c from item 2 is absent here.
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), pb::pasteboardTypes(general_));
  EXPECT_EQ((pf::IndexSet{0, 2}), pb::itemSetWithPasteboardTypes(general_, {"a"}));
  // An unknown type gives an empty index set.
  EXPECT_EQ((pf::IndexSet{}), pb::itemSetWithPasteboardTypes(general_, {"zzz"}));
  EXPECT_EQ((std::vector<Bytes>{text("a0"), text("a2")}),
            pb::dataForPasteboardTypeInItemSet(general_, "a", std::nullopt));
  // Index 1 has no type a and index 9 lies past the end. Both are passed over without an error,
  // which leaves the data of item 2.
  EXPECT_EQ((std::vector<Bytes>{text("a2")}), pb::dataForPasteboardTypeInItemSet(general_, "a", pf::IndexSet{1, 2, 9}));
  // Type c exists in item 2 alone, so a search of items 0 and 1 answers no value at all.
  EXPECT_FALSE(pb::dataForPasteboardTypeInItemSet(general_, "c", pf::IndexSet{0, 1}));
  EXPECT_EQ(text("b0"), pb::dataForPasteboardType(general_, "b"));
  EXPECT_FALSE(pb::dataForPasteboardType(general_, "c"));  // the first item only
  // One match among the listed types is enough: "zzz" is nowhere, but b is in item 0.
  EXPECT_TRUE(pb::containsPasteboardTypes(general_, {"zzz", "b"}));
  EXPECT_FALSE(pb::containsPasteboardTypes(general_, {"c"}));
  EXPECT_TRUE(pb::containsPasteboardTypesInItemSet(general_, {"c"}, pf::IndexSet{2}));
  // Items 0 and 1 lack c, and index 7 does not exist, so the answer is no.
  EXPECT_FALSE(pb::containsPasteboardTypesInItemSet(general_, {"c"}, pf::IndexSet{0, 1, 7}));
  auto types = pb::pasteboardTypesForItemSet(general_, pf::IndexSet{1, 2, 5});
  ASSERT_TRUE(types);
  // One list comes back for each index that exists, and 5 is dropped. Item 2 keeps its types in
  // the written order, c before a, with no sorting.
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"b"}, {"c", "a"}}), *types);
  auto values = pb::valuesForPasteboardTypeInItemSet(general_, "b", std::nullopt);
  ASSERT_TRUE(values);
  // Items 0 and 1 carry b, which gives two values in item order, so the second one belongs to item
  // 1. The size is asserted first because that entry is indexed below.
  ASSERT_EQ(2u, values->size());
  EXPECT_EQ(text("b1"), static_cast<pf::Data*>((*values)[1].get())->bytes());

  // The new item goes to the end of the three, so it gets index 3 and the earlier indexes keep
  // their meaning.
  pb::addItems(general_, pf::PasteboardItems{{{"d", text("d3")}}});
  EXPECT_EQ(4, pb::numberOfItems(general_));
  EXPECT_EQ((pf::IndexSet{3}), pb::itemSetWithPasteboardTypes(general_, {"d"}));
}

TEST_F(PasteboardTest, EveryChangeBumpsTheCountAndNotifiesThisProcess) {
  // The observer copies the object and the info out of the note, so both can be examined after the
  // writes are done.
  struct Seen {
    Id object;
    pf::PlistDictionary info;
  };
  std::vector<Seen> seen;
  auto center = pf::NotificationCenter::defaultCenter();
  // The entries are counted right after the writes and nothing is drained in between, so the
  // observer has to run before each write returns.
  Id token = center->addObserver(std::string(pf::UIPasteboardChangedNotification), nullptr, nullptr, [&](const Id& n) {
    auto* note = static_cast<pf::Notification*>(n.get());
    seen.push_back({note->object(), note->userInfo()});
  });
  const pf::Integer start = pb::changeCount(general_);
  pb::setString(general_, std::string("one"));
  // The types are compared with those of the write before. The pasteboard held UTF-8 text and now
  // holds x and UTF-8 text, so x counts as added and nothing as removed, although the text itself
  // changed.
  pb::setItems(general_, pf::PasteboardItems{{{"x", text("1")}, {pf::kUTTypeUTF8PlainText, text("two")}}});
  pb::addItems(general_, pf::PasteboardItems{{{"y", text("2")}}});
  EXPECT_EQ(start + 3, pb::changeCount(general_));
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(general_, seen[0].object);
  // Builds the property list array that the info is compared with. An empty list gives an empty
  // array, so the removed key has to be present even when nothing was removed.
  const auto strings = [](std::initializer_list<const char*> list) {
    pf::Plist::Array out;
    for (const char* s : list) out.emplace_back(s);
    return pf::Plist(out);
  };
  // The text type is new to the pasteboard here, so the first write reports it as added.
  EXPECT_EQ(strings({"public.utf8-plain-text"}), *seen[0].info.find(pf::UIPasteboardChangedTypesAddedKey));
  EXPECT_EQ(strings({"x"}), *seen[1].info.find(pf::UIPasteboardChangedTypesAddedKey));
  EXPECT_EQ(strings({}), *seen[1].info.find(pf::UIPasteboardChangedTypesRemovedKey));
  EXPECT_EQ(strings({"y"}), *seen[2].info.find(pf::UIPasteboardChangedTypesAddedKey));

  // Another app's copy: the count moves, the items change, no notification here.
  const std::int64_t theirs = lwtest::copyAsAnotherApp(app_.device(), {{{pf::kUTTypeUTF8PlainText, text("theirs")}}});
  // The count belongs to the device's pasteboard and not to this process: three writes here and
  // one elsewhere make start + 4.
  EXPECT_EQ(start + 4, theirs);
  EXPECT_EQ(theirs, pb::changeCount(general_));
  EXPECT_EQ("theirs", pb::string(general_));
  EXPECT_EQ(3u, seen.size());
  // The observer refers to the local vector, so it has to be removed before that vector goes away.
  center->removeObserver(token);
}

TEST_F(PasteboardTest, ExpirationDateClearsTheItemsOnThePlatformClock) {
  // From here on time moves only through advance, so the instants around the expiration can be hit
  // exactly and without waiting.
  pf::Clock::useVirtual();
  const double now = pf::Clock::now();
  pb::setItemsOptions(general_, pf::PasteboardItems{{{"x", text("soon gone")}}},
                      {{UIPasteboardOptionExpirationDate, pf::Date{now + 60}}, {UIPasteboardOptionLocalOnly, true}});
  const pf::Integer written = pb::changeCount(general_);
  // Reads the store record directly, because the item readers do not show whether the options were
  // kept.
  auto stored = pf::PasteboardStore::of(app_.device())->read(pf::PasteboardKey::general());
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE((*stored)->localOnly);
  EXPECT_EQ(now + 60, (*stored)->expirationDate);

  // Half a second before the date the items are still there and the count has not moved.
  pf::Clock::advance(59.5);
  EXPECT_EQ(1, pb::numberOfItems(general_));
  EXPECT_EQ(written, pb::changeCount(general_));
  // This reaches exactly now + 60. The items are gone at the date itself, not just after it.
  pf::Clock::advance(0.5);
  EXPECT_EQ(0, pb::numberOfItems(general_));
  // The clearing counts as one change. The second read checks that noticing the expired items
  // again does not add another.
  EXPECT_EQ(written + 1, pb::changeCount(general_));
  EXPECT_EQ(written + 1, pb::changeCount(general_));  // cleared once

  // A plain write drops the options of the previous one.
  pb::setItems(general_, pf::PasteboardItems{{{"y", text("kept")}}});
  // An hour is far past the 60 seconds given earlier, so an expiration date carried over from the
  // first write would empty the pasteboard here.
  pf::Clock::advance(3600);
  EXPECT_EQ(1, pb::numberOfItems(general_));
  // The clock setting is not tied to this fixture, so it is put back for the tests that follow in
  // the process.
  pf::Clock::useReal();
}

// Callers find the option names at run time by symbol, as on the OS.
TEST(PasteboardOptions, OptionNamesAreFoundByTheirSymbols) {
  for (const char* symbol : {"UIPasteboardOptionLocalOnly", "UIPasteboardOptionExpirationDate"}) {
    // The lookup gives the address of the variable, and the variable is itself a pointer to
    // characters, hence the double pointer.
    auto* found = static_cast<const char* const*>(dlsym(RTLD_DEFAULT, symbol));
    ASSERT_TRUE(found) << symbol;
    // Compares the characters and not the addresses, so each symbol must lead to the text that its
    // constant has in C++.
    EXPECT_STREQ(std::string(symbol) == "UIPasteboardOptionLocalOnly" ? UIPasteboardOptionLocalOnly
                                                                      : UIPasteboardOptionExpirationDate,
                 *found);
  }
}

TEST_F(PasteboardTest, NamedPasteboardsAreMadeFoundAndRemoved) {
  const auto cls = pf::Pasteboard::runtimeClass();
  // Nothing of this name exists yet and create is off, so nothing is answered, and the failed
  // lookup must not make one.
  EXPECT_FALSE(pb::pasteboardWithName(cls, "notes", false));
  // An empty name is refused even when creation is asked for.
  EXPECT_FALSE(pb::pasteboardWithName(cls, "", true));
  Id notes = pf::Pasteboard::withName("notes", true);
  ASSERT_TRUE(notes);
  // A later lookup answers the very same object, not a second one for the same contents.
  EXPECT_EQ(notes, pf::Pasteboard::withName("notes", false));
  EXPECT_EQ("notes", *pb::name(notes));
  pb::setString(notes, std::string("named"));
  // The write to the named pasteboard must not leak into the general one, which is still empty at
  // this point.
  EXPECT_FALSE(pb::string(general_));

  // The general pasteboard: one object, one shared name object.
  EXPECT_EQ(general_, pf::Pasteboard::withName(*pf::UIPasteboardNameGeneral(), false));
  EXPECT_EQ(pf::UIPasteboardNameGeneral(), pb::name(general_));
  EXPECT_NE(pf::UIPasteboardNameGeneral(), pb::name(notes));

  Id unique = pf::Pasteboard::withUniqueName();
  Id other = pf::Pasteboard::withUniqueName();
  ASSERT_TRUE(unique && other);
  // The names are compared as text, since two separate name objects could still hold the same one.
  EXPECT_NE(*pb::name(unique), *pb::name(other));

  std::vector<Id> removed;
  auto center = pf::NotificationCenter::defaultCenter();
  // The note carries the removed pasteboard as its object. Storing the handle lets the test
  // compare identity with the pasteboard made above.
  Id token = center->addObserver(std::string(pf::UIPasteboardRemovedNotification), nullptr, nullptr, [&](const Id& n) {
    removed.push_back(static_cast<pf::Notification*>(n.get())->object());
  });
  pf::Pasteboard::remove("notes");
  EXPECT_EQ(std::vector<pf::Id>{notes}, removed);
  EXPECT_FALSE(pf::Pasteboard::withName("notes", false));
  pf::Pasteboard::remove(*pf::UIPasteboardNameGeneral());  // ignored
  // Neither this name nor the general one may post a note, so the list still holds the single
  // entry from "notes".
  pf::Pasteboard::remove("never made");
  EXPECT_EQ(1u, removed.size());
  EXPECT_TRUE(pf::Pasteboard::withName(*pf::UIPasteboardNameGeneral(), false));
  // The observer writes into a local vector and must be gone before the test body ends.
  center->removeObserver(token);
}

TEST_F(PasteboardTest, ADamagedStoreFileReadsAsEmptyAndIsReplacedByTheNextWrite) {
  // A valid write comes first, so the damage below hits a store file that was in use and is not
  // merely a missing one.
  pb::setString(general_, std::string("before"));
  const auto file = pf::PasteboardStore::of(app_.device())->fileFor(pf::PasteboardKey::general());
  // The file is cut to zero and filled with a proper header followed by rubbish. The stream is a
  // temporary that closes at the end of the statement, so the bytes are on disk before the next
  // read.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "bplist00 torn";
  // Capturing starts after the damage is done, so the lines checked below come from the read that
  // meets the torn file.
  pf::SystemLogCapture log;
  EXPECT_FALSE(pb::string(general_));
  EXPECT_FALSE(log.lines().empty());
  // The damaged contents must not block later use: a normal write takes their place and can be
  // read back.
  pb::setString(general_, std::string("after"));
  EXPECT_EQ("after", pb::string(general_));
}

}  // namespace
