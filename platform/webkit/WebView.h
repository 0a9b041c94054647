#pragma once

#include <cstdint>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/View.h"

namespace pf {

// UIWebViewNavigationType.
enum class WebViewNavigationType : std::int64_t {
  LinkClicked = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = 5,
};

// The runtime class "UIWebView", the old kind of web view. It shows nothing
// and fetches nothing: a load is the delegate's decision and the callbacks
// around it. Every load (loadRequest: as "other", a tapped link as "link
// clicked") reads the delegate through "delegate" by selector and asks its
// webView:shouldStartLoadWithRequest:navigationType: when it has one; a load
// it allows becomes the current request, between webViewDidStartLoad: and
// webViewDidFinishLoad:. The delegate is not retained. Requests are
// NSURLRequest objects; the view only hands them on.
class PF_EXPORT WebView : public View {
 public:
  static Class* runtimeClass();
  static std::shared_ptr<WebView> make(const CGRect& frame);

  // Driver: the user taps a link leading to REQUEST. Answers whether the
  // page followed it.
  bool userTapsLink(const Id& request);

 private:
  friend struct WebViewAccess;
  WeakId delegate_;
  Id request_;
};

}  // namespace pf

namespace pf::msg::UIWebView {
inline constinit const Message<Id()> delegate{"delegate"};
inline constinit const Message<void(const Id&)> setDelegate{"setDelegate:"};
inline constinit const Message<void(const Id& request)> loadRequest{"loadRequest:"};
// The request of the page shown; nil before the first load.
inline constinit const Message<Id()> request{"request"};
}  // namespace pf::msg::UIWebView

namespace pf::msg::UIWebViewDelegate {
inline constinit const Message<bool(const Id& webView, const Id& request, std::int64_t navigationType)>
    shouldStartLoadWithRequest{"webView:shouldStartLoadWithRequest:navigationType:"};
inline constinit const Message<void(const Id& webView)> webViewDidStartLoad{"webViewDidStartLoad:"};
inline constinit const Message<void(const Id& webView)> webViewDidFinishLoad{"webViewDidFinishLoad:"};
}  // namespace pf::msg::UIWebViewDelegate
