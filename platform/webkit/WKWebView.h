#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/base/Export.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/View.h"

namespace pf {

// WKNavigationType and WKNavigationActionPolicy.
enum class WKNavigationType : std::int64_t {
  LinkActivated = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = -1
};
enum class WKNavigationActionPolicy : std::int64_t { Cancel = 0, Allow = 1 };

// The runtime class "WKWebViewConfiguration".
class PF_EXPORT WKWebViewConfiguration : public Object {
 public:
  static Class* runtimeClass();
};

// The runtime class "WKNavigationAction": the request and how it came.
class PF_EXPORT WKNavigationAction : public Object {
 public:
  WKNavigationAction() = default;
  WKNavigationAction(Id request, WKNavigationType type) : request_(std::move(request)), type_(type) {}
  static Class* runtimeClass();
  const Id& request() const { return request_; }
  WKNavigationType type() const { return type_; }

 private:
  Id request_;
  WKNavigationType type_ = WKNavigationType::Other;
};

// The runtime class "WKPreviewElementInfo": the link a preview is for.
class PF_EXPORT WKPreviewElementInfo : public Object {
 public:
  WKPreviewElementInfo() = default;
  explicit WKPreviewElementInfo(std::optional<URL> link) : link_(std::move(link)) {}
  static Class* runtimeClass();
  const std::optional<URL>& linkURL() const { return link_; }

 private:
  std::optional<URL> link_;
};

// The runtime class "WKWebView", the new kind of web view. It shows and
// fetches nothing: navigation is the delegates' decision. Its initializers
// are its own methods: initWithFrame:configuration:, initWithFrame: (which
// sends it with a new configuration) and initWithCoder: (which does not, as
// WebKit's does not). Its two delegates are not
// retained and are read through their getters by selector at each use.
//
// - A tapped link (userTapsLink) asks the navigation delegate's
//   webView:decidePolicyForNavigationAction:decisionHandler: (allowed
//   without one); an allowed navigation makes the request current and sends
//   webView:didFinishNavigation:. The handler may be called later.
// - A long press on a link (userPreviewsLink) previews it when link
//   previews are allowed and the UI delegate's webView:shouldPreviewElement:
//   (when it has one) says YES; the preview's controller comes from
//   webView:previewingViewControllerForElement:defaultActions: when the UI
//   delegate has it. Pressing on (commit) hands that controller to
//   webView:commitPreviewingViewController:, or follows the link as a tap
//   when there is none.
class PF_EXPORT WKWebView : public View {
 public:
  static Class* runtimeClass();
  // alloc + initWithFrame:configuration: with a new configuration.
  static std::shared_ptr<WKWebView> make(const CGRect& frame);

  // Drivers of the user's actions on a link.
  void userTapsLink(const Id& request);
  // Answers whether a preview showed.
  bool userPreviewsLink(const URL& url, const Id& request, bool commit);

 private:
  friend struct WKWebViewAccess;
  WeakId uiDelegate_;
  WeakId navigationDelegate_;
  Id configuration_;
  Id request_;
  bool allowsLinkPreview_ = true;
};

}  // namespace pf

namespace pf::msg::WKWebView {
inline constinit const Message<Id(const CGRect&, const Id& configuration)> initWithFrameConfiguration{
    "initWithFrame:configuration:"};
inline constinit const Message<Id()> configuration{"configuration"};
inline constinit const Message<Id()> UIDelegate{"UIDelegate"};
inline constinit const Message<void(const Id&)> setUIDelegate{"setUIDelegate:"};
inline constinit const Message<Id()> navigationDelegate{"navigationDelegate"};
inline constinit const Message<void(const Id&)> setNavigationDelegate{"setNavigationDelegate:"};
// Answers the navigation (nil here).
inline constinit const Message<Id(const Id& request)> loadRequest{"loadRequest:"};
inline constinit const Message<Id()> currentRequest{"_currentRequest"};
inline constinit const Message<bool()> allowsLinkPreview{"allowsLinkPreview"};
inline constinit const Message<void(bool)> setAllowsLinkPreview{"setAllowsLinkPreview:"};
}  // namespace pf::msg::WKWebView

namespace pf::msg::WKNavigationAction {
inline constinit const Message<Id()> request{"request"};
inline constinit const Message<std::int64_t()> navigationType{"navigationType"};
}  // namespace pf::msg::WKNavigationAction

namespace pf::msg::WKPreviewElementInfo {
inline constinit const Message<std::optional<URL>()> linkURL{"linkURL"};
}  // namespace pf::msg::WKPreviewElementInfo

namespace pf::msg::WKNavigationDelegate {
using DecisionHandler = std::function<void(std::int64_t policy)>;
inline constinit const Message<void(const Id& webView, const Id& action, DecisionHandler)>
    decidePolicyForNavigationAction{"webView:decidePolicyForNavigationAction:decisionHandler:"};
inline constinit const Message<void(const Id& webView, const Id& navigation)> didFinishNavigation{
    "webView:didFinishNavigation:"};
}  // namespace pf::msg::WKNavigationDelegate

namespace pf::msg::WKUIDelegate {
inline constinit const Message<bool(const Id& webView, const Id& elementInfo)> shouldPreviewElement{
    "webView:shouldPreviewElement:"};
inline constinit const Message<Id(const Id& webView, const Id& elementInfo, const std::vector<Id>& defaultActions)>
    previewingViewControllerForElement{"webView:previewingViewControllerForElement:defaultActions:"};
inline constinit const Message<void(const Id& webView, const Id& controller)> commitPreviewingViewController{
    "webView:commitPreviewingViewController:"};
}  // namespace pf::msg::WKUIDelegate
