/*
 * Turns link taps, link previews and loadRequest: into questions for the web view's delegates, and
 * records the request that results. All three can end in WKWebViewAccess::navigate, which asks the
 * navigation delegate for a policy; an allowed navigation just stores the request and reports it
 * finished. Delegates are held weakly and looked up by message when needed. Their methods are
 * optional: each is checked with respondsToSelector first, and a missing one falls back to a
 * default.
 */
#include "platform/webkit/WKWebView.h"

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {
namespace wkWebView = msg::WKWebView;
namespace nav = msg::WKNavigationDelegate;
namespace ui = msg::WKUIDelegate;

struct WKWebViewAccess {
  static Id init(WKWebView* self, const CGRect& frame, const Id& configuration) {
    // Goes to View's initializer, because this class's own initWithFrame: sends
    // initWithFrame:configuration:, which would lead back here without end.
    Id me = msg::UIView::initWithFrame.sendSuper(View::runtimeClass(), self, frame);
    // A null configuration, as initWithCoder: passes, is replaced by a new one.
    self->configuration_ = configuration ? configuration : pf::make<WKWebViewConfiguration>();
    return me;
  }

  static void navigate(WKWebView* self, const Id& request, WKNavigationType type) {
    Id me = retain(self);
    auto action = make<WKNavigationAction>(request, type);
    // The decision may come after navigate has returned. The weak reference lets the view be
    // destroyed meanwhile, and a late answer then does nothing.
    std::weak_ptr<Object> weak = me;
    auto decide = [weak, request](std::int64_t policy) {
      auto view = objectAs<WKWebView>(weak.lock());
      // Any policy value but Allow drops the navigation: request_ keeps the earlier request and no
      // finish is reported.
      if (!view || policy != static_cast<std::int64_t>(WKNavigationActionPolicy::Allow)) return;
      view->request_ = request;
      // Looked up again, since the delegate may have been replaced after it was asked. request_ is
      // already set, so currentRequest answers the new request inside the callback.
      Id delegate = wkWebView::navigationDelegate(view);
      if (delegate && respondsToSelector(delegate.get(), nav::didFinishNavigation))
        nav::didFinishNavigation(delegate, view, nullptr);
    };
    // Without a delegate that decides, the navigation is allowed on the spot and is over before
    // navigate returns.
    Id delegate = wkWebView::navigationDelegate(me);
    if (delegate && respondsToSelector(delegate.get(), nav::decidePolicyForNavigationAction))
      nav::decidePolicyForNavigationAction(delegate, me, action, decide);
    else decide(static_cast<std::int64_t>(WKNavigationActionPolicy::Allow));
  }
};

Class* WKWebViewConfiguration::runtimeClass() {
  static Class* cls = ClassBuilder("WKWebViewConfiguration").native<WKWebViewConfiguration>().build();
  return cls;
}

Class* WKNavigationAction::runtimeClass() {
  static Class* cls =
      ClassBuilder("WKNavigationAction")
          .native<WKNavigationAction>()
          .method(msg::WKNavigationAction::request, [](WKNavigationAction* self, Sel) { return self->request(); })
          .method(msg::WKNavigationAction::navigationType,
                  [](WKNavigationAction* self, Sel) { return static_cast<std::int64_t>(self->type()); })
          .build();
  return cls;
}

Class* WKPreviewElementInfo::runtimeClass() {
  static Class* cls =
      ClassBuilder("WKPreviewElementInfo")
          .native<WKPreviewElementInfo>()
          .method(msg::WKPreviewElementInfo::linkURL, [](WKPreviewElementInfo* self, Sel) { return self->linkURL(); })
          .build();
  return cls;
}

std::shared_ptr<WKWebView> WKWebView::make(const CGRect& frame) {
  return objectAs<WKWebView>(wkWebView::initWithFrameConfiguration(msg::NSObject::alloc(runtimeClass()), frame,
                                                                   pf::make<WKWebViewConfiguration>()));
}

void WKWebView::userTapsLink(const Id& request) {
  WKWebViewAccess::navigate(this, request, WKNavigationType::LinkActivated);
}

// False means that previews are turned off or the delegate refused this one. True does not promise
// that the link was opened: commit may be false, or the navigation delegate may cancel.
bool WKWebView::userPreviewsLink(const URL& url, const Id& request, bool commit) {
  Id me = retain(this);
  if (!wkWebView::allowsLinkPreview(me)) return false;
  auto element = pf::make<WKPreviewElementInfo>(url);
  Id delegate = wkWebView::UIDelegate(me);
  if (delegate && respondsToSelector(delegate.get(), ui::shouldPreviewElement) &&
      !ui::shouldPreviewElement(delegate, me, element))
    return false;
  Id controller;
  if (delegate && respondsToSelector(delegate.get(), ui::previewingViewControllerForElement))
    controller = ui::previewingViewControllerForElement(delegate, me, element, {});
  if (!commit) return true;
  // A non-null controller came from the delegate, so delegate is non-null here. With no
  // controller, or no commit method on the delegate, the commit is handled as a tap on the link.
  if (controller && respondsToSelector(delegate.get(), ui::commitPreviewingViewController))
    ui::commitPreviewingViewController(delegate, me, controller);
  else WKWebViewAccess::navigate(this, request, WKNavigationType::LinkActivated);
  return true;
}

Class* WKWebView::runtimeClass() {
  using A = WKWebViewAccess;
  // The delegate setters store weak references: the caller must keep the delegate alive, and once
  // it is gone the getters answer null.
  static Class* cls =
      ClassBuilder("WKWebView", View::runtimeClass())
          .native<WKWebView>()
          .method(msg::UIView::initWithFrame,
                  [](WKWebView* self, Sel, const CGRect& frame) {
                    // Sent by selector, so a subclass that overrides initWithFrame:configuration:
                    // is reached from here too.
                    return wkWebView::initWithFrameConfiguration(self, frame, pf::make<WKWebViewConfiguration>());
                  })
          .method(msg::UIView::initWithCoder,
                  [](WKWebView* self, Sel, const Id&) { return A::init(self, CGRectZero, nullptr); })
          .method(wkWebView::initWithFrameConfiguration,
                  [](WKWebView* self, Sel, const CGRect& frame, const Id& configuration) {
                    return A::init(self, frame, configuration);
                  })
          .method(wkWebView::configuration, [](WKWebView* self, Sel) { return self->configuration_; })
          .method(wkWebView::UIDelegate, [](WKWebView* self, Sel) { return self->uiDelegate_.lock(); })
          .method(wkWebView::setUIDelegate,
                  [](WKWebView* self, Sel, const Id& delegate) { self->uiDelegate_ = delegate; })
          .method(wkWebView::navigationDelegate, [](WKWebView* self, Sel) { return self->navigationDelegate_.lock(); })
          .method(wkWebView::setNavigationDelegate,
                  [](WKWebView* self, Sel, const Id& delegate) { self->navigationDelegate_ = delegate; })
          .method(wkWebView::loadRequest,
                  [](WKWebView* self, Sel, const Id& request) -> Id {
                    // The type Other lets the policy delegate tell this load from a tapped link.
                    // No navigation object is made, so the caller gets null, as
                    // didFinishNavigation does.
                    A::navigate(self, request, WKNavigationType::Other);
                    return nullptr;
                  })
          .method(wkWebView::currentRequest, [](WKWebView* self, Sel) { return self->request_; })
          .method(wkWebView::allowsLinkPreview, [](WKWebView* self, Sel) { return self->allowsLinkPreview_; })
          .method(wkWebView::setAllowsLinkPreview, [](WKWebView* self, Sel, bool on) { self->allowsLinkPreview_ = on; })
          .build();
  return cls;
}

PF_REGISTER_CLASS("WKWebViewConfiguration", &WKWebViewConfiguration::runtimeClass);
PF_REGISTER_CLASS("WKNavigationAction", &WKNavigationAction::runtimeClass);
PF_REGISTER_CLASS("WKPreviewElementInfo", &WKPreviewElementInfo::runtimeClass);
PF_REGISTER_CLASS("WKWebView", &WKWebView::runtimeClass);

}  // namespace pf
