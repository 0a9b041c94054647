// The device's pasteboard store: a crash at any host call leaves the old or
// the new content, threads never lose each other's changes, and any name
// stays one file inside the store's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/PasteboardStore.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/Env.h"
#include "platform/host/FaultInjectingEnv.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/CrashPoints.h"

namespace {

namespace fs = std::filesystem;
using pf::Bytes;
using pf::PasteboardItem;
using pf::PasteboardKey;
using pf::PasteboardStore;

PasteboardItem textItem(const std::string& text) {
  return PasteboardItem{{"public.utf8-plain-text", Bytes::fromString(text)}};
}

// A pasteboard file in the earlier layout (one property list): change count
// 5 and one item of "public.text" holding the byte 9.
pf::Status writeEarlierLayout(const PasteboardStore& store, const PasteboardKey& key) {
  pf::PlistDictionary earlier{
      {"changeCount", std::int64_t{5}},
      {"items", pf::Plist(pf::Plist::Array{pf::Plist(pf::PlistDictionary{{"public.text", Bytes{9}}})})}};
  return pf::Env::posix().writeFileAtomically(store.fileFor(key),
                                              *pf::Plist(std::move(earlier)).write(pf::PlistFormat::Binary));
}

TEST(PasteboardStore, ACrashAtAnyStepLeavesTheOldOrTheNewContent) {
  const fs::path folder = lwtest::makeTempDirectory("pasteboard-crash");
  const PasteboardKey key{"com.example", "notes"};
  int landed = 0;
  lwtest::forEachCrashPoint(
      [&] {
        fs::remove_all(folder);
        EXPECT_TRUE(
            (PasteboardStore(folder).update(key, [](pf::PasteboardContent& c) { c.items = {textItem("old")}; })).ok());
      },
      // The write a crash point interrupts: its outcome is what the check reads.
      [&] { (void)PasteboardStore(folder).update(key, [](pf::PasteboardContent& c) { c.items = {textItem("new")}; }); },
      [&](const lwtest::CrashPoint& crash) {
        auto read = PasteboardStore(folder).read(key);
        ASSERT_TRUE(read && *read) << "after " << crash.lastCall;
        const pf::PasteboardContent& content = **read;
        const bool isNew = content.items == std::vector<PasteboardItem>{textItem("new")};
        EXPECT_TRUE(isNew || content.items == std::vector<PasteboardItem>{textItem("old")})
            << "after " << crash.lastCall;
        EXPECT_EQ(isNew ? 2 : 1, content.changeCount) << "after " << crash.lastCall;
        landed += isNew;
      });
  EXPECT_GE(landed, 1);
  fs::remove_all(folder);
}

TEST(PasteboardStore, ConcurrentWritersLoseNoChange) {
  const fs::path folder = lwtest::makeTempDirectory("pasteboard-threads");
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      PasteboardStore store(folder);  // each with its own object, as separate processes would be
      for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(store
                        .update(PasteboardKey::general(),
                                [&](pf::PasteboardContent& c) {
                                  c.items.push_back(textItem(std::to_string(t) + ":" + std::to_string(i)));
                                })
                        .ok());
    });
  for (auto& thread : threads) thread.join();
  auto read = PasteboardStore(folder).read(PasteboardKey::general());
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(kThreads * kEach, (*read)->changeCount);
  EXPECT_EQ(std::size_t{kThreads * kEach}, (*read)->items.size());
  fs::remove_all(folder);
}

TEST(PasteboardStore, AnyNameIsOneFileInsideTheStore) {
  const fs::path folder = lwtest::makeTempDirectory("pasteboard-names");
  PasteboardStore store(folder);
  const std::string names[] = {"../../escape", "/etc/passwd", "a/b", ".", std::string("nul\0byte", 8), "ünïcode"};
  for (const std::string& name : names) {
    const PasteboardKey key{"../team", name};
    const fs::path file = store.fileFor(key);
    EXPECT_EQ(folder / "named", file.parent_path().parent_path()) << name;
    EXPECT_TRUE(store.create(key)) << name;
    EXPECT_TRUE(fs::exists(file)) << name;
  }
  EXPECT_FALSE(store.remove(PasteboardKey::general()));
  EXPECT_TRUE(store.remove({"t", "never made"}));
  fs::remove_all(folder);
}

