/*
 * Exercises item providers inside one process, from the type tree that decides which requests a
 * registered type can answer, through loads by type and by class, to the pasteboard that turns
 * written objects back into providers. A load answers through a completion handler that may run on
 * another thread, so most tests pass the answer through a promise and collect it with a bounded
 * wait. The handlers capture locals by reference, which holds only because the test waits for the
 * answer before those locals go out of scope. Errors are checked by domain and code together.
 */
#include "platform/uikit/ItemProvider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/objects/String.h"
#include "platform/objects/URLObject.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/Pasteboard.h"
#include "platform/uikit/PasteboardItemProviders.h"
#include "platform/uikit/TypeIdentifiers.h"
#include "tests/support/ExchangeRecorder.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace ip = pf::msg::NSItemProvider;
namespace root = pf::msg::NSObject;

// Conformance climbs the tree over any number of steps and never descends: PNG reaches the image
// type, but the image type does not reach PNG. Identifiers compare without regard to case. A type
// the tree does not know conforms to itself alone, so com.example.custom is not even data.
TEST(TypeIdentifiersTest, ConformanceFollowsTheTypeTree) {
  struct Case {
    const char* type;
    const char* conformsTo;
    bool expected;
  } cases[] = {
      {kUTTypeUTF8PlainText, kUTTypeText, true},  {kUTTypeUTF16PlainText, kUTTypePlainText, true},
      {kUTTypePNG, kUTTypeImage, true},           {kUTTypeJPEG, kUTTypeData, true},
      {kUTTypeMP3, kUTTypeAudio, true},           {kUTTypeMovie, kUTTypeAudiovisualContent, true},
      {kUTTypeFileURL, kUTTypeURL, true},         {kUTTypeImage, kUTTypePNG, false},
      {kUTTypeText, kUTTypeImage, false},         {kUTTypeAudio, kUTTypeMovie, false},
      {"com.example.custom", kUTTypeData, false}, {"com.example.custom", "COM.example.Custom", true},
      {"PUBLIC.PNG", kUTTypeItem, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, pf::UTTypeConformsTo(c.type, c.conformsTo)) << c.type << " " << c.conformsTo;
}

// Reports an answer that takes longer than ten seconds as a failure at this point. get() consumes
// the future, so each one can be awaited once.
template <class T>
T await(std::future<T>& future) {
  EXPECT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(10)));
  return future.get();
}

// One registered UTF-8 text item has to serve three kinds of request: raw data, an object of a
// class, and a type it cannot satisfy.
TEST(ItemProviderTest, LoadsRunOnOtherThreadsAndBridgeItemsAndData) {
  pf::Id provider = pf::ItemProvider::make();
  auto caller = std::this_thread::get_id();
  std::promise<std::thread::id> loaderThread;
  std::atomic<int> loads{0};
  ip::registerItemForTypeIdentifier(provider, kUTTypeUTF8PlainText,
                                    [&](ip::ItemCompletion done, pf::Class*, const pf::Id&) {
                                      // The loader can run again for a later load, and a second
                                      // set_value on the same promise would throw, so only the
                                      // first run records its thread.
                                      if (loads++ == 0) loaderThread.set_value(std::this_thread::get_id());
                                      // The item is a string although the first load below asks
                                      // for data, so the provider has to encode it. In UTF-8 the
                                      // five characters make six bytes, because é takes two.
                                      done(pf::makeString("héllo"), std::nullopt);
                                    });
  // A request matches when the registered type conforms to the asked one: UTF-8 text is text, but
  // it is not an image.
  EXPECT_TRUE(ip::hasItemConformingToTypeIdentifier(provider, kUTTypeText));
  EXPECT_FALSE(ip::hasItemConformingToTypeIdentifier(provider, kUTTypeImage));

  std::promise<pf::Bytes> data;
  // Asks for plain text, a broader type than the registered UTF-8 text, so the match has to go
  // through the type tree.
  ip::loadDataRepresentation(provider, kUTTypePlainText, [&](const pf::Id& d, const std::optional<pf::Error>&) {
    data.set_value(pf::Bytes(pf::objectAs<pf::Data>(d.get())->bytes()));
  });
  auto dataFuture = data.get_future();
  EXPECT_EQ(pf::Bytes::fromString("héllo"), await(dataFuture));
  auto threadFuture = loaderThread.get_future();
  EXPECT_TRUE(caller != await(threadFuture)) << "the loader runs on another thread";

  std::promise<std::string> string;
  ip::loadObjectOfClass(provider, pf::lookUpClass("NSString"), [&](const pf::Id& o, const std::optional<pf::Error>&) {
    // A missing object becomes the word "nil", so a failed load shows up as a mismatch instead of
    // a null dereference on the loading thread.
    string.set_value(o ? *pf::stringText(o.get()) : "nil");
  });
  auto stringFuture = string.get_future();
  EXPECT_EQ("héllo", await(stringFuture));

  std::promise<std::int64_t> missing;
  // Nothing registered conforms to PNG, so the load must fail with -1000. The 0 stands for no
  // error or one from another domain, and neither can pass the comparison.
  ip::loadItemForTypeIdentifier(provider, kUTTypePNG, nullptr, [&](const pf::Id&, const std::optional<pf::Error>& e) {
    missing.set_value(e && e->domain() == pf::NSItemProviderErrorDomain ? e->code() : 0);
  });
  auto missingFuture = missing.get_future();
  EXPECT_EQ(-1000, await(missingFuture));
}

