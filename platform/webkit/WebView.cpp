/*
 * Carries out loads for the old web view in one function, WebViewAccess::load. Both loadRequest:
 * and userTapsLink go through it and differ only in the navigation type they pass and in whether
 * the answer is used. The request changes only after the delegate has had its say, so a refused
 * load leaves the previous one current.
 */
#include "platform/webkit/WebView.h"

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {
namespace webView = msg::UIWebView;
namespace webViewDelegate = msg::UIWebViewDelegate;

struct WebViewAccess {
  static bool load(WebView* self, const Id& request, WebViewNavigationType type) {
    // Holds the view for the whole load, since a delegate callback may drop the last other
    // reference to it.
    Id me = retain(self);
    Id delegate = webView::delegate(me);
    if (delegate && respondsToSelector(delegate.get(), webViewDelegate::shouldStartLoadWithRequest) &&
        !webViewDelegate::shouldStartLoadWithRequest(delegate, me, request, static_cast<std::int64_t>(type)))
      return false;
    if (delegate && respondsToSelector(delegate.get(), webViewDelegate::webViewDidStartLoad))
      webViewDelegate::webViewDidStartLoad(delegate, me);
    // Set between the two callbacks: a delegate that reads "request" in webViewDidStartLoad: still
    // gets the previous one, and in webViewDidFinishLoad: the new one.
    self->request_ = request;
    // Read again because the callbacks above may have replaced or cleared the delegate.
    delegate = webView::delegate(me);
    if (delegate && respondsToSelector(delegate.get(), webViewDelegate::webViewDidFinishLoad))
      webViewDelegate::webViewDidFinishLoad(delegate, me);
    return true;
  }
};

std::shared_ptr<WebView> WebView::make(const CGRect& frame) {
  return objectAs<WebView>(View::make(runtimeClass(), frame));
}

bool WebView::userTapsLink(const Id& request) {
  return WebViewAccess::load(this, request, WebViewNavigationType::LinkClicked);
}

Class* WebView::runtimeClass() {
  static Class* cls =
      ClassBuilder("UIWebView", View::runtimeClass())
          .native<WebView>()
          .method(webView::delegate, [](WebView* self, Sel) { return self->delegate_.lock(); })
          .method(webView::setDelegate, [](WebView* self, Sel, const Id& delegate) { self->delegate_ = delegate; })
          .method(webView::loadRequest,
                  [](WebView* self, Sel, const Id& request) {
                    WebViewAccess::load(self, request, WebViewNavigationType::Other);
                  })
          .method(webView::request, [](WebView* self, Sel) { return self->request_; })
          .build();
  return cls;
}

PF_REGISTER_CLASS("UIWebView", &WebView::runtimeClass);

}  // namespace pf