// A file from another process whose change count cannot grow (the largest
// count, or a negative one) reads as an empty pasteboard; the next change
// starts the count again instead of running past its end.
TEST(PasteboardStore, ChangeCountThatCannotGrowReadsAsEmpty) {
  const fs::path folder = lwtest::makeTempDirectory("pasteboard-count");
  PasteboardStore store(folder);
  const PasteboardKey general = PasteboardKey::general();
  for (const std::int64_t count : {std::numeric_limits<std::int64_t>::max(), std::int64_t{-1}}) {
    pf::PlistDictionary root{{"changeCount", count}, {"localOnly", false}};
    root.set("items", pf::Plist::Array{});
    auto bytes = pf::Plist(std::move(root)).write(pf::PlistFormat::Binary);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(pf::Env::posix().writeFileInPlace(store.fileFor(general), bytes->view(), false));
    pf::SystemLogCapture log;
    auto read = store.read(general);
    ASSERT_TRUE(read && *read) << count;
    EXPECT_EQ(0, (*read)->changeCount) << count;
    EXPECT_TRUE(log.contains("does not read back")) << count;
    auto changed = store.update(general, [](pf::PasteboardContent& c) { c.items = {textItem("x")}; });
    ASSERT_TRUE(changed) << count;
    EXPECT_EQ(1, changed->changeCount) << count;
  }
  fs::remove_all(folder);
}

}  // namespace

namespace {

// A write past what any reader takes is refused and the content before it
// stays, count included; a stored count that could not be bumped again
// reads as damage (an empty pasteboard) instead of wrapping round.
TEST(PasteboardStore, RefusesWhatNoReaderCouldReadBack) {
  const fs::path folder = lwtest::makeTempDirectory("pasteboard-limits");
  const PasteboardKey key = PasteboardKey::general();
  PasteboardStore store(folder);
  ASSERT_TRUE(store.update(key, [](pf::PasteboardContent& c) { c.items = {textItem("kept")}; }));
  PasteboardItem big;
  big.set("public.data", Bytes((64u << 20) + 1, 0x5a));  // one byte past the reader's limit
  auto oversized = store.update(key, [&](pf::PasteboardContent& c) {
    c.items.clear();
    c.items.push_back(std::move(big));
  });
  EXPECT_FALSE(oversized);
  auto read = store.read(key);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(std::vector<PasteboardItem>{textItem("kept")}, (*read)->items);
  EXPECT_EQ(1, (*read)->changeCount);

  pf::PlistDictionary last{{"changeCount", std::numeric_limits<std::int64_t>::max()},
                           {"items", pf::Plist(pf::Plist::Array{})}};
  ASSERT_TRUE(pf::Env::posix().writeFileAtomically(store.fileFor(key),
                                                   *pf::Plist(std::move(last)).write(pf::PlistFormat::Binary)));
  read = store.read(key);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(0, (*read)->changeCount);
  EXPECT_TRUE((*read)->items.empty());
  fs::remove_all(folder);
}

}  // namespace

namespace {

// The change count and the number of items come from the summary written
// with the items: no byte of the items is read for them.
TEST(PasteboardStore, TheSummaryReadsNoItemBytes) {
  const fs::path folder = lwtest::makeTempDirectory("pasteboard-summary");
  const PasteboardKey key = PasteboardKey::general();
  PasteboardStore store(folder);
  ASSERT_TRUE(store.update(key, [](pf::PasteboardContent& c) {
    c.items = {textItem("one"), PasteboardItem{{"public.data", Bytes(256 * 1024, 7)}}};
  }));
  pf::FaultInjectingEnv env;
  {
    pf::ScopedEnv use(env);
    auto summary = store.summary(key);
    ASSERT_TRUE(summary);
    EXPECT_EQ(1, summary->changeCount);
    EXPECT_EQ(2u, summary->items);
  }
  for (const std::string& call : env.journal()) EXPECT_EQ(std::string::npos, call.find(" read ")) << call;
  // Without a summary (a file from before them), the items answer.
  ASSERT_TRUE(pf::Env::posix().removeAttribute(store.fileFor(key), "user.pf.pasteboard-summary"));
  auto summary = store.summary(key);
  ASSERT_TRUE(summary);
  EXPECT_EQ(1, summary->changeCount);
  EXPECT_EQ(2u, summary->items);
  fs::remove_all(folder);
}

}  // namespace

