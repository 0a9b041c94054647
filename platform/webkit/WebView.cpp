#include "platform/webkit/WebView.h"

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {
namespace m = msg::UIWebView;
namespace d = msg::UIWebViewDelegate;

struct WebViewAccess {
  static bool load(WebView* self, const Id& request, WebViewNavigationType type) {
    Id me = retain(self);
    Id delegate = m::delegate(me);
    if (delegate && respondsToSelector(delegate.get(), d::shouldStartLoadWithRequest) &&
        !d::shouldStartLoadWithRequest(delegate, me, request, static_cast<std::int64_t>(type)))
      return false;
    if (delegate && respondsToSelector(delegate.get(), d::webViewDidStartLoad)) d::webViewDidStartLoad(delegate, me);
    self->request_ = request;
    delegate = m::delegate(me);
    if (delegate && respondsToSelector(delegate.get(), d::webViewDidFinishLoad)) d::webViewDidFinishLoad(delegate, me);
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
          .method(m::delegate, [](WebView* self, Sel) { return self->delegate_.lock(); })
          .method(m::setDelegate, [](WebView* self, Sel, const Id& delegate) { self->delegate_ = delegate; })
          .method(m::loadRequest,
                  [](WebView* self, Sel, const Id& request) {
                    WebViewAccess::load(self, request, WebViewNavigationType::Other);
                  })
          .method(m::request, [](WebView* self, Sel) { return self->request_; })
          .build();
  return cls;
}

PF_REGISTER_CLASS("UIWebView", &WebView::runtimeClass);

}  // namespace pf
