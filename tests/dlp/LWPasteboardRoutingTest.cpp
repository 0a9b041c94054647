// Copy and paste on the general pasteboard by clipboard policy, through the
// proxy the host app gets from +generalPasteboard: refused copies are
// dropped and reported once, allowed ones pass, the whitelist policy writes
// the secure copy item; reads pass through or answer from that item.

#include <gtest/gtest.h>

#include <functional>

#include "dlp/LWUserInterfaceProtection.h"
#include "dlp/pasteboard/LWUIPasteboardProxy.h"
#include "dlp/pasteboard/UIPasteboard+LWMessages.h"
#include "engine/hooks/LWMethodSwizzleUtil.h"
#include "platform/app/AppProcess.h"
#include "platform/objects/String.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/ItemProvider.h"
#include "tests/dlp/ClipboardHost.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/PasteboardPeer.h"

namespace {

namespace pm = pf::msg::UIPasteboard;
namespace px = lw::msg::LWUIPasteboardProxy;
using cliptest::ClipboardHost;
using cliptest::HostOptions;

// Text put on the pasteboard before a copy under test, so that a dropped copy shows as "theirs"
// still being there.
const pf::PasteboardItems kTheirs{{{pf::kUTTypeUTF8PlainText, pf::Bytes::fromString("theirs")}}};

// The helpers look at the real pasteboard behind the proxy, since the proxy would answer a secure
// item's content as if it were plain.
class Routing : public ::testing::Test {
 protected:
  lwtest::InProcessApp app_;
  // A failed assertion here leaves only this helper; the calling test goes on.
  void copyAsAnotherApp() { ASSERT_GE(lwtest::copyAsAnotherApp(app_.device(), kTheirs), 0); }
  static bool holdsSecureItem() {
    return pm::dataForPasteboardType(ClipboardHost::real(), kLWSecureCopyType).has_value();
  }
  static std::optional<std::string> realText() { return pm::string(ClipboardHost::real()); }
};

TEST_F(Routing, DecisionTableByEngineStateForWriteNilWriteAndRead) {
  // What the real pasteboard holds after the copy: the other app's text, the host app's text, or
  // the secure item in place of both.
  enum class Written { Nothing, Plain, Secure };
  struct Case {
    const char* what;
    bool ready;
    std::int64_t policy;
    bool secureServices;
    Written written;
    int reports;
    const char* read;  // what the host app reads back after its copy
  };
  // The not-ready row carries the allowing policy 1, so readiness alone refuses it. Without secure
  // services a copy under policy 2 is dropped as well, but it is logged and not reported as a
  // refusal.
  const Case cases[] = {
      {"not ready", false, 1, true, Written::Nothing, 1, "theirs"},
      {"policy 0", true, 0, true, Written::Nothing, 1, "theirs"},
      {"policy 1", true, 1, true, Written::Plain, 0, "mine"},
      {"policy 2", true, 2, true, Written::Secure, 0, "mine"},
      {"policy 2 without secure services", true, 2, false, Written::Nothing, 0, "theirs"},
  };
  // Readiness comes once per process: the not-ready case goes first.
  ClipboardHost host(HostOptions{.ready = false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.setPolicy(c.policy);
    if (c.ready) host.becomeReady();
    // Set for each case, since the keys' state would otherwise carry over from the one before.
    c.secureServices ? host.unlockKeys() : host.lockKeys();
    host.log().clear();
    // The count runs on through the whole test, so each case compares against its own starting
    // value.
    const int before = host.copyRefusals();
    copyAsAnotherApp();
    pm::setString(ClipboardHost::general(), std::string("mine"));
    EXPECT_EQ(host.copyRefusals() - before, c.reports);
    EXPECT_EQ(holdsSecureItem(), c.written == Written::Secure);
    // A secure copy replaces the other app's text too, so the real pasteboard then has no string
    // at all.
    const std::optional<std::string> plain = c.written == Written::Plain     ? std::optional<std::string>("mine")
                                             : c.written == Written::Nothing ? std::optional<std::string>("theirs")
                                                                             : std::nullopt;
    EXPECT_EQ(realText(), plain);
    // Under policy 2 the proxy reads "mine" out of the secure item, while the real pasteboard
    // above answers no string.
    EXPECT_EQ(pm::string(ClipboardHost::general()), c.read);
    EXPECT_EQ(host.log().contains("Secure services are unavailable. Will not write to the pasteboard."),
              c.policy == 2 && !c.secureServices);
    // A nil copy reaches the system in every state and is never reported.
    pm::setString(ClipboardHost::general(), std::nullopt);
    // The nil copy empties the pasteboard even where a copy of text was just refused.
    EXPECT_EQ(pm::numberOfItems(ClipboardHost::real()), 0);
    // Still measured from the start of the case, so the nil copy must have added nothing.
    EXPECT_EQ(host.copyRefusals() - before, c.reports);
  }
}

// The general pasteboard fetched by name and a unique pasteboard come from
// factories that reach the exchanged factories by message: each is handed
// out behind one APP proxy of the real pasteboard, and the policy holds.
TEST_F(Routing, TheOtherFactoriesHandOutOneProxyOfTheRealPasteboardUnderEveryPolicy) {
  struct Case {
    std::int64_t policy;
    int reports;
    std::optional<std::string> plain;  // on the real general pasteboard after the copy
    bool secure;
  };
  // Policy 0 leaves "theirs" and reports once, policy 1 writes plain text, and policy 2 leaves
  // only the secure item.
  const Case cases[] = {{0, 1, "theirs", false}, {1, 0, "mine", false}, {2, 0, std::nullopt, true}};
  ClipboardHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    host.setPolicy(c.policy);
    const int before = host.copyRefusals();
    pf::Id byName = pf::Pasteboard::withName(*pf::UIPasteboardNameGeneral(), false);
    // A new pasteboard in each round, so nothing kept from the last round can satisfy the checks
    // below.
    pf::Id unique = pf::Pasteboard::withUniqueName();
    for (const pf::Id& proxy : {byName, unique}) {
      ASSERT_NE(proxy, nullptr);
      EXPECT_EQ(px::type(proxy), LWUIPasteboardProxyTypeAPP);
      // Unwrapping what the proxy holds gives the same object, so there is no second proxy inside.
      EXPECT_EQ(LWUIPasteboardProxy::realPasteboard(px::pasteboard(proxy)), px::pasteboard(proxy));
    }
    // Fetched by name, the proxy must stand for the same pasteboard as the general one.
    EXPECT_EQ(px::pasteboard(byName), ClipboardHost::real());

    copyAsAnotherApp();
    host.log().clear();
    pm::setString(byName, std::string("mine"));
    EXPECT_EQ(host.copyRefusals() - before, c.reports);
    EXPECT_EQ(realText(), c.plain);
    EXPECT_EQ(holdsSecureItem(), c.secure);
    EXPECT_EQ(pm::string(byName), c.policy == 0 ? "theirs" : "mine");

    // The clipboard policy governs the general pasteboard only: this write goes through even under
    // policy 0, and the count of refusals stays where the copy above left it.
    pm::setString(unique, std::string("kept"));
    EXPECT_EQ(pm::string(unique), "kept");
    EXPECT_EQ(pm::numberOfItems(unique), 1);
    EXPECT_EQ(host.copyRefusals() - before, c.reports);
    EXPECT_FALSE(host.log().contains("Logic Error: instance does not respond to swizzled method."));
  }
}

TEST_F(Routing, EveryMappedWriterUnderPolicy0WritesNothingAndReportsOnce) {
  ClipboardHost host(HostOptions{.policy = 0});
  // One plain string stands in for colours, images and values alike; it will do because a refused
  // write does not reach the real pasteboard.
  const pf::Id object = pf::makeString("x");
  const pf::PasteboardItems items{{{"public.data", pf::Bytes::fromString("d")}}};
  const std::vector<pf::Id> providers{pf::ItemProvider::make()};
  const pf::URL url = *pf::URL::parse("https://example.com/a");
  // Each writer takes the proxy as its argument and captures the values above by reference, so
  // they must outlive this table.
  const std::pair<const char*, std::function<void(const pf::Id&)>> writers[] = {
      {"addItems:", [&](const pf::Id& p) { pm::addItems(p, items); }},
      {"setColor:", [&](const pf::Id& p) { pm::setColor(p, object); }},
      {"setColors:", [&](const pf::Id& p) { pm::setColors(p, std::vector<pf::Id>{object}); }},
      {"setData:forPasteboardType:",
       [&](const pf::Id& p) { pm::setData(p, pf::Bytes::fromString("d"), "public.data"); }},
      {"setImage:", [&](const pf::Id& p) { pm::setImage(p, object); }},
      {"setImages:", [&](const pf::Id& p) { pm::setImages(p, std::vector<pf::Id>{object}); }},
      {"setItems:", [&](const pf::Id& p) { pm::setItems(p, items); }},
      {"setString:", [&](const pf::Id& p) { pm::setString(p, std::string("s")); }},
      {"setStrings:", [&](const pf::Id& p) { pm::setStrings(p, std::vector<std::string>{"s"}); }},
      {"setURL:", [&](const pf::Id& p) { pm::setURL(p, url); }},
      {"setURLs:", [&](const pf::Id& p) { pm::setURLs(p, std::vector<pf::URL>{url}); }},
      {"setValue:forPasteboardType:", [&](const pf::Id& p) { pm::setValue(p, object, "public.text"); }},
      {"setItems:options:", [&](const pf::Id& p) { pm::setItemsOptions(p, items, {}); }},
      {"setItemProviders:", [&](const pf::Id& p) { pm::setItemProviders(p, providers); }},
      {"setItemProviders:localOnly:expirationDate:",
       [&](const pf::Id& p) { pm::setItemProvidersLocalOnly(p, providers, true, std::nullopt); }},
      {"setObjects:", [&](const pf::Id& p) { pm::setObjects(p, providers); }},
      {"setObjects:localOnly:expirationDate:",
       [&](const pf::Id& p) { pm::setObjectsLocalOnly(p, providers, false, std::nullopt); }},
  };
  int reports = 0;
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    // Copied afresh for each writer, so one that did write cannot spoil the check of the next.
    copyAsAnotherApp();
    write(ClipboardHost::general());
    EXPECT_EQ(realText(), "theirs");
    // The expected total grows by one per writer, so both a missing and a doubled report fail at
    // the writer that caused it.
    EXPECT_EQ(host.copyRefusals(), ++reports);
  }
}

