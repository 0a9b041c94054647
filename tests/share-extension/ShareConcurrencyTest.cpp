// Load completions of many attachments arriving at once, on several threads:
// every file is saved under its own name and exactly one hand-over carries
// them all.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/dispatch/Queue.h"
#include "platform/host/Env.h"
#include "platform/objects/URLObject.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/TypeIdentifiers.h"
#include "tests/share-extension/ShareTestSupport.h"

namespace {

namespace ip = pf::msg::NSItemProvider;
namespace fs = std::filesystem;

TEST(ShareExtensionConcurrency, SixteenCompletionsAtOnceGiveOneHandOverOfSixteenPaths) {
  constexpr int kCount = 16;
  sharetest::ExtensionApp ext;
  // Every loader waits until all have started, then answers: the
  // completions run together on the global queue's workers.
  auto started = std::make_shared<std::atomic<int>>(0);
  std::vector<pf::Id> attachments;
  for (int i = 0; i < kCount; ++i) {
    fs::path file = ext.makeFile("many/" + std::to_string(i) + ".png", "image " + std::to_string(i));
    pf::Id provider = pf::ItemProvider::make();
    pf::URL url = pf::URL::fileURL(file.string(), false);
    ip::registerItemForTypeIdentifier(provider, kUTTypePNG,
                                      [url, started](ip::ItemCompletion done, pf::Class*, const pf::Id&) {
                                        started->fetch_add(1);
                                        for (int spin = 0; spin < 2000 && started->load() < kCount; ++spin)
                                          std::this_thread::yield();
                                        done(pf::make<pf::URLObject>(url), std::nullopt);
                                      });
    attachments.push_back(provider);
  }
  auto outcome = ext.share(attachments);
  EXPECT_EQ(1, outcome.exits) << "one hand-over";
  ASSERT_TRUE(outcome.recorded);
  EXPECT_EQ(static_cast<std::size_t>(kCount), outcome.recorded->size());
  std::set<std::string> contents;
  for (const auto& path : *outcome.recorded) {
    auto bytes = pf::Env::posix().readFile(path);
    if (bytes) contents.insert(std::string(bytes->begin(), bytes->end()));
  }
  EXPECT_EQ(static_cast<std::size_t>(kCount), contents.size()) << "every file saved under its own name";
  EXPECT_EQ(static_cast<std::size_t>(kCount), outcome.groupFiles.size());
}

}  // namespace
