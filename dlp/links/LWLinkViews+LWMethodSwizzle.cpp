// UIWebView, WKWebView and UITextView (LWMethodSwizzle): every delegate the
// app sets is decorated with the view's link decorator, and a view without
// delegate gets a stub (a plain object carrying only the decorator's
// methods, kept on the view), so a refused link is never followed. A
// WKWebView made while the switch is on has its stub at once.

#include <atomic>

#include "dlp/detail/LWReplacementCategory.h"
#include "dlp/links/LWLinkDelegateDecorators.h"
#include "engine/hooks/LWDecorator.h"
#include "platform/runtime/Associated.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/TextView.h"
#include "platform/uikit/View.h"
#include "platform/webkit/WKWebView.h"
#include "platform/webkit/WebView.h"

namespace lw::msg::LWStubDelegate {
inline constinit const pf::Message<pf::Id()> stubDelegate{"stubDelegate"};
}  // namespace lw::msg::LWStubDelegate

namespace {

using lwdlp::systemOf;
using pf::Object;
using pf::Sel;

char kStubKey;

// One link-view category: its switch, its decorator and its delegate's getter and setter.
struct LinkView {
  std::atomic<bool> enabled{false};
  pf::Class* (*decorator)() = nullptr;
  const pf::Message<pf::Id()>* getter = nullptr;
  const pf::Message<void(const pf::Id&)>* setter = nullptr;
};

LinkView gWebView{false, &LWLinkDelegateDecorators::webView, &pf::msg::UIWebView::delegate,
                  &pf::msg::UIWebView::setDelegate};
LinkView gWKWebView{false, &LWLinkDelegateDecorators::wkWebView, &pf::msg::WKWebView::UIDelegate,
                    &pf::msg::WKWebView::setUIDelegate};
LinkView gTextView{false, &LWLinkDelegateDecorators::textView, &pf::msg::UITextView::delegate,
                   &pf::msg::UITextView::setDelegate};

pf::Id stubOf(LinkView& kind, Object* view) {
  if (pf::Id stub = pf::getAssociatedObject(view, &kStubKey)) return stub;
  pf::Id stub =
      lw::msg::LWDecorator::decorateObject(kind.decorator(), pf::classCreateInstance(pf::lookUpClass("NSObject")));
  pf::setAssociatedObject(view, &kStubKey, stub, pf::AssociationPolicy::RetainNonatomic);
  return stub;
}

template <LinkView& Kind>
void install(pf::Class* cls, std::vector<std::string> extra = {}) {
  std::vector<std::string> names{Kind.getter->name(), Kind.setter->name()};
  names.insert(names.end(), extra.begin(), extra.end());
  lwdlp::adoptSwizzlingSupport(cls, Kind.enabled, [names] { return names; });
  pf::addMethod(cls, lw::msg::LWStubDelegate::stubDelegate, [](Object* self, Sel) { return stubOf(Kind, self); });
  pf::addMethod(cls, lwdlp::replacementOf(*Kind.getter), [](Object* self, Sel cmd) -> pf::Id {
    pf::Id delegate = systemOf(*Kind.getter, cmd)(pf::retain(self));
    if (Kind.enabled && !delegate) return stubOf(Kind, self);
    return delegate;
  });
  pf::addMethod(cls, lwdlp::replacementOf(*Kind.setter), [](Object* self, Sel cmd, const pf::Id& delegate) {
    pf::Id given = delegate;
    if (Kind.enabled)
      given = lw::msg::LWDecorator::decorateObject(Kind.decorator(), delegate ? delegate : stubOf(Kind, self));
    systemOf(*Kind.setter, cmd)(pf::retain(self), given);
  });
}

}  // namespace

PF_LOAD_CODE(LWLinkViewsLWMethodSwizzle) {
  install<gWebView>(pf::WebView::runtimeClass());
  install<gTextView>(pf::TextView::runtimeClass());
  pf::Class* wk = pf::WKWebView::runtimeClass();
  install<gWKWebView>(wk,
                      {pf::msg::UIView::initWithCoder.name(), pf::msg::WKWebView::initWithFrameConfiguration.name()});
  // A new web view gets its decorated stub at once.
  pf::addMethod(wk, lwdlp::replacementOf(pf::msg::UIView::initWithCoder),
                [](Object* self, Sel cmd, const pf::Id& coder) {
                  pf::Id made = systemOf(pf::msg::UIView::initWithCoder, cmd)(pf::retain(self), coder);
                  if (made && gWKWebView.enabled) pf::msg::WKWebView::setUIDelegate(made, nullptr);
                  return made;
                });
  pf::addMethod(wk, lwdlp::replacementOf(pf::msg::WKWebView::initWithFrameConfiguration),
                [](Object* self, Sel cmd, const pf::CGRect& frame, const pf::Id& configuration) {
                  pf::Id made = systemOf(pf::msg::WKWebView::initWithFrameConfiguration, cmd)(pf::retain(self), frame,
                                                                                              configuration);
                  if (made && gWKWebView.enabled) pf::msg::WKWebView::setUIDelegate(made, nullptr);
                  return made;
                });
}
