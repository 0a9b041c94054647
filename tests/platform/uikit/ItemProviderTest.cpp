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

template <class T>
T await(std::future<T>& future) {
  EXPECT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(10)));
  return future.get();
}

TEST(ItemProviderTest, LoadsRunOnOtherThreadsAndBridgeItemsAndData) {
  pf::Id provider = pf::ItemProvider::make();
  auto caller = std::this_thread::get_id();
  std::promise<std::thread::id> loaderThread;
  std::atomic<int> loads{0};
  ip::registerItemForTypeIdentifier(provider, kUTTypeUTF8PlainText,
                                    [&](ip::ItemCompletion done, pf::Class*, const pf::Id&) {
                                      if (loads++ == 0) loaderThread.set_value(std::this_thread::get_id());
                                      done(pf::makeString("héllo"), std::nullopt);
                                    });
  EXPECT_TRUE(ip::hasItemConformingToTypeIdentifier(provider, kUTTypeText));
  EXPECT_FALSE(ip::hasItemConformingToTypeIdentifier(provider, kUTTypeImage));

  std::promise<pf::Bytes> data;
  ip::loadDataRepresentation(provider, kUTTypePlainText, [&](const pf::Id& d, const std::optional<pf::Error>&) {
    data.set_value(pf::Bytes(pf::objectAs<pf::Data>(d.get())->bytes()));
  });
  auto dataFuture = data.get_future();
  EXPECT_EQ(pf::Bytes::fromString("héllo"), await(dataFuture));
  auto threadFuture = loaderThread.get_future();
  EXPECT_TRUE(caller != await(threadFuture)) << "the loader runs on another thread";

  std::promise<std::string> string;
  ip::loadObjectOfClass(provider, pf::lookUpClass("NSString"), [&](const pf::Id& o, const std::optional<pf::Error>&) {
    string.set_value(o ? *pf::stringText(o.get()) : "nil");
  });
  auto stringFuture = string.get_future();
  EXPECT_EQ("héllo", await(stringFuture));

  std::promise<std::int64_t> missing;
  ip::loadItemForTypeIdentifier(provider, kUTTypePNG, nullptr, [&](const pf::Id&, const std::optional<pf::Error>& e) {
    missing.set_value(e && e->domain() == pf::NSItemProviderErrorDomain ? e->code() : 0);
  });
  auto missingFuture = missing.get_future();
  EXPECT_EQ(-1000, await(missingFuture));
}

TEST(ItemProviderTest, ObjectsWriteThemselvesAndReadBackByClass) {
  pf::Id image = pf::Image::withPixels(2, 1, pf::Bytes{255, 0, 0, 255, 0, 0, 255, 255});
  pf::Id provider = ip::initWithObject(root::alloc(pf::ItemProvider::runtimeClass()), image);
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

TEST(PasteboardItemProvidersTest, ProvidersAndObjectsFunnelIntoTheItemsPrimitive) {
  lwtest::InProcessApp app;
  lwtest::recordExchange(pf::Pasteboard::runtimeClass(), pf::msg::UIPasteboard::setItemsOptions);
  lwtest::clearReached();
  pf::Id general = pf::Pasteboard::general();
  namespace pb = pf::msg::UIPasteboard;
  pb::setObjects(general,
                 std::vector<pf::Id>{pf::makeString("copied"), pf::makeURL(*pf::URL::parse("https://example.com/a"))});
  EXPECT_TRUE(lwtest::reached("setItems:options:"));
  EXPECT_EQ(2, pb::numberOfItems(general));
  EXPECT_EQ(std::optional<std::string>("copied"), pb::string(general));

  auto providers = pb::itemProviders(general);
  ASSERT_EQ(2u, providers.size());
  EXPECT_EQ(std::vector<std::string>{kUTTypeURL}, ip::registeredTypeIdentifiers(providers[1]));
  std::promise<std::string> url;
  ip::loadObjectOfClass(providers[1], pf::lookUpClass("NSURL"), [&](const pf::Id& o, const std::optional<pf::Error>&) {
    url.set_value(o ? pf::urlOf(o.get())->absoluteString() : "nil");
  });
  auto future = url.get_future();
  EXPECT_EQ("https://example.com/a", await(future));
}

}  // namespace