// An empty list is a write like any other: refused and reported under
// policy 0, written under policy 1, a secure item of no payload under
// policy 2. Nil reaches the system in every state, unreported.
TEST_F(Routing, AnEmptyListIsAWriteWhileNilPassesThrough) {
  using Write = std::function<void(const pf::Id&)>;
  struct Empty {
    const char* name;
    bool providers;  // converted off the caller's thread under policy 2
    Write write;
  };
  // The lists are spelled out by type so that a present but empty list is passed; the table below
  // passes std::nullopt, which is nil.
  const Empty empties[] = {
      {"setItems:", false, [](const pf::Id& p) { pm::setItems(p, pf::PasteboardItems()); }},
      {"setItems:options:", false, [](const pf::Id& p) { pm::setItemsOptions(p, pf::PasteboardItems(), {}); }},
      {"setItemProviders:", true, [](const pf::Id& p) { pm::setItemProviders(p, std::vector<pf::Id>()); }},
      {"setObjects:", true, [](const pf::Id& p) { pm::setObjects(p, std::vector<pf::Id>()); }},
  };
  const std::pair<const char*, Write> nils[] = {
      {"setItems:", [](const pf::Id& p) { pm::setItems(p, std::nullopt); }},
      {"setItems:options:", [](const pf::Id& p) { pm::setItemsOptions(p, std::nullopt, {}); }},
      {"setItemProviders:", [](const pf::Id& p) { pm::setItemProviders(p, std::nullopt); }},
      {"setObjects:", [](const pf::Id& p) { pm::setObjects(p, std::nullopt); }},
  };
  ClipboardHost host;
  for (std::int64_t policy : {0, 1, 2}) {
    host.setPolicy(policy);
    for (const Empty& e : empties) {
      SCOPED_TRACE(std::string(e.name) + " policy " + std::to_string(policy));
      if (policy == 2 && e.providers) continue;  // the item writers stand for them
      copyAsAnotherApp();
      const int before = host.copyRefusals();
      e.write(ClipboardHost::general());
      EXPECT_EQ(host.copyRefusals() - before, policy == 0 ? 1 : 0);
      // An allowed empty list still replaces what was there: the other app's text is gone under
      // policies 1 and 2.
      EXPECT_EQ(realText(), policy == 0 ? std::optional<std::string>("theirs") : std::nullopt);
      // Under policy 2 even an empty list leaves a secure item behind, which sets it apart from
      // nil.
      EXPECT_EQ(holdsSecureItem(), policy == 2);
    }
    for (const auto& [name, write] : nils) {
      SCOPED_TRACE(std::string("nil ") + name + " policy " + std::to_string(policy));
      copyAsAnotherApp();
      const int before = host.copyRefusals();
      write(ClipboardHost::general());
      EXPECT_EQ(host.copyRefusals(), before);
      // Zero items under each policy, where an empty list under policy 2 would have left the
      // secure item.
      EXPECT_EQ(pm::numberOfItems(ClipboardHost::real()), 0);
    }
  }
}

