// The staging manager of the SDK's own pasteboard types: one flush writes
// what is staged, keeping the user's items in their order and removing whole
// the items that carry a staged type.

#include <gtest/gtest.h>

#include "dlp/pasteboard/LWPasteboardManager.h"
#include "dlp/pasteboard/UIPasteboard+LWMessages.h"
#include "base/LWLog.h"
#include "platform/device/PasteboardStore.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/RootMessages.h"
#include "tests/dlp/ScopedMethod.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/PasteboardPeer.h"

namespace {

namespace pm = pf::msg::UIPasteboard;

pf::Bytes b(std::string_view text) { return pf::Bytes::fromString(text); }

class Manager : public ::testing::Test {
 protected:
  void SetUp() override { LWLog::setLogLevel(LWLogLevelDebug); }
  static LWPasteboardManager& manager() { return LWPasteboardManager::sharedInstance(); }
  static pf::Id real() {
    return lw::msg::UIPasteboard::lw_pasteboardWithName(pf::Pasteboard::runtimeClass(), *pf::UIPasteboardNameGeneral(),
                                                        false);
  }
  void userCopies(const pf::PasteboardItems& items) { ASSERT_GE(lwtest::copyAsAnotherApp(app_.device(), items), 0); }
  lwtest::InProcessApp app_;
  pf::SystemLogCapture log_;
};

TEST_F(Manager, OneFlushKeepsTheUsersItemsInOrderAndReplacesItemsWithStagedTypesWhole) {
  const pf::PasteboardItem first{{"public.utf8-plain-text", b("first")}};
  const pf::PasteboardItem mixed{{"public.data", b("user")}, {"com.sdk.reports", b("old report")}};
  const pf::PasteboardItem last{{"public.png", b("png")}};
  const pf::PasteboardItem leaving{{"com.sdk.request", b("request")}};
  userCopies({first, mixed, last, leaving});
  manager().updatePasteboardWithData(b("report 1"), "com.sdk.reports");
  manager().updatePasteboardWithData(b("report 2"), "com.sdk.reports");  // replaces
  manager().updatePasteboardWithData(b("logs"), "com.sdk.logs");
  manager().updatePasteboardRemoveType("com.sdk.request");
  manager().updatePasteboardRemoveType("com.sdk.logs");  // staged data wins over removal
  manager().updatePasteboardWithData(std::nullopt, "com.sdk.none");
  manager().updatePasteboardWithData(b("x"), "");
  EXPECT_EQ(manager().readDataForPasteboardType("com.sdk.reports"), std::vector<pf::Bytes>{b("report 2")});
  EXPECT_EQ(manager().readDataForPasteboardType("com.sdk.request"), std::vector<pf::Bytes>{b("request")});
  manager().flushToPasteboard();
  EXPECT_EQ(pm::items(real()),
            (pf::PasteboardItems{first, last, {{"com.sdk.reports", b("report 2")}}, {{"com.sdk.logs", b("logs")}}}));
  EXPECT_TRUE(manager().entriesToAdd().empty());
  EXPECT_TRUE(manager().entriesToRemove().empty());
  EXPECT_TRUE(log_.contains("We are >= iOS 10. Items:"));
}

TEST_F(Manager, NothingStagedWritesNothing) {
  userCopies({{{"public.utf8-plain-text", b("mine")}}});
  const auto before = pm::changeCount(real());
  manager().flushToPasteboard();
  EXPECT_EQ(pm::changeCount(real()), before);
}

TEST_F(Manager, ReadingAnUnstagedTypeAnswersThePasteboardOrNothing) {
  userCopies({{{"com.sdk.activity", b("a1")}}, {{"public.data", b("d")}}, {{"com.sdk.activity", b("a2")}}});
  EXPECT_EQ(manager().readDataForPasteboardType("com.sdk.activity"), (std::vector<pf::Bytes>{b("a1"), b("a2")}));
  EXPECT_FALSE(manager().readDataForPasteboardType("com.sdk.absent").has_value());
  EXPECT_TRUE(log_.contains("Pasteboard returned non-array item."));
}

TEST_F(Manager, SystemNineWritesWithoutOptionsAndTenWithLocalOnlyOff) {
  struct Case {
    const char* version;
    const char* line;
  };
  for (const Case& c : {Case{"9.3", "We are < iOS 10. Items:"}, Case{"10.0", "We are >= iOS 10. Items:"}}) {
    SCOPED_TRACE(c.version);
    ASSERT_TRUE(app_.device().setSystemVersion(c.version));
    log_.clear();
    manager().updatePasteboardWithData(b("r"), "com.sdk.reports");
    manager().flushToPasteboard();
    EXPECT_TRUE(log_.contains(c.line));
    EXPECT_EQ(pm::dataForPasteboardType(real(), "com.sdk.reports"), b("r"));
  }
  EXPECT_STREQ(UIPasteboardOptionLocalOnlyVar(), UIPasteboardOptionLocalOnly);
}

// The flush writes local-only off and no expiry, whatever the content it
// replaces was written with: the SDK's items outlive another app's short
// expiry (which is lost with them), and a local-only copy of the host app
// leaves the device like the SDK's items.
TEST_F(Manager, TheFlushWritesLocalOnlyOffAndNoExpiryWhateverTheContentCarried) {
  pf::Clock::useVirtual(1.7e9);
  struct RealAgain {
    ~RealAgain() { pf::Clock::useReal(); }
  } realAgain;
  struct Case {
    const char* what;
    pf::PlistDictionary options;
    bool anotherApp = false;  // written by another app through the device's store
  };
  const double now = pf::Clock::now();
  const Case cases[] = {
      {"no options", {}},
      {"local-only off", {{UIPasteboardOptionLocalOnly, pf::Plist(false)}}},
      {"60 s expiry, local-only",
       {{UIPasteboardOptionLocalOnly, pf::Plist(true)},
        {UIPasteboardOptionExpirationDate, pf::Plist(pf::Date::fromTimeIntervalSince1970(now + 60))}}},
      {"another app's 60 s code", {}, true},
  };
  pf::PasteboardStore& store = *pf::PasteboardStore::of(app_.device());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pf::PasteboardItems copied{{{"public.utf8-plain-text", b("mine")}}};
    if (c.anotherApp) {
      ASSERT_TRUE(store.update(pf::PasteboardKey::general(), [&](pf::PasteboardContent& content) {
        content.items = copied;
        content.localOnly = false;
        content.expirationDate = now + 60;
      }));
    } else {
      pm::setItemsOptions(real(), copied, c.options);
    }
    manager().updatePasteboardWithData(b("r"), "com.sdk.reports");
    manager().flushToPasteboard();
    auto content = store.read(pf::PasteboardKey::general());
    ASSERT_TRUE(content && *content);
    EXPECT_FALSE((*content)->localOnly);
    EXPECT_EQ((*content)->expirationDate, std::nullopt);
    EXPECT_EQ(pm::numberOfItems(real()), 2);
  }
  pf::Clock::advance(120);
  EXPECT_EQ(pm::numberOfItems(real()), 2) << "nothing expired";
  EXPECT_EQ(manager().readDataForPasteboardType("com.sdk.reports"), std::vector<pf::Bytes>{b("r")});
}