TEST(ItemProviderTest, ObjectsWriteThemselvesAndReadBackByClass) {
  // Two pixels of four RGBA bytes each, opaque red and opaque blue. PNG is lossless, so the same
  // eight bytes must come back.
  pf::Id image = pf::Image::withPixels(2, 1, pf::Bytes{255, 0, 0, 255, 0, 0, 255, 255});
  pf::Id provider = ip::initWithObject(root::alloc(pf::ItemProvider::runtimeClass()), image);
  // The provider takes its types from the object itself, and an image offers PNG alone.
  EXPECT_EQ(std::vector<std::string>{kUTTypePNG}, ip::registeredTypeIdentifiers(provider));
  EXPECT_TRUE(ip::canLoadObjectOfClass(provider, pf::Image::runtimeClass()));
  EXPECT_FALSE(ip::canLoadObjectOfClass(provider, pf::lookUpClass("NSURL")));
  std::promise<pf::Id> read;
  ip::loadObjectOfClass(provider, pf::Image::runtimeClass(),
                        [&](const pf::Id& o, const std::optional<pf::Error>&) { read.set_value(o); });
  auto future = read.get_future();
  pf::Id back = await(future);
  ASSERT_TRUE(back);
  EXPECT_EQ(pf::objectAs<pf::Image>(image.get())->rgba(), pf::objectAs<pf::Image>(back.get())->rgba());
}