TEST_F(Routing, OtherPasteboardsAndNilWritesPassThrough) {
  ClipboardHost host(HostOptions{.policy = 0});
  // Created on demand by the second argument. As a pasteboard other than the general one it takes
  // the note although policy 0 is in force.
  pf::Id named = pf::Pasteboard::withName("com.example.notes", true);
  pm::setString(named, std::string("note"));
  EXPECT_EQ(pm::string(named), "note");
  // A pasteboard that does not exist stays null; it is not wrapped in a proxy.
  EXPECT_EQ(pf::Pasteboard::withName("com.example.none", false), nullptr);
  copyAsAnotherApp();
  // Policy 0 refuses copies, not reads: another app's text still comes through.
  EXPECT_EQ(pm::string(ClipboardHost::general()), "theirs");
  pm::setObjects(ClipboardHost::general(), std::nullopt);
  EXPECT_EQ(pm::numberOfItems(ClipboardHost::real()), 0);
  EXPECT_EQ(host.copyRefusals(), 0);
}

TEST_F(Routing, SwitchedOffTheFactoriesHandOutRealPasteboardsAndOldProxiesPassThrough) {
  ClipboardHost host(HostOptions{.policy = 0});
  // Taken while the exchange is on, so the test holds a proxy from before the switch-off.
  pf::Id proxy = ClipboardHost::general();
  EXPECT_EQ(pf::msg::NSObject::description(proxy),
            "UIPastebaordProxy: Type: APP Name: " + *pf::UIPasteboardNameGeneral());
  // From here on the factories answer the real pasteboard itself.
  lw::msg::LWMethodSwizzleUtil::disableSwizzlingForClasses(LWMethodSwizzleUtil::runtimeClass(), std::nullopt);
  EXPECT_EQ(ClipboardHost::general(), ClipboardHost::real());
  EXPECT_EQ(pf::Pasteboard::withName("com.example.none", false), nullptr);
  // Policy 0 is still set, yet the old proxy no longer applies it: the text arrives and nothing is
  // reported.
  pm::setString(proxy, std::string("straight"));
  EXPECT_EQ(realText(), "straight");
  EXPECT_EQ(host.copyRefusals(), 0);
}

