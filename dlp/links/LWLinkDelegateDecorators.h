#pragma once

// The decorators that keep refused links in web and text views from being
// followed: each asks LWOpenURLHelper about the link's scheme, reports a
// refusal to the host app and answers NO; otherwise the delegate's own
// implementation decides (YES without one).
//
// "LWUIWebViewDelegateDecorator" (UIWebViewDelegate),
// "LWWKWebViewUIDelegateDecorator" (WKUIDelegate),
// "LWUITextViewDelegateDecorator" (UITextViewDelegate): runtime classes below
// LWDecorator.

#include "base/LWExport.h"
#include "platform/runtime/Class.h"

struct LW_EXPORT LWLinkDelegateDecorators {
  static pf::Class* webView();
  static pf::Class* wkWebView();
  static pf::Class* textView();
};
