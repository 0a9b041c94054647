// WebKit's delegate protocols (the list is in platform/uikit/DelegateProtocols.h).

#include "platform/runtime/LoadCode.h"
#include "platform/uikit/DelegateProtocols.h"
#include "platform/webkit/WKWebView.h"
#include "platform/webkit/WebView.h"

namespace pf {

// The callbacks are registered as optional, so a sender must check respondsToSelector first, as
// WebViewAccess::load does. The names come from the message constants in the headers, which keeps
// each registered selector equal to the one sent.
PF_LOAD_CODE(webKitDelegateProtocols) {
  registerOptionalProtocol("UIWebViewDelegate", msg::UIWebViewDelegate::shouldStartLoadWithRequest,
                           msg::UIWebViewDelegate::webViewDidStartLoad, msg::UIWebViewDelegate::webViewDidFinishLoad);
  registerOptionalProtocol("WKUIDelegate", msg::WKUIDelegate::shouldPreviewElement,
                           msg::WKUIDelegate::previewingViewControllerForElement,
                           msg::WKUIDelegate::commitPreviewingViewController);
}

}  // namespace pf