TEST_F(Routing, UnderPolicy2TypesListTheRealItemButTypeQueriesAnswerTheSecureItem) {
  ClipboardHost host;
  // The secure item takes the place of the "public.data" item, whose type and bytes the proxy can
  // still answer below.
  pm::setItemsOptions(ClipboardHost::general(), pf::PasteboardItems{{{"public.data", pf::Bytes::fromString("d")}}},
                      {{UIPasteboardOptionLocalOnly, pf::Plist(true)}});
  // The list names the secure type that is really there, while the query for "public.data" on the
  // next line is answered from the secure item's content.
  EXPECT_EQ(pm::pasteboardTypes(ClipboardHost::general()), std::vector<std::string>{kLWSecureCopyType});
  EXPECT_TRUE(pm::containsPasteboardTypes(ClipboardHost::general(), {"public.data"}));
  EXPECT_EQ(pm::dataForPasteboardType(ClipboardHost::general(), "public.data"), pf::Bytes::fromString("d"));
  EXPECT_EQ(pm::numberOfItems(ClipboardHost::general()), 1);
  // Nil with options clears the real pasteboard and leaves no secure item.
  pm::setItemsOptions(ClipboardHost::general(), std::nullopt, {});
  EXPECT_EQ(pm::numberOfItems(ClipboardHost::real()), 0);
}

TEST_F(Routing, TheWrappersProxyOfTheHostsProxyReachesTheRealPasteboardUnfiltered) {
  ClipboardHost host(HostOptions{.policy = 0});
  LWUserInterfaceProtection protection;
  // Null in gives null out, not a proxy of nothing.
  EXPECT_EQ(protection.proxyForPasteboard(nullptr), nullptr);
  pf::Id sdk = protection.proxyForPasteboard(ClipboardHost::general());
  // The host app's proxy is unwrapped first. If the SDK's proxy held it instead, the write below
  // would be subject to policy 0.
  EXPECT_EQ(px::pasteboard(sdk), ClipboardHost::real());
  EXPECT_EQ(pf::msg::NSObject::description(sdk),
            "UIPastebaordProxy: Type: SDK Name: " + *pf::UIPasteboardNameGeneral());
  // Written and read back unchanged with no refusal counted, although the host app's own copies
  // are refused under this policy.
  pm::setItems(sdk, kTheirs);
  EXPECT_EQ(pm::items(sdk), kTheirs);
  EXPECT_EQ(host.copyRefusals(), 0);
}

}  // namespace