namespace {

// Types come from the index beside the items, and a get reads only the
// bytes it answers: a large item costs nothing until it is asked for. A
// file in the earlier layout (one property list) still reads.
TEST(PasteboardStore, QueriesReadTheIndexAndAGetOnlyWhatItAnswers) {
  const fs::path folder = lwtest::makeTempDirectory("pasteboard-index");
  const PasteboardKey key = PasteboardKey::general();
  PasteboardStore store(folder);
  constexpr std::size_t kLarge = 1 << 20;
  ASSERT_TRUE(store.update(key, [&](pf::PasteboardContent& c) {
    c.items = {textItem("one"), PasteboardItem{{"public.data", Bytes(kLarge, 7)}, {"public.text", Bytes{1, 2}}}};
  }));
  auto all = [](std::size_t) { return true; };
  pf::FaultInjectingEnv env;
  {
    pf::ScopedEnv use(env);
    auto index = store.index(key);
    ASSERT_TRUE(index);
    EXPECT_EQ(1, index->changeCount);
    ASSERT_EQ(2u, index->items.size());
    EXPECT_EQ((std::vector<std::string>{"public.data", "public.text"}), index->items[1].types());
    EXPECT_EQ(kLarge, index->items[1].entries[0].second);
    EXPECT_TRUE(index->items[0].contains("public.utf8-plain-text"));

    auto text = store.data(key, "public.text", all);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::vector<Bytes>{Bytes({1, 2})}, *text);
    auto none = store.data(key, "public.data", [](std::size_t i) { return i == 0; });
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
  }
  EXPECT_LT(env.bytesRead(), std::uint64_t{4096});
  {
    pf::ScopedEnv use(env);
    auto large = store.data(key, "public.data", all);
    ASSERT_TRUE(large && large->size() == 1);
    EXPECT_EQ(Bytes(kLarge, 7), large->front());
  }
  EXPECT_LT(env.bytesRead(), std::uint64_t{kLarge + 8192});

  ASSERT_TRUE(writeEarlierLayout(store, key));
  auto index = store.index(key);
  ASSERT_TRUE(index);
  EXPECT_EQ(5, index->changeCount);
  ASSERT_EQ(1u, index->items.size());
  auto data = store.data(key, "public.text", all);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::vector<Bytes>{Bytes{9}}, *data);
  fs::remove_all(folder);
}

}  // namespace

namespace {

// Setting the items anew reads no stored item's bytes: the change sees the
// stored count and what the items were, and the new items replace them. A
// file in the earlier layout and a missing pasteboard take the full path.
TEST(PasteboardStore, ReplacingTheItemsReadsOnlyTheIndex) {
  const fs::path folder = lwtest::makeTempDirectory("pasteboard-replace");
  const PasteboardKey key = PasteboardKey::general();
  PasteboardStore store(folder);
  constexpr std::size_t kLarge = 1 << 20;
  std::vector<std::vector<std::string>> seen;
  auto replaceWith = [&](pf::PasteboardItems items) {
    return store.replace(key, items, [&](pf::PasteboardContent& c, const std::vector<pf::PasteboardItemIndex>& before) {
      EXPECT_TRUE(c.items.empty());
      seen.emplace_back();
      for (const auto& item : before)
        for (const std::string& type : item.types()) seen.back().push_back(type);
    });
  };
  auto first = replaceWith({PasteboardItem{{"public.data", Bytes(kLarge, 7)}}});
  ASSERT_TRUE(first);
  EXPECT_EQ(1, *first);
  pf::FaultInjectingEnv env;
  {
    pf::ScopedEnv use(env);
    auto second = replaceWith({textItem("two")});
    ASSERT_TRUE(second);
    EXPECT_EQ(2, *second);
  }
  EXPECT_LT(env.bytesRead(), std::uint64_t{4096});
  EXPECT_EQ((std::vector<std::vector<std::string>>{{}, {"public.data"}}), seen);
  auto content = store.read(key);
  ASSERT_TRUE(content && *content);
  EXPECT_EQ(pf::PasteboardItems{textItem("two")}, (*content)->items);

  ASSERT_TRUE(writeEarlierLayout(store, key));
  auto third = replaceWith({});
  ASSERT_TRUE(third);
  EXPECT_EQ(6, *third);
  EXPECT_EQ((std::vector<std::string>{"public.text"}), seen.back());
  fs::remove_all(folder);
}

}  // namespace