// An object that writes itself answers a load of its data in the asked
// type's own encoding, or with -1100 where it has none: text as UTF-8 under
// the UTF-8 text types and those above it, never under UTF-16, RTF or a URL
// type; a URL as its string under the URL types and those text types; an
// image as PNG under PNG and the image type. Every kind under every type of
// the tree and an app's own.
TEST(ItemProviderTest, ObjectsWriteEachTypesOwnEncodingOrRefuse) {
  namespace writing = pf::msg::NSItemProviderWriting;
  // The é is spelled as its two UTF-8 bytes; the hex escape ends at the l, which is no hex digit.
  // The %20 in the file URL must come out still escaped.
  const std::string text = "h\xC3\xA9llo", web = "https://example.com/x?y=1", file = "file:///nowhere/a%20b.txt";
  const pf::Id image = pf::Image::withPixels(2, 1, pf::Bytes{255, 0, 0, 255, 0, 0, 255, 255});
  const pf::Bytes png = pf::Bytes(pf::objectAs<pf::Data>(pf::UIImagePNGRepresentation(image).get())->bytes());
  // The order here is shared by kindNames and by the four columns of served, so a new kind has to
  // be added to all three.
  const pf::Id kinds[] = {pf::makeString(text), pf::makeURL(*pf::URL::parse(web)), pf::makeURL(*pf::URL::parse(file)),
                          image};
  const char* const kindNames[] = {"text", "URL", "file URL", "image"};
  const std::optional<pf::Bytes> T = pf::Bytes::fromString(text), W = pf::Bytes::fromString(web),
                                 F = pf::Bytes::fromString(file), P = png, no = std::nullopt;
  // Under kUTTypeURL, for example, text and the image are refused while both URLs give their
  // strings. The three broadest types refuse every kind, since none of them names an encoding.
  const struct {
    const char* type;
    std::optional<pf::Bytes> served[4];  // per kind as above; none: refused with -1100
  } cases[] = {
      {kUTTypeItem, {no, no, no, no}},
      {kUTTypeContent, {no, no, no, no}},
      {kUTTypeData, {no, no, no, no}},
      {kUTTypeText, {T, W, F, no}},
      {kUTTypePlainText, {T, W, F, no}},
      {kUTTypeUTF8PlainText, {T, W, F, no}},
      {kUTTypeUTF16PlainText, {no, no, no, no}},
      {kUTTypeRTF, {no, no, no, no}},
      {kUTTypeFlatRTFD, {no, no, no, no}},
      {kUTTypeImage, {no, no, no, P}},
      {kUTTypePNG, {no, no, no, P}},
      {kUTTypeJPEG, {no, no, no, no}},
      {kUTTypeMovie, {no, no, no, no}},
      {kUTTypeURL, {no, W, F, no}},
      {kUTTypeFileURL, {no, W, F, no}},
      {"com.example.raw", {no, no, no, no}},
  };
  for (const auto& c : cases) {
    for (std::size_t kind = 0; kind < std::size(kinds); ++kind) {
      SCOPED_TRACE(std::string(kindNames[kind]) + " as " + c.type);
      // The answer is checked as soon as loadData returns, so these objects must call the handler
      // before returning. The flag tells a refusal from a handler that was never called.
      bool answered = false;
      pf::Id data;
      std::optional<pf::Error> error;
      (void)writing::loadData(kinds[kind], c.type, [&](const pf::Id& d, const std::optional<pf::Error>& e) {
        answered = true;
        data = d;
        error = e;
      });
      ASSERT_TRUE(answered);
      // A refusal must carry the error and no data; a served type must carry data and no error.
      if (!c.served[kind]) {
        EXPECT_FALSE(data);
        EXPECT_TRUE(error && error->domain() == pf::NSItemProviderErrorDomain && error->code() == -1100)
            << (error ? error->description() : "no error");
        continue;
      }
      EXPECT_FALSE(error);
      ASSERT_TRUE(pf::objectAs<pf::Data>(data.get()));
      EXPECT_EQ(*c.served[kind], pf::Bytes(pf::objectAs<pf::Data>(data.get())->bytes()));
    }
  }
}

// Writing objects must pass through setItems:options:, so that whatever hooks that one method sees
// such writes too.
TEST(PasteboardItemProvidersTest, ProvidersAndObjectsFunnelIntoTheItemsPrimitive) {
  lwtest::InProcessApp app;
  lwtest::recordExchange(pf::Pasteboard::runtimeClass(), pf::msg::UIPasteboard::setItemsOptions);
  // Cleared after the recorder is in place and before the write, so an earlier call cannot satisfy
  // the check below.
  lwtest::clearReached();
  pf::Id general = pf::Pasteboard::general();
  namespace pb = pf::msg::UIPasteboard;
  pb::setObjects(general,
                 std::vector<pf::Id>{pf::makeString("copied"), pf::makeURL(*pf::URL::parse("https://example.com/a"))});
  EXPECT_TRUE(lwtest::reached("setItems:options:"));
  EXPECT_EQ(2, pb::numberOfItems(general));
  EXPECT_EQ(std::optional<std::string>("copied"), pb::string(general));

  auto providers = pb::itemProviders(general);
  // Stops the test here if the count is off, because the second provider is indexed next.
  ASSERT_EQ(2u, providers.size());
  // Providers keep the order of the written objects, so the second one is the URL, and it reads
  // back by class with its full string.
  EXPECT_EQ(std::vector<std::string>{kUTTypeURL}, ip::registeredTypeIdentifiers(providers[1]));
  std::promise<std::string> url;
  ip::loadObjectOfClass(providers[1], pf::lookUpClass("NSURL"), [&](const pf::Id& o, const std::optional<pf::Error>&) {
    url.set_value(o ? pf::urlOf(o.get())->absoluteString() : "nil");
  });
  auto future = url.get_future();
  EXPECT_EQ("https://example.com/a", await(future));
}

}  // namespace