// The manager is a runtime class: +sharedInstance answers one instance per
// app process, made by alloc and -initPriv; -init raises. The SDK's own
// callers reach the manager through +sharedInstance.
TEST_F(Manager, OnlySharedInstanceMakesTheManagerAndTheCallersSendIt) {
  namespace mm = lw::msg::LWPasteboardManager;
  pf::Class* cls = pf::lookUpClass("LWPasteboardManager");
  ASSERT_EQ(cls, LWPasteboardManager::runtimeClass());
  pf::Id shared = mm::sharedInstance(cls);
  ASSERT_TRUE(shared);
  EXPECT_EQ(mm::sharedInstance(cls), shared);
  EXPECT_EQ(&manager(), shared.get());
  try {
    pf::msg::NSObject::init(pf::msg::NSObject::alloc(cls));
    ADD_FAILURE() << "init did not raise";
  } catch (const pf::Exception& e) {
    EXPECT_EQ(e.name(), "LWPasteboardManager");
    EXPECT_EQ(e.reason(), "Please use sharedManager");
  }

  // Another instance standing in as the shared one takes what the SDK's
  // callers stage and flush; the shared one sees none of it.
  pf::Id other = mm::initPriv(pf::msg::NSObject::alloc(cls));
  ASSERT_TRUE(other);
  auto* stand = static_cast<LWPasteboardManager*>(other.get());
  {
    dlp_test::ScopedMethod standIn(cls, mm::sharedInstance, [other](pf::Class*, pf::Sel) { return other; });
    LWPasteboardStaging::shared().updatePasteboardWithData(b("report"), "com.sdk.reports");
    EXPECT_EQ(stand->entriesToAdd().size(), 1u);
    EXPECT_EQ(&manager(), stand);
  }
  EXPECT_TRUE(manager().entriesToAdd().empty());
  EXPECT_EQ(&manager(), shared.get());
}

// A new app process gets a new manager with nothing staged.
TEST(ManagerLife, EachAppProcessHasItsOwnManager) {
  pf::SystemLogCapture quiet;
  {
    lwtest::InProcessApp app;
    LWPasteboardManager::sharedInstance().updatePasteboardWithData(b("r"), "com.sdk.reports");
    ASSERT_EQ(LWPasteboardManager::sharedInstance().entriesToAdd().size(), 1u);
  }
  lwtest::InProcessApp app;
  EXPECT_TRUE(LWPasteboardManager::sharedInstance().entriesToAdd().empty());
}

}  // namespace
