/*
 * Drives the old and the new kind of web view through loads, link taps and link previews, and
 * checks that hooks installed on their classes take part. The hooks exchange the delegate
 * accessors, and for the new kind the initializers, so that a view without a delegate gets a
 * decorated stub and one set by the app is decorated too. The decorators refuse mail links and
 * otherwise pass the question on to the delegate's own method if it has one. Hooks, decorators and
 * test delegates all append to one log, whose exact order the tests compare.
 */
#include <gtest/gtest.h>

#include "platform/runtime/Boxed.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Decorator.h"
#include "platform/runtime/Replacement.h"
#include "platform/runtime/RootMessages.h"
#include "platform/webkit/WKWebView.h"
#include "platform/webkit/WebView.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/TestDecorators.h"

namespace {

using namespace pf;
namespace web = msg::UIWebView;
namespace webd = msg::UIWebViewDelegate;
namespace wk = msg::WKWebView;
namespace wkui = msg::WKUIDelegate;
namespace wknav = msg::WKNavigationDelegate;

// Global because the hooks are installed once for the process and write here in whichever test is
// running.
std::vector<std::string> gLog;

// Requests stand in as boxed URLs: the views only hand them on.
Id request(const char* text) { return box(*URL::parse(text)); }
// Gives "nil" when the object holds no URL, so a view that has loaded nothing can still be
// printed.
std::string textOf(const Id& request) {
  const URL* url = unbox<URL>(request);
  return url ? url->absoluteString() : "nil";
}
// A missing URL, or one without a scheme, counts as not being mail.
bool isMail(const std::optional<URL>& url) { return url && url->scheme().value_or("") == "mailto"; }

// The link-policing hooks of both kinds of web view, reduced to their
// shape: exchanged delegate accessors that put a decorated stub in place of
// nil and decorate what they are given, exchanged WKWebView initializers
// that install the stub, and decorators refusing mail links.
const Replacement<Id()> kWebDelegate(web::delegate, "test_original_");
const Replacement<void(const Id&)> kWebSetDelegate(web::setDelegate, "test_original_");
const Replacement<Id()> kUIDelegate(wk::UIDelegate, "test_original_");
const Replacement<void(const Id&)> kSetUIDelegate(wk::setUIDelegate, "test_original_");
const Replacement<Id(const CGRect&, const Id&)> kInitFrameConfiguration(wk::initWithFrameConfiguration,
                                                                        "test_original_");
const Replacement<Id(const Id&)> kInitCoder(msg::UIView::initWithCoder, "test_original_");
// What matters is the address: two variables give the two kinds of view distinct keys for their
// stubs.
int gWebStubKey, gWKStubKey;

void addWebDecorator(Class* deco, Class* base) {
  // Looked up once, while the decorator class is being set up. It records whether the decorated
  // class answers this question itself, since calling through is only possible then.
  bool own = classGetInstanceMethod(base, webd::shouldStartLoadWithRequest.sel()) != nullptr;
  addMethod(deco, webd::shouldStartLoadWithRequest,
            [deco, own](Object* self, Sel, const Id& view, const Id& req, std::int64_t type) {
              gLog.push_back("decorated shouldStart " + textOf(req));
              // Mail is refused before the app's delegate is asked, so a mail tap logs a decorated
              // line and no "own" line.
              if (isMail(*unbox<URL>(req))) return false;
              // A delegate without the method, the stub included, allows the load.
              return own ? callThrough(deco, self, webd::shouldStartLoadWithRequest, view, req, type) : true;
            });
}

// Same shape as addWebDecorator, for previews. An element without a link logs "nil", is not mail,
// and so goes on to the delegate's own answer or to true.
void addWKDecorator(Class* deco, Class* base) {
  bool own = classGetInstanceMethod(base, wkui::shouldPreviewElement.sel()) != nullptr;
  addMethod(deco, wkui::shouldPreviewElement, [deco, own](Object* self, Sel, const Id& view, const Id& element) {
    auto link = msg::WKPreviewElementInfo::linkURL(element);
    gLog.push_back("decorated shouldPreview " + (link ? link->absoluteString() : std::string("nil")));
    if (isMail(link)) return false;
    return own ? callThrough(deco, self, wkui::shouldPreviewElement, view, element) : true;
  });
}

// Asking twice for the same view must give the same stub; the initializer test relies on this when
// it compares wkStub with the stored delegate.
Id webStub(Object* view) { return lwtest::stubDelegateOf(view, &gWebStubKey, "TestWebDecorator_", addWebDecorator); }
Id wkStub(Object* view) { return lwtest::stubDelegateOf(view, &gWKStubKey, "TestWKDecorator_", addWKDecorator); }

// Runs its body once per process, because a second exchange of the same methods would undo the
// first. Within it, addTo has to come before exchangeMethods, which needs both implementations on
// the class.
void installOnce() {
  static bool done = [] {
    Class* old = WebView::runtimeClass();
    kWebDelegate.addTo(old, [](Object* self, Sel) -> Id {
      gLog.push_back("delegate");
      // After the exchange, original() reaches the system's getter, so this reads the stored
      // delegate without entering the hook again.
      Id own = kWebDelegate.original()(self);
      return own ? own : webStub(self);
    });
    kWebSetDelegate.addTo(old, [](Object* self, Sel, const Id& d) {
      gLog.push_back("setDelegate:");
      // Setting nil stores the stub instead of clearing the delegate. The stub is already
      // decorated, and sending it through decorateWith again must not add a second layer: a
      // preview logs a single decorated line.
      kWebSetDelegate.original()(self,
                                 lwtest::decorateWith(d ? d : webStub(self), "TestWebDecorator_", addWebDecorator));
    });
    EXPECT_TRUE(exchangeMethods(old, web::delegate, kWebDelegate.original()));
    EXPECT_TRUE(exchangeMethods(old, web::setDelegate, kWebSetDelegate.original()));

    Class* kit = WKWebView::runtimeClass();
    kUIDelegate.addTo(kit, [](Object* self, Sel) -> Id {
      gLog.push_back("UIDelegate");
      Id own = kUIDelegate.original()(self);
      return own ? own : wkStub(self);
    });
    kSetUIDelegate.addTo(kit, [](Object* self, Sel, const Id& d) {
      gLog.push_back("setUIDelegate:");
      kSetUIDelegate.original()(self, lwtest::decorateWith(d ? d : wkStub(self), "TestWKDecorator_", addWKDecorator));
    });
    kInitFrameConfiguration.addTo(kit, [](Object* self, Sel, const CGRect& frame, const Id& configuration) {
      gLog.push_back("initWithFrame:configuration:");
      Id made = kInitFrameConfiguration.original()(self, frame, configuration);
      // Sends the exchanged setter with nil, which is what installs the stub. This explains why
      // "setUIDelegate:" follows each initializer in the expected log.
      wk::setUIDelegate(made, nullptr);
      return made;
    });
    // A view made from a coder does not pass through the frame initializer, so it needs its own
    // hook to get the stub.
    kInitCoder.addTo(kit, [](Object* self, Sel, const Id& coder) {
      gLog.push_back("initWithCoder:");
      Id made = kInitCoder.original()(self, coder);
      wk::setUIDelegate(made, nullptr);
      return made;
    });
    EXPECT_TRUE(exchangeMethods(kit, wk::UIDelegate, kUIDelegate.original()));
    EXPECT_TRUE(exchangeMethods(kit, wk::setUIDelegate, kSetUIDelegate.original()));
    EXPECT_TRUE(exchangeMethods(kit, wk::initWithFrameConfiguration, kInitFrameConfiguration.original()));
    EXPECT_TRUE(exchangeMethods(kit, msg::UIView::initWithCoder, kInitCoder.original()));
    return true;
  }();
  (void)done;
}

// The app's own delegates.
Class* appWebDelegateClass() {
  // This delegate always answers true, so a refusal in the tests can only come from the decorator.
  static Class* cls =
      ClassBuilder("WebViewLinkTestDelegate")
          .method(webd::shouldStartLoadWithRequest,
                  [](Object*, Sel, const Id&, const Id& req, std::int64_t type) {
                    gLog.push_back("own shouldStart " + textOf(req) + " " + std::to_string(type));
                    return true;
                  })
          .method(webd::webViewDidFinishLoad,
                  [](Object*, Sel, const Id& v) { gLog.push_back("own didFinish " + textOf(web::request(v))); })
          .build();
  return cls;
}

// A plain object is enough, since the commit method only compares identity to see that the
// controller it supplied comes back.
Id gPreviewController = make<Object>();
Class* appUIDelegateClass() {
  // The class leaves out shouldPreviewElement, so its decorator has nothing to call through to and
  // allows links other than mail.
  static Class* cls =
      ClassBuilder("WebViewLinkTestUIDelegate")
          .method(wkui::previewingViewControllerForElement,
                  [](Object*, Sel, const Id&, const Id&, const std::vector<Id>&) { return gPreviewController; })
          .method(wkui::commitPreviewingViewController,
                  [](Object*, Sel, const Id&, const Id& controller) {
                    gLog.push_back(controller == gPreviewController ? "own commit preview" : "own commit other");
                  })
          .build();
  return cls;
}

// Holds the handler of the latest navigation question, so that a test can look at the view before
// answering. A new question replaces the previous handler.
std::function<void(std::int64_t)> gPendingDecision;
Class* appNavigationDelegateClass() {
  static Class* cls = ClassBuilder("WebViewLinkTestNavigationDelegate")
                          .method(wknav::decidePolicyForNavigationAction,
                                  [](Object*, Sel, const Id&, const Id& action, wknav::DecisionHandler decide) {
                                    gLog.push_back("decide " + textOf(msg::WKNavigationAction::request(action)) + " " +
                                                   std::to_string(msg::WKNavigationAction::navigationType(action)));
                                    gPendingDecision = std::move(decide);  // answered later
                                  })
                          .method(wknav::didFinishNavigation,
                                  [](Object*, Sel, const Id& v, const Id&) {
                                    gLog.push_back("didFinish " + textOf(wk::currentRequest(v)));
                                  })
                          .build();
  return cls;
}

class WebViewLinkTest : public ::testing::Test {
 protected:
  // The hooks must be in place before a test makes a view, as the new kind receives its stub
  // during initialization.
  void SetUp() override {
    installOnce();
    gLog.clear();
  }
  lwtest::InProcessApp app_;
};

TEST_F(WebViewLinkTest, OldKindLinkTapsReachTheExchangedAccessorsAndTheDecoratedDelegate) {
  // No delegate is ever set on this view, so the stub comes from the exchanged getter alone.
  auto bare = WebView::make(CGRect::make(0, 0, 320, 480));
  EXPECT_FALSE(bare->userTapsLink(request("mailto:a@example.com")));
  EXPECT_EQ(nullptr, web::request(bare));
  EXPECT_TRUE(bare->userTapsLink(request("https://example.com/")));
  EXPECT_EQ("https://example.com/", textOf(web::request(bare)));
  // The refused tap reads the delegate once. The allowed one reads it twice, before the load and
  // at its end, where the stub logs nothing.
  EXPECT_EQ((std::vector<std::string>{"delegate", "decorated shouldStart mailto:a@example.com", "delegate",
                                      "decorated shouldStart https://example.com/", "delegate"}),
            gLog);

  auto view = WebView::make(CGRect::make(0, 0, 320, 480));
  Id delegate = classCreateInstance(appWebDelegateClass());
  gLog.clear();
  web::setDelegate(view, delegate);
  // A load started by the app goes through the same question as a tap, but reports type 5 where a
  // tapped link reports 0.
  web::loadRequest(view, request("https://example.com/start"));
  view->userTapsLink(request("https://example.com/next"));
  view->userTapsLink(request("mailto:b@example.com"));
  EXPECT_EQ((std::vector<std::string>{
                "setDelegate:", "delegate", "decorated shouldStart https://example.com/start",
                "own shouldStart https://example.com/start 5", "delegate", "own didFinish https://example.com/start",
                "delegate", "decorated shouldStart https://example.com/next",
                "own shouldStart https://example.com/next 0", "delegate", "own didFinish https://example.com/next",
                "delegate", "decorated shouldStart mailto:b@example.com"}),
            gLog);
  // The refused mail tap leaves the last allowed page as the current request.
  EXPECT_EQ("https://example.com/next", textOf(web::request(view)));
}

TEST_F(WebViewLinkTest, NewKindInitializersInstallTheStubAndPreviewsReachTheDecoratedUIDelegate) {
  auto made = WKWebView::make(CGRect::make(0, 0, 320, 480));  // the C++ shortcut sends the initializer
  Id coded = msg::UIView::initWithCoder(msg::NSObject::alloc(WKWebView::runtimeClass()), nullptr);
  // The plain frame initializer ends up in initWithFrame:configuration:, as the third pair of log
  // entries shows, so it needs no hook of its own.
  Id framed = msg::UIView::initWithFrame(msg::NSObject::alloc(WKWebView::runtimeClass()), CGRect::make(0, 0, 5, 5));
  EXPECT_EQ((std::vector<std::string>{"initWithFrame:configuration:", "setUIDelegate:", "initWithCoder:",
                                      "setUIDelegate:", "initWithFrame:configuration:", "setUIDelegate:"}),
            gLog);
  // Reads through the original getter on purpose: the exchanged one would supply a stub by itself
  // and hide a missing installation.
  for (const Id& view : {Id(made), coded, framed})
    EXPECT_EQ(wkStub(view.get()), kUIDelegate.original()(view)) << "the system's own getter holds the stub";
  EXPECT_NE(nullptr, wk::configuration(made));

  gLog.clear();
  EXPECT_FALSE(made->userPreviewsLink(*URL::parse("mailto:a@example.com"), request("mailto:a@example.com"), true));
  EXPECT_TRUE(made->userPreviewsLink(*URL::parse("https://example.com/p"), request("https://example.com/p"), false));
  EXPECT_EQ((std::vector<std::string>{"UIDelegate", "decorated shouldPreview mailto:a@example.com", "UIDelegate",
                                      "decorated shouldPreview https://example.com/p"}),
            gLog);

  Id ui = classCreateInstance(appUIDelegateClass());
  // Goes through the exchanged setter, so the view stores a decorated delegate and the mail check
  // still applies.
  wk::setUIDelegate(made, ui);
  gLog.clear();
  // With true as the last argument the preview is also committed: the controller supplied by the
  // delegate is handed back to it, which logs "own commit preview".
  EXPECT_TRUE(made->userPreviewsLink(*URL::parse("https://example.com/p"), request("https://example.com/p"), true));
  EXPECT_EQ(
      (std::vector<std::string>{"UIDelegate", "decorated shouldPreview https://example.com/p", "own commit preview"}),
      gLog);
  // With previews switched off even a link the delegate would allow is turned down.
  wk::setAllowsLinkPreview(made, false);
  EXPECT_FALSE(made->userPreviewsLink(*URL::parse("https://example.com/p"), request("https://example.com/p"), true));
}

TEST_F(WebViewLinkTest, NewKindLinkTapsWaitForTheNavigationDelegatesDecision) {
  auto view = WKWebView::make(CGRect::make(0, 0, 320, 480));
  view->userTapsLink(request("https://example.com/free"));
  EXPECT_EQ("https://example.com/free", textOf(wk::currentRequest(view))) << "no navigation delegate: allowed";

  Id navigation = classCreateInstance(appNavigationDelegateClass());
  wk::setNavigationDelegate(view, navigation);
  // Drops the entries the initializer left. Setting the navigation delegate adds none, because
  // that setter is not exchanged.
  gLog.clear();
  view->userTapsLink(request("https://example.com/later"));
  EXPECT_EQ("https://example.com/free", textOf(wk::currentRequest(view))) << "nothing before the decision";
  // Only this answer lets the load proceed, so "didFinish" for the page is logged during this
  // call.
  gPendingDecision(static_cast<std::int64_t>(WKNavigationActionPolicy::Allow));
  view->userTapsLink(request("https://example.com/cancelled"));
  // Cancelling produces no "didFinish" and leaves the earlier page as the current request.
  gPendingDecision(static_cast<std::int64_t>(WKNavigationActionPolicy::Cancel));
  // Lets go of the stored handler, since the global would otherwise keep it beyond the life of
  // this test's view.
  gPendingDecision = nullptr;
  EXPECT_EQ((std::vector<std::string>{"decide https://example.com/later 0", "didFinish https://example.com/later",
                                      "decide https://example.com/cancelled 0"}),
            gLog);
  EXPECT_EQ("https://example.com/later", textOf(wk::currentRequest(view)));
}

}  // namespace
