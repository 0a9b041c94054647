/*
 * Builds three decorator classes that stand in front of web and text view delegates and check a
 * link's scheme before the delegate is consulted. A callback extracts the scheme, asks the URL
 * helper, and on refusal notifies the helper and returns false without calling the delegate.
 * Otherwise the layer calls the delegate's original method, and an empty result, meaning there is
 * none, counts as true. The text view callbacks share one path, which also lets the delegate
 * decide alone while there is no facade instance. Each class is built once, on first request.
 */
#include "dlp/links/LWLinkDelegateDecorators.h"

#include "base/LWEngineMessages.h"
#include "base/LWLog.h"
#include "dlp/LWOpenURLHelper.h"
#include "engine/hooks/LWDecorator.h"
#include "platform/network/URLRequest.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/TextView.h"
#include "platform/webkit/WKWebView.h"
#include "platform/webkit/WebView.h"

namespace {

namespace helper = lw::msg::LWOpenURLHelper;
namespace tvd = pf::msg::UITextViewDelegate;

// A missing URL and a URL without a scheme both give an empty string, which callers still put to
// the helper like any other scheme; a tel: URL gives "tel".
std::string schemeOf(const std::optional<pf::URL>& url) { return url ? url->scheme().value_or("") : std::string(); }

bool helperAllowsScheme(const std::string& scheme) {
  return helper::isSchemeAllowed(LWOpenURLHelper::runtimeClass(), scheme);
}

void reportRefusal() { helper::notifyOpenInOperationFailed(LWOpenURLHelper::runtimeClass()); }

// A text view's link: the delegate's 4-argument method when its class has
// it, else its 3-argument one, else YES.
bool textDelegateAnswer(const LWDecoratorLayer& layer, pf::Object* self, const pf::Id& view, const pf::URL& url,
                        const pf::NSRange& range, std::optional<std::int64_t> interaction) {
  // Tests whether an interaction was passed, not its value, so interaction 0 still reaches the
  // 4-argument method. An empty answer means the delegate lacks that method, and control falls
  // through to the 3-argument one.
  if (interaction)
    if (auto answer = layer.callOriginal(self, tvd::shouldInteractWithURLInteraction, view, url, range, *interaction))
      return *answer;
  if (auto answer = layer.callOriginal(self, tvd::shouldInteractWithURL, view, url, range)) return *answer;
  return true;
}

// Both text view callbacks end here; interaction is empty when the 3-argument callback was the one
// received, and then the delegate's 4-argument method is not tried.
bool textViewLink(const LWDecoratorLayer& layer, pf::Object* self, const pf::Id& view, const pf::URL& url,
                  const pf::NSRange& range, std::optional<std::int64_t> interaction, const char* method) {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "%s", method);
  const bool allowed = helperAllowsScheme(schemeOf(url));
  // Without the SDK set up the delegate alone decides.
  if (!lw::facadeInstance()) return textDelegateAnswer(layer, self, view, url, range, interaction);
  if (!allowed) {
    // The delegate is not asked after a refusal, so it cannot overrule the helper or act on the
    // link.
    reportRefusal();
    return false;
  }
  return textDelegateAnswer(layer, self, view, url, range, interaction);
}

}  // namespace

pf::Class* LWLinkDelegateDecorators::webView() {
  namespace webViewDelegate = pf::msg::UIWebViewDelegate;
  // The function-local static makes the build run once, even with concurrent first calls; later
  // calls return the same class.
  static pf::Class* cls =
      LWDecoratorClassBuilder("LWUIWebViewDelegateDecorator")
          .protocol(pf::lookUpProtocol("UIWebViewDelegate"))
          .method(webViewDelegate::shouldStartLoadWithRequest,
                  [](const LWDecoratorLayer& layer, pf::Object* self, const pf::Id& view, const pf::Id& request,
                     std::int64_t type) {
                    // A null request is treated as having no URL, so the helper is asked about the
                    // empty scheme instead of the message being sent to null.
                    if (!helperAllowsScheme(schemeOf(request ? pf::msg::NSURLRequest::URL(request) : std::nullopt))) {
                      reportRefusal();
                      return false;
                    }
                    // The request and navigation type go on unchanged, and the delegate can still
                    // answer false for a scheme the helper allows.
                    return layer.callOriginal(self, webViewDelegate::shouldStartLoadWithRequest, view, request, type)
                        .value_or(true);
                  })
          .build();
  return cls;
}

pf::Class* LWLinkDelegateDecorators::wkWebView() {
  namespace wkUIDelegate = pf::msg::WKUIDelegate;
  static pf::Class* cls =
      LWDecoratorClassBuilder("LWWKWebViewUIDelegateDecorator")
          .protocol(pf::lookUpProtocol("WKUIDelegate"))
          .method(wkUIDelegate::shouldPreviewElement,
                  [](const LWDecoratorLayer& layer, pf::Object* self, const pf::Id& view, const pf::Id& element) {
                    // A null element or one without a link URL yields the empty scheme, so the
                    // helper's answer for that decides whether such a preview goes ahead.
                    const std::string scheme =
                        schemeOf(element ? pf::msg::WKPreviewElementInfo::linkURL(element) : std::nullopt);
                    const bool allowed = helperAllowsScheme(scheme);
                    // The last argument carries its own leading space, so the text reads "is
                    // allowed" or "is not allowed".
                    LWLog::lwLogAtLevel(LWLogLevelDebug, "%s elementInfo: %@. Scheme %@ is%@ allowed",
                                        "-[LWWKWebViewUIDelegateDecorator webView:shouldPreviewElement:]",
                                        element ? pf::msg::NSObject::description(element) : std::string("(null)"),
                                        scheme, allowed ? "" : " not");
                    if (!allowed) {
                      reportRefusal();
                      return false;
                    }
                    return layer.callOriginal(self, wkUIDelegate::shouldPreviewElement, view, element).value_or(true);
                  })
          .build();
  return cls;
}

// Registers both link callbacks, with and without the interaction argument, so the scheme is
// checked whichever one the text view sends.
pf::Class* LWLinkDelegateDecorators::textView() {
  static pf::Class* cls =
      LWDecoratorClassBuilder("LWUITextViewDelegateDecorator")
          .protocol(pf::lookUpProtocol("UITextViewDelegate"))
          .method(tvd::shouldInteractWithURLInteraction,
                  [](const LWDecoratorLayer& layer, pf::Object* self, const pf::Id& view, const pf::URL& url,
                     const pf::NSRange& range, std::int64_t interaction) {
                    return textViewLink(
                        layer, self, view, url, range, interaction,
                        "-[LWUITextViewDelegateDecorator textView:shouldInteractWithURL:inRange:interaction:]");
                  })
          .method(tvd::shouldInteractWithURL,
                  [](const LWDecoratorLayer& layer, pf::Object* self, const pf::Id& view, const pf::URL& url,
                     const pf::NSRange& range) {
                    // The empty interaction limits the fallback to the delegate's 3-argument
                    // method, since there is no interaction value to hand to the longer one.
                    return textViewLink(layer, self, view, url, range, std::nullopt,
                                        "-[LWUITextViewDelegateDecorator textView:shouldInteractWithURL:inRange:]");
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWUIWebViewDelegateDecorator", &LWLinkDelegateDecorators::webView);
PF_REGISTER_CLASS("LWWKWebViewUIDelegateDecorator", &LWLinkDelegateDecorators::wkWebView);
PF_REGISTER_CLASS("LWUITextViewDelegateDecorator", &LWLinkDelegateDecorators::textView);
