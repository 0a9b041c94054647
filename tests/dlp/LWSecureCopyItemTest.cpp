// The secure copy item and the typed secure readers and writers, in one app
// under the whitelist clipboard policy: round trips, the keybag, the look-up
// by equal type then conformance, fallbacks to the system's readers, and
// items that another app left damaged or hostile.

#include <gtest/gtest.h>

#include <mutex>

#include "dlp/pasteboard/UIPasteboard+LWMessages.h"
#include "keys/Tools/LWDataCrypto.h"
#include "platform/coding/KeyedArchiver.h"
#include "platform/coding/KeyedUnarchiver.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/objects/Array.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/Number.h"
#include "platform/objects/String.h"
#include "platform/objects/URLObject.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/Image.h"
#include "tests/dlp/ClipboardHost.h"
#include "tests/dlp/ScopedMethod.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/BinaryPlistBuilder.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/PasteboardPeer.h"

namespace {

namespace pm = pf::msg::UIPasteboard;
namespace lm = lw::msg::UIPasteboard;
using cliptest::ClipboardHost;
using cliptest::HostOptions;

// Archives through the platform's message, as bytes for an item or as an entry in one.
pf::Id archive(const pf::Id& root) {
  return pf::msg::NSKeyedArchiver::archivedDataWithRootObject(pf::KeyedArchiver::runtimeClass(), root);
}
// OBJECT must be a data object: the cast is dereferenced unchecked, so tests assert the class
// first where it is in question.
pf::Bytes bytes(const pf::Id& data) { return pf::Bytes(dynamic_cast<pf::Data*>(data.get())->bytes()); }
pf::Id data(std::string_view text) { return pf::make<pf::Data>(pf::Bytes::fromString(text)); }
pf::Id dict(std::vector<pf::Dictionary::Entry> entries) { return pf::makeDictionary(std::move(entries)); }
pf::Id str(std::string_view text) { return pf::makeString(text); }

// Every test has two views of one pasteboard: general() is what the host app uses, where the
// secure readers and writers take part, and real() shows what is actually stored. The secure
// messages themselves are sent to real().
class SecureCopy : public ::testing::Test {
 protected:
  lwtest::InProcessApp app_;
  ClipboardHost host_{HostOptions{.policy = 2}};
  static pf::Id general() { return ClipboardHost::general(); }
  static pf::Id real() { return ClipboardHost::real(); }
  // The stored bytes of the secure copy item, or nullopt when the pasteboard holds none; reading
  // them needs no key.
  static std::optional<pf::Bytes> item() { return pm::dataForPasteboardType(real(), kLWSecureCopyType); }
  // A fatal failure in here ends only this helper, not the test that called it.
  void copyAsAnotherApp(std::string_view text) {
    ASSERT_GE(lwtest::copyAsAnotherApp(app_.device(), {{{pf::kUTTypeUTF8PlainText, pf::Bytes::fromString(text)}}}), 0);
  }
};

TEST_F(SecureCopy, StringsRoundTripAndAnEmptyStringFallsBackToTheSystem) {
  pm::setString(general(), std::string("hello"));
  EXPECT_EQ(pm::string(general()), "hello");
  EXPECT_EQ(pm::strings(general()), std::vector<std::string>{"hello"});
  EXPECT_TRUE(pm::hasStrings(general()));
  // The system's reader finds no plain text, because the string is stored only inside the sealed
  // item.
  EXPECT_FALSE(pm::string(real()).has_value());
  // The number is left out and the strings keep their order, so four elements make three items.
  lm::setLwSecureStrings(real(), pf::makeArray({str("a"), pf::makeInteger(3), str("b"), str("c")}));
  EXPECT_EQ(pm::strings(general()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(pm::numberOfItems(general()), 3);
  // An empty string is still written as an item, but its text counts as none when read, so the
  // reader goes on to the system's answer.
  lm::setLwSecureString(real(), str(""));
  ASSERT_TRUE(item());
  EXPECT_FALSE(pm::string(general()).has_value());  // the system's answer: the item holds no text
  // A value of the wrong class is refused with a log line.
  lm::setLwSecureString(real(), pf::makeInteger(1));
  EXPECT_TRUE(host_.log().contains("Data type is not NSString. Will not write to pasteboard."));
}

TEST_F(SecureCopy, URLsDataValuesAndItemsRoundTrip) {
  const pf::URL url = *pf::URL::parse("https://example.com/x?y=1");
  pm::setURL(general(), url);
  EXPECT_EQ(pm::url(general()), url);
  EXPECT_EQ(pm::string(general()), url.absoluteString());  // the URL item's text
  pm::setData(general(), pf::Bytes::fromString("raw"), "com.example.raw");
  EXPECT_EQ(pm::dataForPasteboardType(general(), "com.example.raw"), pf::Bytes::fromString("raw"));
  // Item 0 holds only public.data and item 1 holds both types, so the index checks below can tell
  // the two apart.
  const pf::PasteboardItems items{
      {{"public.data", pf::Bytes::fromString("one")}},
      {{"public.utf8-plain-text", pf::Bytes::fromString("two")}, {"public.data", pf::Bytes::fromString("2")}}};
  pm::setItems(general(), items);
  EXPECT_EQ(pm::items(general()), items);
  EXPECT_EQ(pm::itemSetWithPasteboardTypes(general(), {"public.data"}), (pf::IndexSet{0, 1}));
  // The set restricts the question to item 1, the one with text.
  EXPECT_TRUE(pm::containsPasteboardTypesInItemSet(general(), {"public.utf8-plain-text"}, pf::IndexSet{1}));
  // No index set means every item, in payload order.
  EXPECT_EQ(pm::dataForPasteboardTypeInItemSet(general(), "public.data", std::nullopt),
            (std::vector<pf::Bytes>{pf::Bytes::fromString("one"), pf::Bytes::fromString("2")}));
  // Indexes beyond the payload are skipped, never read.
  EXPECT_EQ(pm::dataForPasteboardTypeInItemSet(general(), "public.data", pf::IndexSet{1, 7, 1000}),
            std::vector<pf::Bytes>{pf::Bytes::fromString("2")});
  // Index 9 is past the two items, so there is nothing left to contain the type.
  EXPECT_FALSE(pm::containsPasteboardTypesInItemSet(general(), {"public.data"}, pf::IndexSet{9}));
  // A set selecting no data-valued entry answers empty, not the system's answer.
  EXPECT_EQ(pm::dataForPasteboardTypeInItemSet(general(), "public.png", std::nullopt), std::vector<pf::Bytes>{});
  // Adding keeps the items already in the payload: two and one make three.
  pm::addItems(general(), pf::PasteboardItems{{{"public.data", pf::Bytes::fromString("three")}}});
  EXPECT_EQ(pm::numberOfItems(general()), 3);
}

TEST_F(SecureCopy, EachWriteMakesANewKeyAndKeybagThatOpenToTheSamePayload) {
  // Three usable keys, one for the app itself, and one of 16 bytes that is too short to seal with.
  host_.setKeys({{"com.example.b", pf::Bytes(32, 1)},
                 {"com.example.c", pf::Bytes(32, 2)},
                 {"com.example.d", pf::Bytes(32, 3)},
                 {"com.example.host", pf::Bytes(32, 4)},
                 {"com.example.short", pf::Bytes(16, 5)}});
  pm::setString(general(), std::string("same"));
  auto first = item();
  pm::setString(general(), std::string("same"));
  auto second = item();
  ASSERT_TRUE(first && second);
  // The text is the same but the sealed bytes are not, since each write draws its payload key and
  // IVs anew.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(pm::string(general()), "same");
  // The short key is passed over with one line per write, and two writes were made; the other
  // entries are still written.
  EXPECT_EQ(host_.log().count("Could not encrypt secure pasteboard key for com.example.short."), 2u);
  // The outer archive opens without any key; only the values inside it are sealed.
  auto root = pf::msg::NSKeyedUnarchiver::unarchiveObjectWithData(pf::KeyedUnarchiver::runtimeClass(),
                                                                  pf::make<pf::Data>(*second));
  const pf::Dictionary* keybag = pf::dictionaryOf(pf::dictionaryOf(root)->find(kLWSecureCopyKeybagKey));
  ASSERT_NE(keybag, nullptr);
  // The list's own entry for com.example.host does not add a second one: five keys, less the short
  // one, give four entries.
  EXPECT_EQ(keybag->entries().size(), 4u);  // own entry, b, c, d
  // The app's own entry comes first, although the list names it fourth.
  EXPECT_EQ(*pf::stringText(keybag->entries().front().first), "com.example.host");
}

// The item's members answer as messages of the pasteboard: the app's own key
// as the client app lists it, a fresh 32-byte sensitive key per request, and
// the payload key with the two sealed entries of the item in place.
TEST_F(SecureCopy, TheItemsMembersAnswerAsMessages) {
  // The key for the app's own identifier equals the one the test computes separately, so an item
  // sealed by another app with that key can be opened here.
  EXPECT_EQ(bytes(lm::securePasteboardKeyForApp(real(), "com.example.host")),
            cliptest::securePasteboardKeyFor("com.example.host"));
  const pf::Id first = lm::generateEncryptionKey(real());
  const pf::Id second = lm::generateEncryptionKey(real());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(pf::objectGetClassName(first.get()), "LWSensitiveMutableData");
  EXPECT_EQ(bytes(first).size(), 32u);
  EXPECT_NE(bytes(first), bytes(second));

  pf::Id key, payload, types;
  // Plain text from another app is no secure item, so the extraction answers false.
  copyAsAnotherApp("theirs");
  EXPECT_FALSE(lm::extractFromSecureCopyItem(real(), &key, &payload, &types));
  pm::setStrings(general(), std::vector<std::string>{"a", "b"});
  ASSERT_TRUE(lm::extractFromSecureCopyItem(real(), &key, &payload, &types));
  ASSERT_TRUE(key && payload && types);
  // Each out-pointer may be null when the caller only wants to know whether the item opens.
  EXPECT_TRUE(lm::extractFromSecureCopyItem(real(), nullptr, nullptr, nullptr));
  EXPECT_EQ(bytes(key).size(), 32u);
  EXPECT_EQ(pf::objectGetClassName(key.get()), "LWSensitiveMutableData");
  // The types sealed again under the same key open like the item's.
  pf::Id again = lm::generatePasteboardTypesDataForPayloadArray(real(), lm::payloadArray(real()), key);
  ASSERT_TRUE(again);
  // The two bundles cannot be compared as they stand, because sealing again uses a new IV; what
  // they open to can.
  auto opened = lw_aes256gcmDecryptBundleWithKey(pf::ByteView(bytes(again)), pf::ByteView(bytes(key)));
  auto stored = lw_aes256gcmDecryptBundleWithKey(pf::ByteView(bytes(types)), pf::ByteView(bytes(key)));
  ASSERT_TRUE(opened && stored);
  EXPECT_EQ(pf::Bytes(pf::ByteView(*opened)), pf::Bytes(pf::ByteView(*stored)));
}

// An item read before still needs the app's key on every read, and an item
// that changes by a byte reads as what it now is.
TEST_F(SecureCopy, AnItemReadBeforeStillNeedsTheKeyAndAChangedOneIsReadAgain) {
  // The bytes of this item are kept, to be put back once a later item has replaced it.
  pm::setString(general(), std::string("first"));
  const pf::Bytes first = *item();
  ASSERT_EQ(pm::string(general()), "first");
  pf::Id key, payload, types;
  ASSERT_TRUE(lm::extractFromSecureCopyItem(real(), &key, &payload, &types));

  // The item stays on the pasteboard and only the key is out of reach, so a failure here shows
  // that an earlier successful read leaves nothing to read from.
  host_.lockKeys();
  // Cleared so that the line looked for below can only come from the locked reads.
  host_.log().clear();
  EXPECT_FALSE(lm::extractFromSecureCopyItem(real(), &key, &payload, &types));
  EXPECT_EQ(lm::payloadArray(real()), nullptr);
  EXPECT_TRUE(host_.log().contains("Could not derive secure pasteboard key for this app."));
  host_.unlockKeys();
  // The same item opens again without being written again.
  EXPECT_EQ(pm::string(general()), "first");

  pm::setString(general(), std::string("second"));
  EXPECT_EQ(pm::string(general()), "second");
  pf::Bytes damaged = first;
  // Flips the lowest bit of the middle byte and leaves the length as it is.
  damaged[damaged.size() / 2] ^= 0x01;
  ASSERT_GE(lwtest::copyAsAnotherApp(app_.device(), {{{kLWSecureCopyType, damaged}}}), 0);
  EXPECT_EQ(pm::string(general()), std::nullopt);
  // The intact first item reads again, although another app put it there and a different one was
  // read in between: an item carries all it needs except the app's own key.
  ASSERT_GE(lwtest::copyAsAnotherApp(app_.device(), {{{kLWSecureCopyType, first}}}), 0);
  EXPECT_EQ(pm::string(general()), "first");
}

// Every read decodes the pasteboard again and nothing of the item stays in
// memory between calls: each read answers new objects, and once the caller
// lets go of what it was given, the sealed entries, the payload key and the
// opened payload and types are gone, before any other app replaces the item.
// A read without the app's key opens nothing, and one after a lock and an
// unlock opens the item again.
TEST_F(SecureCopy, EveryReadDecodesAgainAndNothingOfTheItemOutlivesTheCall) {
  pm::setString(general(), std::string("not kept"));
  // Weak references, declared outside the block so that they outlive the strong ones in it.
  std::vector<pf::WeakId> given;
  {
    pf::Id key, payload, types;
    ASSERT_TRUE(lm::extractFromSecureCopyItem(real(), &key, &payload, &types));
    // Asked for again while the first three objects are still held, so a new object cannot turn up
    // at an old one's address and pass for it.
    pf::Id againKey, againPayload, againTypes;
    ASSERT_TRUE(lm::extractFromSecureCopyItem(real(), &againKey, &againPayload, &againTypes));
    EXPECT_NE(againKey, key);
    EXPECT_NE(againPayload, payload);
    EXPECT_NE(againTypes, types);
    const pf::Id opened = lm::payloadArray(real());
    const pf::Id openedTypes = lm::pasteboardTypesArray(real());
    ASSERT_TRUE(opened && openedTypes);
    // The reader's new answer is compared while the first one is alive, which makes a difference
    // in identity meaningful.
    EXPECT_NE(lm::payloadArray(real()), opened);
    EXPECT_NE(lm::pasteboardTypesArray(real()), openedTypes);
    EXPECT_EQ(pm::string(general()), "not kept");
    // All eight objects are watched; the list's own strong references end with the loop.
    for (const pf::Id& object : {key, payload, types, againKey, againPayload, againTypes, opened, openedTypes})
      given.emplace_back(object);
  }
  // The block has released the last references the test held, so an object still alive here is
  // held by the code under test.
  for (std::size_t i = 0; i < given.size(); ++i) EXPECT_TRUE(given[i].expired()) << "object " << i << " was kept";
  // Shows that the objects did not go away merely because the item was removed.
  ASSERT_TRUE(item()) << "the item is still on the pasteboard";

  {
    // Replaces the key look-up until the end of the block. The readers send it as a message, so
    // they get the null key and can open nothing.
    dlp_test::ScopedMethod noKey(pf::Pasteboard::runtimeClass(), lm::securePasteboardKeyForApp,
                                 [](pf::Object*, pf::Sel, const std::string&) -> pf::Id { return nullptr; });
    EXPECT_EQ(lm::payloadArray(real()), nullptr);
    EXPECT_EQ(pm::string(general()), std::nullopt);
  }
  // The same outcome by the real way to lose the key: the look-up is in place again, but the keys
  // are locked.
  host_.lockKeys();
  EXPECT_EQ(lm::payloadArray(real()), nullptr);
  host_.unlockKeys();
  EXPECT_TRUE(lm::payloadArray(real()));
  EXPECT_EQ(pm::string(general()), "not kept");

  // Payloads holding objects that can change read alike.
  const pf::Id changeable = pf::makeMutableDictionary({{str(pf::kUTTypeUTF8PlainText), data("changeable")}});
  // First a fixed array holding a dictionary that can change, then an array that can change
  // holding an empty fixed dictionary.
  for (const pf::Id& payload : {pf::makeArray({changeable}), pf::makeMutableArray({dict({})})}) {
    lm::savePayloadToPasteboard(real(), payload);
    const pf::Id first = lm::payloadArray(real());
    ASSERT_TRUE(first);
    // Compared while the first answer is held, as above: payloads of either kind are decoded anew.
    EXPECT_NE(lm::payloadArray(real()), first);
  }
  // Written again because the loop's last payload held no text.
  lm::savePayloadToPasteboard(real(), pf::makeArray({changeable}));
  EXPECT_EQ(pm::string(general()), "changeable");
}

TEST_F(SecureCopy, InvalidPayloadsAreNotWrittenAndAnEmptyOneIs) {
  // Something recognizable to find unchanged once the writes have been refused.
  copyAsAnotherApp("theirs");
  // One element that is not a dictionary refuses the whole payload; the valid one before it is not
  // written alone.
  lm::savePayloadToPasteboard(real(), pf::makeArray({dict({{str("a"), data("1")}}), str("not an item")}));
  // The keys of an item have to be strings, as they name its types.
  lm::savePayloadToPasteboard(real(), pf::makeArray({dict({{pf::makeInteger(1), data("1")}})}));
  EXPECT_EQ(host_.log().count("Payload array contains invalid data. Not writing data to pasteboard."), 2u);
  EXPECT_EQ(pm::string(real()), "theirs");
  // An array without elements has no invalid one, so it passes the check and replaces the other
  // app's text.
  lm::savePayloadToPasteboard(real(), pf::makeArray({}));
  EXPECT_TRUE(item());
  EXPECT_EQ(pf::arrayItems(lm::payloadArray(real()))->size(), 0u);
  EXPECT_EQ(pm::string(general()), std::nullopt);  // no payload: the system's reader
}

TEST_F(SecureCopy, LookUpPrefersTheEqualTypeThenConformanceAndConversionFollowsTheFamily) {
  // UTF-8 text conforms to the general text type, so a request for the general type finds it when
  // no equal type is there.
  const pf::Id utf8Only = dict({{str(pf::kUTTypeUTF8PlainText), data("u")}});
  const pf::Id both = dict({{str(pf::kUTTypeText), data("t")}, {str(pf::kUTTypeUTF8PlainText), data("u")}});
  EXPECT_EQ(bytes(lm::getDataFromPayloadDictionary(real(), utf8Only, pf::kUTTypeText)), pf::Bytes::fromString("u"));
  // The general type stands first in the dictionary, yet the equal one is answered: "u" and not
  // "t".
  EXPECT_EQ(bytes(lm::getDataFromPayloadDictionary(real(), both, pf::kUTTypeUTF8PlainText)),
            pf::Bytes::fromString("u"));
  // Empty data under a text type resolves to nothing, which is why an empty string leads to the
  // system's answer.
  EXPECT_EQ(lm::resolveObjectType(real(), data(""), pf::kUTTypeUTF8PlainText), nullptr);
  // A string stored under a URL type is turned into a URL object.
  EXPECT_EQ(*pf::urlOf(lm::resolveObjectType(real(), str("https://e.com/"), pf::kUTTypeURL)),
            *pf::URL::parse("https://e.com/"));
  const pf::Id other = pf::makeInteger(5);
  // Under a type without a conversion the very same object comes back, not a converted one.
  EXPECT_EQ(lm::resolveObjectType(real(), other, "com.example.unlisted"), other);
}

TEST_F(SecureCopy, WithoutSecureServicesWritersWriteNothingAndReadersAnswerTheSystem) {
  pm::setString(general(), std::string("before"));
  // From here on the app cannot get at its keys; the item written before is replaced by the other
  // app's plain text.
  host_.lockKeys();
  copyAsAnotherApp("theirs");
  pm::setString(general(), std::string("after"));
  pm::setItemProviders(general(), std::vector<pf::Id>{pf::ItemProvider::make()});
  // One line for the string and one for the providers: both writers check for the services before
  // they start.
  EXPECT_EQ(host_.log().count("Secure services are unavailable. Will not write to the pasteboard."), 2u);
  EXPECT_EQ(pm::string(general()), "theirs");
  // A copy that fails for want of the services is not counted as one refused by policy.
  EXPECT_EQ(host_.copyRefusals(), 0);
}

// Items another app may leave under the secure copy type: each reads as no
// item, and the reader answers the system's (empty) answer.
TEST_F(SecureCopy, HostileItemsFallBackWithoutCrashing) {
  // A valid item is taken apart so that a case can replace one entry and keep the others good.
  // What fails is then the one thing the case changes.
  pm::setString(general(), std::string("genuine"));
  const pf::Bytes genuine = *item();
  auto root = pf::msg::NSKeyedUnarchiver::unarchiveObjectWithData(pf::KeyedUnarchiver::runtimeClass(),
                                                                  pf::make<pf::Data>(genuine));
  const pf::Dictionary* entries = pf::dictionaryOf(root);
  const pf::Id keybag = entries->find(kLWSecureCopyKeybagKey);
  const pf::Id payload = entries->find(kLWSecureCopyPayloadKey);
  const pf::Id types = entries->find(kLWSecureCopyTypesKey);
  // Puts an item together from three entries of any class, with the writer's keys and the writer's
  // archiver.
  auto itemOf = [](pf::Id k, pf::Id p, pf::Id t) {
    return bytes(archive(
        dict({{str(kLWSecureCopyKeybagKey), k}, {str(kLWSecureCopyPayloadKey), p}, {str(kLWSecureCopyTypesKey), t}})));
  };
  pf::Bytes flipped = genuine;
  // One bit in the middle is changed; whether that hits the archive's structure or sealed bytes is
  // left open, and so no log line is expected.
  flipped[flipped.size() / 2] ^= 0x40;
  pf::Bytes cyclic = pf::Bytes::fromString("bplist00");  // a truncated archive
  // An empty line means that only the fallback is checked and not what is logged.
  struct Case {
    const char* what;
    pf::Bytes item;
    const char* line;
  };
  // The swapped entries are both sealed with the payload key, so both open; the payload is then an
  // array of arrays of type names where dictionaries are needed.
  const Case cases[] = {
      {"keybag a string", itemOf(str("bag"), payload, types), "Key dictionary missing"},
      {"payload a number", itemOf(keybag, pf::makeInteger(7), types), "Payload dictionary is missing"},
      {"payload and types swapped", itemOf(keybag, types, payload), ""},
      {"keybag value not data", itemOf(dict({{str("com.example.host"), str("k")}}), payload, types),
       "Keybag does not have the key"},
      {"a flipped byte", flipped, ""},
      {"not an archive", cyclic, "Failed to unarchive pasteboard data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases log similar lines, so each starts with an empty log.
    host_.log().clear();
    ASSERT_GE(lwtest::copyAsAnotherApp(app_.device(), {{{kLWSecureCopyType, c.item}}}), 0);
    // No text is stored in plain form either, so the system's reader has none to give.
    EXPECT_EQ(pm::string(general()), std::nullopt);
    EXPECT_EQ(pm::numberOfItems(general()), 1);  // the system's count
    // The readers fall back to the raw pasteboard, where the other app's item is listed under its
    // own type.
    EXPECT_TRUE(pm::items(general()).front().contains(kLWSecureCopyType));
    if (*c.line) {
      EXPECT_TRUE(host_.log().contains(c.line));
    }
  }
}

// Another app's item of 7.7 KB that holds arrays each referring to the one
// below twice: every paste reads it again, at about what its bytes cost.
TEST_F(SecureCopy, AnItemOfSharedArraysCostsAPasteWhatItsBytesDo) {
  ASSERT_GE(lwtest::copyAsAnotherApp(app_.device(), {{{kLWSecureCopyType, lwtest::doublingArchive()}}}), 0);
  // A value no read can give, so that nullopt afterwards proves that the paste ran and found
  // nothing.
  std::optional<std::string> pasted = "unread";
  // Only the paste is measured; the item was built and stored before.
  const auto allocated = lwtest::bytesAllocatedBy([&] { pasted = pm::string(general()); });
  EXPECT_EQ(pasted, std::nullopt);
  EXPECT_TRUE(host_.log().contains("Failed to unarchive pasteboard data"));
  // Skipping comes after the checks of the result, so those hold even where allocations cannot be
  // counted.
  if (!allocated) GTEST_SKIP() << lwtest::kNoAllocationCounter;
  // The limit is 1 MiB. Following every reference separately doubles the work at each level, so 20
  // levels would already mean 2^20, about a million, visits.
  EXPECT_LT(*allocated, 1u << 20);
}

TEST_F(SecureCopy, ItemProvidersAreLoadedOffTheCallersThreadAndWrittenOnTheMainQueue) {
  // The provider answers later and from another queue, so the writer cannot rely on having the
  // data when the item is asked for.
  pf::Id provider = pf::ItemProvider::make();
  pf::msg::NSItemProvider::registerItemForTypeIdentifier(
      provider, pf::kUTTypeUTF8PlainText,
      [](pf::msg::NSItemProvider::ItemCompletion completion, pf::Class*, const pf::Id&) {
        // The completion is copied into the block, as the handler has returned by the time the
        // block runs.
        pf::Queue::global()->async(
            [completion] { completion(pf::make<pf::Data>(pf::Bytes::fromString("provided")), std::nullopt); });
      });
  pm::setItemProviders(general(), std::vector<pf::Id>{provider});
  // The call above returns before anything is written. The write needs the main queue, so the test
  // has to run the main loop and not merely sleep.
  ASSERT_TRUE(pf::runMainLoopUntil(
      [] { return pm::dataForPasteboardType(ClipboardHost::real(), kLWSecureCopyType).has_value(); }, 60, 20));
  EXPECT_EQ(pm::string(general()), "provided");
  std::vector<pf::Id> providers = pm::itemProviders(general());
  ASSERT_EQ(providers.size(), 1u);
  // The load may complete on another thread, so the value and the flag are shared under this lock.
  std::mutex mutex;
  pf::Id loaded;
  bool answered = false;
  pf::msg::NSItemProvider::loadItemForTypeIdentifier(providers[0], pf::kUTTypeUTF8PlainText, nullptr,
                                                     [&](const pf::Id& item, const std::optional<pf::Error>&) {
                                                       std::lock_guard<std::mutex> lock(mutex);
                                                       loaded = item;
                                                       answered = true;
                                                     });
  ASSERT_TRUE(pf::runMainLoopUntil(
      [&] {
        // The lock is held only for each look at the flag; kept while waiting, it would shut out
        // the completion.
        std::lock_guard<std::mutex> lock(mutex);
        return answered;
      },
      60, 20));
  // Taken again for the reads below, after the wait has let go of it.
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(bytes(loaded), pf::Bytes::fromString("provided"));
  EXPECT_FALSE(host_.log().contains("provided"));  // content never reaches the log
}

// Waits for one load of a provider and answers what it completed with.
struct ProviderLoad {
  // Guards the three fields below, which are written on whichever thread the load completes on.
  std::mutex mutex;
  // Tells a load that completed with neither value nor error from one that has not completed yet.
  bool done = false;
  pf::Id value;
  std::optional<pf::Error> error;
  // The callback refers to this object, so the object has to stay alive until the load has
  // completed; callers wait before they leave its scope.
  pf::msg::NSItemProvider::ItemCompletion completion() {
    return [this](const pf::Id& loaded, const std::optional<pf::Error>& failure) {
      std::lock_guard<std::mutex> lock(mutex);
      value = loaded;
      error = failure;
      // Set under the same lock as the value and the error, so whoever sees it true also sees
      // both.
      done = true;
    };
  }
  // Answers false if the load has not completed when the loop gives up. Do not hold the lock while
  // calling: the condition takes it, and the mutex is not recursive.
  bool wait() {
    return pf::runMainLoopUntil(
        [this] {
          std::lock_guard<std::mutex> lock(mutex);
          return done;
        },
        60, 20);
  }
};

// The providers read back from the secure copy item serve the data
// representation of every type they hold, as the system's providers do: a
// URL's and a text's data as well as data stored as it is; objects read
// through that data.
TEST_F(SecureCopy, ReadBackProvidersServeTheDataOfEveryTypeTheyHold) {
  namespace ip = pf::msg::NSItemProvider;
  const pf::URL url = *pf::URL::parse("https://example.com/x?y=1");
  // Each case makes its own copy when the loop reaches it, so every one starts from a new item.
  const struct {
    const char* what;
    std::function<void()> copy;
    std::string type;
    std::string data;
  } cases[] = {
      {"a URL as URL", [&] { pm::setURL(general(), url); }, pf::kUTTypeURL, url.absoluteString()},
      {"a URL as text", [&] { pm::setURL(general(), url); }, pf::kUTTypeText, url.absoluteString()},
      {"a string as text", [] { pm::setString(general(), std::string("hello")); }, pf::kUTTypeText, "hello"},
      {"a string as UTF-8", [] { pm::setString(general(), std::string("hello")); }, pf::kUTTypeUTF8PlainText, "hello"},
      {"data", [] { pm::setData(general(), pf::Bytes::fromString("raw"), "com.example.raw"); }, "com.example.raw",
       "raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.copy();
    const std::vector<pf::Id> providers = pm::itemProviders(general());
    // A string is stored under two types but remains one payload item, and so one provider.
    ASSERT_EQ(providers.size(), 1u);
    ProviderLoad loaded;
    (void)ip::loadDataRepresentation(providers[0], c.type, loaded.completion());
    ASSERT_TRUE(loaded.wait());
    // Only after wait(), which takes the same lock itself.
    std::lock_guard<std::mutex> lock(loaded.mutex);
    // The description is evaluated only when the check fails, and then there is an error to
    // describe.
    EXPECT_FALSE(loaded.error) << loaded.error->description();
    // Has to hold before bytes(), which dereferences the cast without a check.
    ASSERT_TRUE(dynamic_cast<pf::Data*>(loaded.value.get()));
    EXPECT_EQ(bytes(loaded.value), pf::Bytes::fromString(c.data));
  }

  pm::setURL(general(), url);
  const std::vector<pf::Id> providers = pm::itemProviders(general());
  ASSERT_EQ(providers.size(), 1u);
  // One stored URL is asked for as two classes: as a URL object, and as a string holding its
  // absolute form.
  for (const char* cls : {"NSURL", "NSString"}) {
    SCOPED_TRACE(cls);
    ProviderLoad loaded;
    (void)ip::loadObjectOfClass(providers[0], pf::lookUpClass(cls), loaded.completion());
    ASSERT_TRUE(loaded.wait());
    std::lock_guard<std::mutex> lock(loaded.mutex);
    EXPECT_FALSE(loaded.error);
    if (std::string(cls) == "NSURL") {
      ASSERT_TRUE(pf::urlOf(loaded.value));
      EXPECT_EQ(*pf::urlOf(loaded.value), url);
    } else {
      ASSERT_TRUE(pf::stringText(loaded.value));
      EXPECT_EQ(*pf::stringText(loaded.value), url.absoluteString());
    }
  }
}

// A URL or a text stored under a type of another family (an image's, an
// app's own) is not that type's data: asked for it, the read-back provider
// refuses with the value-class error as for any other mismatch, while a URL
// or text type of either family still gets the value's data.
TEST_F(SecureCopy, ReadBackProvidersServeAURLOrTextAsDataOnlyUnderAURLOrTextType) {
  namespace ip = pf::msg::NSItemProvider;
  const pf::URL url = *pf::URL::parse("https://example.com/x?y=1");
  // The objects are stored directly and not as data, so the provider has to decide whether the
  // asked type allows turning them into bytes.
  const pf::Id urlObject = pf::makeURL(url), text = str("hello");
  const struct {
    const char* what;
    pf::Id value;
    std::string type;
    std::optional<std::string> data;  // none: refused with -1100
  } cases[] = {
      {"a URL as an image", urlObject, pf::kUTTypeJPEG, std::nullopt},
      {"a URL as an app's type", urlObject, "com.example.raw", std::nullopt},
      {"a URL as movie", urlObject, "public.movie", std::nullopt},
      {"a URL as plain data", urlObject, "public.data", std::nullopt},
      {"a text as an image", text, pf::kUTTypePNG, std::nullopt},
      {"a text as an app's type", text, "com.example.raw", std::nullopt},
      {"a text as flat RTFD", text, "com.apple.flat-rtfd", std::nullopt},
      {"a URL as URL", urlObject, pf::kUTTypeURL, url.absoluteString()},
      {"a URL as file URL", urlObject, "public.file-url", url.absoluteString()},
      {"a URL as plain text", urlObject, "public.plain-text", url.absoluteString()},
      {"a text as UTF-8", text, pf::kUTTypeUTF8PlainText, "hello"},
  };
  // A case stores the value and loads it under the same type, so the look-up by type succeeds and
  // only the match of value and type decides.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pm::setValue(general(), c.value, c.type);
    const std::vector<pf::Id> providers = pm::itemProviders(general());
    ASSERT_EQ(providers.size(), 1u);
    ProviderLoad loaded;
    (void)ip::loadDataRepresentation(providers[0], c.type, loaded.completion());
    ASSERT_TRUE(loaded.wait());
    std::lock_guard<std::mutex> lock(loaded.mutex);
    // A refusal completes with an error and no value; it does not stay silent.
    if (!c.data) {
      EXPECT_FALSE(loaded.value);
      ASSERT_TRUE(loaded.error);
      EXPECT_EQ(loaded.error->domain(), pf::NSItemProviderErrorDomain);
      EXPECT_EQ(loaded.error->code(), -1100);
      continue;
    }
    EXPECT_FALSE(loaded.error) << loaded.error->description();
    ASSERT_TRUE(dynamic_cast<pf::Data*>(loaded.value.get()));
    EXPECT_EQ(bytes(loaded.value), pf::Bytes::fromString(*c.data));
  }
}

// A read-back provider answers a data load of a type in that type's own
// encoding of the stored value, or refuses with -1100 and the mismatch line:
// text is UTF-8 only under the UTF-8 text types and those above it (never
// under UTF-16, RTF or a URL type); a URL is its string under the URL types
// and those text types; data is served as it is under any type. Every stored
// kind under every type, copied as a value and as an item provider.
TEST_F(SecureCopy, ReadBackProvidersServeEachTypesOwnEncodingOrRefuse) {
  namespace ip = pf::msg::NSItemProvider;
  // The text has a letter of two bytes in UTF-8 and the file URL an escaped space, so another
  // encoding or an unescaped path would show in the bytes.
  const std::string text = "h\xC3\xA9llo", web = "https://example.com/x?y=1", file = "file:///nowhere/a%20b.txt";
  // The order is shared with kindNames and with the columns of served below: text, web URL, file
  // URL, data.
  const pf::Id kinds[] = {str(text), pf::makeURL(*pf::URL::parse(web)), pf::makeURL(*pf::URL::parse(file)),
                          data("raw")};
  const char* const kindNames[] = {"text", "URL", "file URL", "data"};
  // Read a row as one type and a column as one stored kind: text under public.url is refused, for
  // example, while the web URL there gives its string.
  const struct {
    const char* type;
    const char* served[4];  // per kind as above; nullptr: refused with -1100
  } cases[] = {
      {"public.text", {text.c_str(), web.c_str(), file.c_str(), "raw"}},
      {"public.plain-text", {text.c_str(), web.c_str(), file.c_str(), "raw"}},
      {"public.utf8-plain-text", {text.c_str(), web.c_str(), file.c_str(), "raw"}},
      {"public.utf16-plain-text", {nullptr, nullptr, nullptr, "raw"}},
      {"public.rtf", {nullptr, nullptr, nullptr, "raw"}},
      {"com.apple.flat-rtfd", {nullptr, nullptr, nullptr, "raw"}},
      {"public.url", {nullptr, web.c_str(), file.c_str(), "raw"}},
      {"public.file-url", {nullptr, web.c_str(), file.c_str(), "raw"}},
      {"public.data", {nullptr, nullptr, nullptr, "raw"}},
      {"public.png", {nullptr, nullptr, nullptr, "raw"}},
      {"com.example.raw", {nullptr, nullptr, nullptr, "raw"}},
  };
  // The value stored under TYPE as the one payload item, through either writer.
  auto copyAsValue = [](const pf::Id& value, const std::string& type) { pm::setValue(general(), value, type); };
  // Writes by way of a provider, which finishes later on the main loop.
  auto copyAsProvider = [](const pf::Id& value, const std::string& type) {
    // The pasteboard still holds the previous round's item, so the presence of an item proves
    // nothing; only a changed count shows that this write is done.
    const pf::Integer before = pm::changeCount(real());
    pf::Id provider = pf::ItemProvider::make();
    ip::registerItemForTypeIdentifier(provider, type,
                                      [value](ip::ItemCompletion done, pf::Class*, const pf::Id&) { done(value, {}); });
    pm::setItemProviders(general(), std::vector<pf::Id>{provider});
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return pm::changeCount(real()) != before; }, 60, 20));
  };
  // Both writers have to store the value so that it reads back alike.
  const struct {
    const char* what;
    std::function<void(const pf::Id&, const std::string&)> copy;
  } roads[] = {{"copied as a value", copyAsValue}, {"copied as an item provider", copyAsProvider}};
  // Two writers, eleven types and four kinds make 88 rounds.
  for (const auto& road : roads) {
    for (const auto& c : cases) {
      for (std::size_t kind = 0; kind < std::size(kinds); ++kind) {
        SCOPED_TRACE(std::string(road.what) + ": " + kindNames[kind] + " as " + c.type);
        // A fatal failure inside the copying lambda would end only the lambda; this wrapper makes
        // it end the test, so that no old item is read as the new one.
        ASSERT_NO_FATAL_FAILURE(road.copy(kinds[kind], c.type));
        const std::vector<pf::Id> providers = pm::itemProviders(general());
        ASSERT_EQ(providers.size(), 1u);
        // The provider offers just the stored type and does not list others it could convert to.
        ASSERT_EQ(ip::registeredTypeIdentifiers(providers[0]), std::vector<std::string>{c.type});
        // The log runs on across the rounds, so the check below compares with the count from
        // before this load.
        const std::size_t mismatches = host_.log().count("Value type mismatch");
        ProviderLoad loaded;
        (void)ip::loadDataRepresentation(providers[0], c.type, loaded.completion());
        ASSERT_TRUE(loaded.wait());
        std::lock_guard<std::mutex> lock(loaded.mutex);
        if (!c.served[kind]) {
          EXPECT_FALSE(loaded.value);
          EXPECT_TRUE(loaded.error && loaded.error->domain() == pf::NSItemProviderErrorDomain &&
                      loaded.error->code() == -1100)
              << (loaded.error ? loaded.error->description() : "no error");
          // Exactly one new line per refusal.
          EXPECT_EQ(host_.log().count("Value type mismatch"), mismatches + 1);
          // There is no value to look at after a refusal.
          continue;
        }
        EXPECT_FALSE(loaded.error) << loaded.error->description();
        ASSERT_TRUE(dynamic_cast<pf::Data*>(loaded.value.get()));
        EXPECT_EQ(bytes(loaded.value), pf::Bytes::fromString(c.served[kind]));
      }
    }
  }
}

TEST_F(SecureCopy, AProviderThatNeverCompletesCountsAsNotLoadedAfterTheLimit) {
  // With a clock that moves only when told to, the ten-second limit passes without a real wait.
  pf::Clock::useVirtual(1.7e9);
  pf::Id provider = pf::ItemProvider::make();
  // The handler drops its completion, so the load can end only by the limit.
  pf::msg::NSItemProvider::registerItemForTypeIdentifier(
      provider, "public.data", [](pf::msg::NSItemProvider::ItemCompletion, pf::Class*, const pf::Id&) {});
  pm::setItemProviders(general(), std::vector<pf::Id>{provider});
  // Time must not move before the wait has begun, or the steps would pass without counting towards
  // its deadline.
  ASSERT_TRUE(pf::runMainLoopUntil([this] { return host_.log().contains("Waiting for semaphore."); }, 0, 20));
  // The wait takes its deadline just after that line: time moves on until the
  // load gives up, so a deadline taken after a step is passed by the next.
  auto written = [] { return pm::dataForPasteboardType(ClipboardHost::real(), kLWSecureCopyType).has_value(); };
  ASSERT_TRUE(pf::runMainLoopUntil(
      [&] {
        // Eleven seconds are more than the limit of ten, so one step after the deadline is taken
        // is enough. Once the item is there, the clock is left alone.
        if (!written()) pf::Clock::advance(11);
        return written();
      },
      0, 20));
  EXPECT_TRUE(host_.log().contains("Load data for public.data did not complete within 10 seconds."));
  // A provider that fails to load still keeps its place in the payload.
  EXPECT_EQ(pm::numberOfItems(general()), 1);  // one item without the type
  // The fixture does not set the clock back, so the test does.
  pf::Clock::useReal();
}

// Images, colors and URLs, one and several, written through the host app's
// pasteboard under policy 2: nothing of them lands on the real pasteboard
// but the secure item, they read back whole, and each has... reader answers
// for its own family only.
TEST_F(SecureCopy, ImagesColorsAndURLsRoundTripAndTheHasReadersFollowThePayload) {
  // Images are compared by their PNG bytes, since reading back gives new objects.
  auto png = [](const pf::Id& image) { return bytes(pf::UIImagePNGRepresentation(image)); };
  auto rgba = [](const pf::Id& color) {
    const auto& c = dynamic_cast<pf::Color*>(color.get())->components();
    return std::vector<double>{c.red, c.green, c.blue, c.alpha};
  };
  // Two pixels of four bytes each: opaque red, then blue at about half alpha, so that lost
  // transparency would show.
  const pf::Id red = pf::Image::withPixels(2, 1, pf::Bytes{255, 0, 0, 255, 0, 0, 255, 128});
  const pf::Id green = pf::Image::withPixels(1, 1, pf::Bytes{0, 255, 0, 255});
  const pf::Id teal = pf::makeColor(0, 0.5, 0.5, 1);
  // Red is above 1 and green below 0, so the round trip shows whether components are cut to the
  // range from 0 to 1.
  const pf::Id wide = pf::makeColor(1.25, -0.25, 0.5, 0.75);
  const pf::URL one = *pf::URL::parse("https://example.com/one");
  const pf::URL two = *pf::URL::parse("mailto:a@example.com");
  // The flags say what each of the four has... readers must answer after the write.
  struct Case {
    const char* name;
    std::function<void()> write;
    std::function<void()> check;
    bool strings, urls, images, colors;
  };
  const Case cases[] = {
      {"one image", [&] { pm::setImage(general(), red); },
       [&] {
         ASSERT_TRUE(pm::image(general()));
         EXPECT_EQ(png(pm::image(general())), png(red));
       },
       false, false, true, false},
      {"two images",
       [&] {
         pm::setImages(general(), std::vector<pf::Id>{red, green});
       },
       [&] {
         auto images = pm::images(general());
         ASSERT_TRUE(images && images->size() == 2);
         EXPECT_EQ(png((*images)[0]), png(red));
         EXPECT_EQ(png((*images)[1]), png(green));
       },
       false, false, true, false},
      {"one color", [&] { pm::setColor(general(), wide); }, [&] { EXPECT_EQ(rgba(pm::color(general())), rgba(wide)); },
       false, false, false, true},
      {"two colors",
       [&] {
         pm::setColors(general(), std::vector<pf::Id>{teal, wide});
       },
       [&] {
         auto colors = pm::colors(general());
         ASSERT_TRUE(colors && colors->size() == 2);
         EXPECT_EQ(rgba((*colors)[0]), rgba(teal));
         EXPECT_EQ(rgba((*colors)[1]), rgba(wide));
       },
       false, false, false, true},
      {"two URLs",
       [&] {
         pm::setURLs(general(), std::vector<pf::URL>{one, two});
       },
       [&] {
         EXPECT_EQ(pm::urls(general()), (std::vector<pf::URL>{one, two}));
         // The reader for a single value answers the first of several.
         EXPECT_EQ(pm::url(general()), one);
       },
       true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Another app's plain text is there first, so anything of it left behind by the secure write
    // would be found.
    copyAsAnotherApp("theirs");
    c.write();
    const pf::PasteboardItems onReal = pm::items(real());
    // Two images are two items of the payload but still one item on the real pasteboard.
    ASSERT_EQ(onReal.size(), 1u);
    EXPECT_EQ(onReal[0].types(), std::vector<std::string>{kLWSecureCopyType});
    c.check();
    EXPECT_EQ(pm::hasStrings(general()), c.strings);
    EXPECT_EQ(pm::hasURLs(general()), c.urls);
    EXPECT_EQ(pm::hasImages(general()), c.images);
    EXPECT_EQ(pm::hasColors(general()), c.colors);
  }
}

// The members the writers and readers build on are messages of the
// pasteboard, and the writers and readers send them.
TEST_F(SecureCopy, TheWritersHelpersAnswerAsMessagesAndTheWritersSendThem) {
  pf::Class* cls = pf::Pasteboard::runtimeClass();
  // The helper builds a single payload item, with the same bytes under both text types.
  const pf::Id item = lm::getStringItem(real(), "text");
  EXPECT_EQ(bytes(pf::dictionaryOf(item)->find(pf::kUTTypeUTF8PlainText)), pf::Bytes::fromString("text"));
  EXPECT_EQ(bytes(pf::dictionaryOf(item)->find(pf::kUTTypeText)), pf::Bytes::fromString("text"));

  const pf::Id image = pf::Image::withPixels(1, 1, pf::Bytes{1, 2, 3, 255});
  // An image cannot go into the archive as an object, so it becomes PNG data, and its key changes
  // with it: public.jpeg is gone and the PNG type takes its place. Data and elements that are not
  // dictionaries pass through.
  const pf::Id mangled = lm::mangleNonArchivableDataInArray(
      real(), pf::makeArray({dict({{str("public.jpeg"), image}, {str("x"), data("kept")}}), str("not an item")}));
  const std::vector<pf::Id>* entries = pf::arrayItems(mangled);
  ASSERT_TRUE(entries && entries->size() == 2);
  const pf::Dictionary* first = pf::dictionaryOf((*entries)[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(bytes(first->find(pf::kUTTypePNG)), bytes(pf::UIImagePNGRepresentation(image)));
  EXPECT_FALSE(first->find("public.jpeg"));
  EXPECT_EQ(bytes(first->find("x")), pf::Bytes::fromString("kept"));
  EXPECT_EQ(*pf::stringText((*entries)[1]), "not an item");

  pf::QueueRef queue = lm::lw_pasteboardDispatchQueue(cls);
  ASSERT_TRUE(queue);
  // The same queue answers each time, so work sent to it from different calls stays on one queue.
  EXPECT_EQ(lm::lw_pasteboardDispatchQueue(cls), queue);
  EXPECT_EQ(queue->label(), "com.lanternway.dispatch.queue.UIPasteboard");

  pf::Id provider = lm::itemProviderForDictionaryRepresentation(real(), dict({{str("com.example.t"), data("v")}}));
  EXPECT_EQ(pf::msg::NSItemProvider::registeredTypeIdentifiers(provider), std::vector<std::string>{"com.example.t"});
  const pf::Id asItIs = str("as it is");
  // What is not a dictionary comes back as the same object, not wrapped in a provider.
  EXPECT_EQ(lm::itemProviderForDictionaryRepresentation(real(), asItIs), asItIs);

  {
    // Replaces the method for this block only. The written text shows that setString sends the
    // message and stores what it answers.
    dlp_test::ScopedMethod standIn(cls, lm::getStringItem, [](pf::Object*, pf::Sel, const std::string& text) -> pf::Id {
      return dict({{str(pf::kUTTypeUTF8PlainText), pf::make<pf::Data>(pf::Bytes::fromString("stood in for " + text))}});
    });
    pm::setString(general(), std::string("mine"));
    EXPECT_EQ(pm::string(general()), "stood in for mine");
  }
  {
    dlp_test::ScopedMethod standIn(cls, lm::mangleNonArchivableDataInArray,
                                   [](pf::Object*, pf::Sel, const pf::Id&) -> pf::Id {
                                     return pf::makeArray({dict({{str("com.example.mangled"), data("m")}})});
                                   });
    // The payload is written from the helper's answer: the item passed in is public.data, but the
    // replacement's type is what can be read.
    pm::setItems(general(), pf::PasteboardItems{{{"public.data", pf::Bytes::fromString("d")}}});
    EXPECT_EQ(pm::dataForPasteboardType(general(), "com.example.mangled"), pf::Bytes::fromString("m"));
  }
  {
    dlp_test::ScopedMethod standIn(
        cls, lm::itemProviderForDictionaryRepresentation,
        [](pf::Object*, pf::Sel, const pf::Id&) -> pf::Id { return str("provider stand-in"); });
    // The payload is the one the block before wrote, with a single item, so one provider is made.
    const std::vector<pf::Id> providers = pm::itemProviders(general());
    ASSERT_EQ(providers.size(), 1u);
    EXPECT_EQ(*pf::stringText(providers[0]), "provider stand-in");
  }
  {
    // The provider writer converts with archivableItemProviders: on the
    // queue lw_pasteboardDispatchQueue answers.
    pf::QueueRef own = pf::Queue::makeSerial("dlp.test.archiving");
    // Atomic because it is written on the archiving queue and read on the test's thread.
    std::atomic<bool> onOwnQueue{false};
    dlp_test::ScopedMethod queueStandIn(cls, lm::lw_pasteboardDispatchQueue,
                                        [own](pf::Class*, pf::Sel) { return own; });
    dlp_test::ScopedMethod standIn(
        cls, lm::archivableItemProviders,
        [&onOwnQueue, own](pf::Object*, pf::Sel, const std::vector<pf::Id>& providers) -> pf::Id {
          // Compares labels, so the queue's label must differ from that of the pasteboard's usual
          // queue.
          onOwnQueue = pf::Queue::currentLabel() == own->label();
          // The number of providers received is carried out in the payload itself, so one read
          // checks both the argument and the use of the result.
          pf::Id count = pf::make<pf::Data>(pf::Bytes::fromString(std::to_string(providers.size())));
          return pf::makeArray({dict({{str("com.example.count"), count}})});
        });
    pm::setItemProviders(general(), std::vector<pf::Id>{pf::ItemProvider::make(), pf::ItemProvider::make()});
    // The conversion runs on another queue and the write follows it, so once the type is readable
    // the flag has been set too.
    ASSERT_TRUE(pf::runMainLoopUntil(
        [] { return pm::dataForPasteboardType(ClipboardHost::general(), "com.example.count").has_value(); }, 60, 20));
    EXPECT_EQ(pm::dataForPasteboardType(general(), "com.example.count"), pf::Bytes::fromString("2"));
    EXPECT_TRUE(onOwnQueue);
  }
}

}  // namespace
