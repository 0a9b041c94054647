/*
 * Checks the application subclass that sits between the app and UIKit: delegate assignment, event
 * delivery and the opening of mailto links. Without a running engine it has to behave like the
 * plain application; with one, it decorates delegates, passes events on to the engine and subjects
 * mailto links to policy. The fixture launches an app for each test, and the tests move the engine
 * through set-up, ready and stopped. What happened is read from a shared journal and from the URLs
 * delivered to other apps. Notices arrive through the main queue, so it is drained before they are
 * checked.
 */
#include "engine/facade/LanternwayUIApplication.h"

#include <gtest/gtest.h>

#include "HookApp.h"
#include "engine/hooks/LWAppDelegateDecorator.h"
#include "platform/device/URLMailbox.h"
#include "platform/dispatch/Queue.h"

namespace {

using hooks_test::HookApp;
using hooks_test::journal;
using Entries = std::vector<std::string>;

const pf::URL kMail = *pf::URL::parse("mailto:someone@example.com");
const pf::URL kWeb = *pf::URL::parse("https://example.com/");

class LanternwayUIApplicationTest : public ::testing::Test {
 protected:
  // The app is launched before any engine exists; tests that need one set it up themselves, so
  // that both orders can be covered.
  void SetUp() override { application_ = app_.launch(hooks_test::makeAppDelegate({})); }

  // The URLs delivered to the app owning SCHEME.
  std::size_t delivered(const char* bundleIdentifier) {
    // A missing result counts as no deliveries, so a test can ask for an app that was sent
    // nothing.
    auto taken = pf::URLMailbox(app_.device().root()).takeAll(bundleIdentifier);
    return taken ? taken->size() : 0;
  }
  // openURL:options:completionHandler:, journaling the completion's answer.
  void openWithCompletion(const pf::URL& url) {
    // The answer goes into the same journal as the notices, which makes the order between the two
    // visible.
    application_->openURL(url, {}, [](bool opened) { journal().add(opened ? "completion:YES" : "completion:NO"); });
  }

