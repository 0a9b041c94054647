// Links in web and text views: a refused mail link is not followed and the
// host app hears of it once per refused call; other links are the delegate's
// to decide; views without delegate get a decorated stub.

#include <gtest/gtest.h>

#include "engine/hooks/LWDecorator.h"
#include "platform/network/URLRequest.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/TextView.h"
#include "platform/webkit/WKWebView.h"
#include "platform/webkit/WebView.h"
#include "tests/dlp/OpenInApp.h"

namespace {

namespace tvd = pf::msg::UITextViewDelegate;
using hooks_test::journal;
using openintest::OpenInApp;

const pf::URL kMail = *pf::URL::parse("mailto:a@b.c");
const pf::URL kWeb = *pf::URL::parse("https://example.com/");

pf::Id request(const pf::URL& url) {
  return pf::msg::NSURLRequest::requestWithURL(pf::lookUpClass("NSURLRequest"), url);
}

// A text-view delegate with only the older 3-argument link method, answering NO.
pf::Id threeArgumentDelegate() {
  static pf::Class* cls = pf::ClassBuilder("LinkTestOldTextDelegate")
                              .method(tvd::shouldInteractWithURL,
                                      [](pf::Object*, pf::Sel, const pf::Id&, const pf::URL&, const pf::NSRange&) {
                                        journal().add("delegate:3");
                                        return false;
                                      })
                              .build();
  return pf::classCreateInstance(cls);
}

TEST(LWLinkViews, TextViews) {
  OpenInApp host;
  auto view = pf::TextView::make(pf::CGRect{});
  // No delegate: one stub, decorated, also after setting nil.
  pf::Id stub = pf::msg::UITextView::delegate(view);
  ASSERT_TRUE(stub);
  EXPECT_EQ(pf::msg::UITextView::delegate(view), stub);
  pf::msg::UITextView::setDelegate(view, nullptr);
  EXPECT_EQ(pf::msg::UITextView::delegate(view), stub);
  EXPECT_TRUE(view->userInteractsWithLink(kWeb, pf::NSRange{0, 1}));
  EXPECT_FALSE(view->userInteractsWithLink(kMail, pf::NSRange{0, 1}));
  EXPECT_EQ(host.notices(), std::vector<std::string>{"notice:openIn:2"});

  // The older delegate method is asked, and its NO holds.
  pf::Id delegate = threeArgumentDelegate();
  pf::msg::UITextView::setDelegate(view, delegate);
  journal().clear();
  EXPECT_FALSE(view->userInteractsWithLink(kWeb, pf::NSRange{0, 1}));
  EXPECT_EQ(journal().count("delegate:3"), 1u);
  EXPECT_FALSE(view->userInteractsWithLink(kMail, pf::NSRange{0, 1}));
  EXPECT_EQ(journal().count("delegate:3"), 1u);  // refused before the delegate is asked
  EXPECT_EQ(host.notices(), std::vector<std::string>{"notice:openIn:2"});
  host.policies().openInPolicy = 1;
  EXPECT_FALSE(view->userInteractsWithLink(kMail, pf::NSRange{0, 1}));  // allowed, but the delegate says NO
  EXPECT_EQ(journal().count("delegate:3"), 2u);
}

TEST(LWLinkViews, WebViews) {
  OpenInApp host;
  auto web = pf::WebView::make(pf::CGRect{});
  EXPECT_TRUE(web->userTapsLink(request(kWeb)));
  EXPECT_FALSE(web->userTapsLink(request(kMail)));
  EXPECT_EQ(host.notices(), std::vector<std::string>{"notice:openIn:2"});

  // A new WKWebView has its decorated stub at once; a mail link's preview is refused.
  auto wk = pf::WKWebView::make(pf::CGRect{});
  pf::Id stub = pf::msg::WKWebView::UIDelegate(wk);
  ASSERT_TRUE(stub);
  EXPECT_EQ(lw::msg::LWDecorator::decoratorClass(stub)->name(), "LWWKWebViewUIDelegateDecorator");
  journal().clear();
  EXPECT_FALSE(wk->userPreviewsLink(kMail, request(kMail), false));
  EXPECT_TRUE(wk->userPreviewsLink(kWeb, request(kWeb), false));
  EXPECT_EQ(host.notices(), std::vector<std::string>{"notice:openIn:2"});
}

}  // namespace