  HookApp app_;
  std::shared_ptr<pf::Application> application_;
};

TEST_F(LanternwayUIApplicationTest, WithoutTheEngineItIsUIApplication) {
  EXPECT_EQ(pf::objectGetClassName(application_.get()), "LanternwayUIApplication");
  pf::Id delegate = hooks_test::makeAppDelegate({.didBecomeActive = true});
  application_->setDelegate(delegate);
  // The raw class and the reported class differ once an object is decorated, so their being equal
  // shows that it was left alone.
  EXPECT_EQ(pf::objectGetClass(delegate.get()), pf::classOf(delegate.get()));  // not decorated
  EXPECT_EQ(lw::msg::LanternwayUIApplication::originalDelegate(application_), delegate);

  EXPECT_TRUE(application_->canOpenURL(kMail));
  EXPECT_TRUE(pf::msg::UIApplication::openURL(application_, kMail));
  openWithCompletion(kMail);
  pf::drainMainQueue();
  // One from the plain openURL: and one from the variant with a completion.
  EXPECT_EQ(delivered("com.example.mail"), 2u);
  EXPECT_EQ(journal().entries(), Entries{"completion:YES"});

  // Set up and stopped again: the same.
  app_.setUpEngine();
  app_.stopEngine();
  journal().clear();
  EXPECT_TRUE(application_->canOpenURL(kMail));
  openWithCompletion(kMail);
  pf::drainMainQueue();
  EXPECT_EQ(journal().entries(), Entries{"completion:YES"});
}

TEST_F(LanternwayUIApplicationTest, DelegatesAssignedWhileTheEngineExistsAreDecoratedAndKept) {
  app_.setUpEngine();
  pf::Id delegate = hooks_test::makeAppDelegate({.handleOpenURL = true});
  // Taken before the assignment, since afterwards the object's raw class is the decorated one.
  pf::Class* own = pf::objectGetClass(delegate.get());
  // Watches the object without keeping it alive. Once the local reference is dropped, a successful
  // lock shows that the application holds the delegate.
  pf::WeakId watch = delegate;
  application_->setDelegate(delegate);
  delegate.reset();  // the application keeps it

  pf::Id current = application_->delegate();
  ASSERT_TRUE(current);
  EXPECT_EQ(current, watch.lock());
  EXPECT_EQ(pf::objectGetClassName(current.get()), "LWAppDelegateDecorator_" + own->name());
  EXPECT_EQ(pf::classOf(current.get()), own);
  // Assigning it again changes nothing.
  application_->setDelegate(current);
  EXPECT_EQ(pf::objectGetClassName(current.get()), "LWAppDelegateDecorator_" + own->name());
}

TEST_F(LanternwayUIApplicationTest, EventsReachUIKitFirstThenTheEngine) {
  app_.setUpEngine();
  application_->sendTouch(pf::TouchPhase::Began);
  application_->sendTouch(pf::TouchPhase::Began);
  // The number is the count of events handled so far: the first entry says 1 and not 0, so UIKit
  // had already dealt with the event when the engine saw it.
  EXPECT_EQ(journal().entries(), (Entries{"engine:event after 1", "engine:event after 2"}));
  EXPECT_EQ(application_->handledEvents(), 2u);
}

TEST_F(LanternwayUIApplicationTest, MailtoIsRefusedWhileTheEngineIsNotReady) {
  app_.setUpEngine();
  EXPECT_FALSE(application_->canOpenURL(kMail));
  EXPECT_TRUE(application_->canOpenURL(kWeb));
  EXPECT_FALSE(pf::msg::UIApplication::openURL(application_, kMail));
  EXPECT_TRUE(pf::msg::UIApplication::openURL(application_, kWeb));
  pf::drainMainQueue();
  // A single notice: asking with canOpenURL: is refused silently, and the web link is not refused
  // at all.
  EXPECT_EQ(journal().entries(), Entries{"notice:openURL:mailto:someone@example.com"});

  // The completion runs once, with NO, before the notice is queued.
  journal().clear();
  openWithCompletion(kMail);
  EXPECT_EQ(journal().entries(), Entries{"completion:NO"});
  pf::drainMainQueue();
  EXPECT_EQ(journal().entries(), (Entries{"completion:NO", "notice:openURL:mailto:someone@example.com"}));
  EXPECT_EQ(delivered("com.example.mail"), 0u);
  // Only the web link went out; neither of the two mailto attempts was delivered.
  EXPECT_EQ(delivered("com.example.browser"), 1u);
}

TEST_F(LanternwayUIApplicationTest, MailtoFollowsTheOpenInPolicyOnceReady) {
  app_.setUpEngine();
  app_.makeReady();
  // Lets the work queued by becoming ready finish before the policies are set.
  pf::drainMainQueue();
  app_.policies().authState = 1;

  app_.policies().openInPolicy = 1;
  // Under open-in policy 1 the link passes without a look at the whitelist.
  EXPECT_TRUE(application_->canOpenURL(kMail));
  journal().clear();
  openWithCompletion(kMail);
  pf::drainMainQueue();
  EXPECT_EQ(journal().entries(), Entries{"completion:YES"});

  // Whitelist: allowed with a mail app in it; without, probing fails and
  // opening goes to the maker's e-mail app, which is not installed here.
  app_.policies().openInPolicy = 2;
  app_.policies().openInWhitelist = {"com.apple.mobilemail"};
  EXPECT_TRUE(application_->canOpenURL(kMail));
  EXPECT_TRUE(pf::msg::UIApplication::openURL(application_, kMail));
  app_.policies().openInWhitelist = {"com.example.other"};
  // The whitelist now names no mail app, so probing answers false although the policy value is the
  // same as before.
  EXPECT_FALSE(application_->canOpenURL(kMail));
  journal().clear();
  EXPECT_FALSE(pf::msg::UIApplication::openURL(application_, kMail));
  pf::drainMainQueue();
  EXPECT_EQ(journal().entries(), Entries{});  // rewritten, not refused

  app_.policies().authState = 0;
  EXPECT_FALSE(application_->canOpenURL(kMail));
  // The two are the open under policy 1 and the one with the mail app whitelisted; the rewritten
  // link was not delivered there.
  EXPECT_EQ(delivered("com.example.mail"), 2u);
}

}  // namespace
