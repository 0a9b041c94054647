#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/Responder.h"

namespace pf {

// The runtime class "UIViewController". "init" sends
// initWithNibName:bundle: (nil, nil). The view loads on first use through
// loadView (a plain view the size of the screen) and viewDidLoad.
//
// Presenting: the presenter's view must be in a window and the presenter
// must present nothing yet (otherwise a line in the system log and nothing
// happens, the completion included). The presented controller's view fills
// the window, above everything in it; viewWillAppear: of the presented and
// viewWillDisappear: of the presenter come first, viewDidAppear: and
// viewDidDisappear: when the transition ends, then the completion. A
// transition without animation ends at once; an animated one ends on the
// main queue. Dismissing (sent to either side) mirrors it; whatever the
// dismissed controller presented goes with it. Appearance messages are
// sent by selector, so subclasses (share sheets, pickers) and hooks see them.
class PF_EXPORT ViewController : public Responder {
 public:
  static Class* runtimeClass();
  // alloc + init sent to CLS (a UIViewController class).
  static Id make(Class* cls);

 private:
  friend struct ViewControllerAccess;
  std::optional<std::string> nibName_;
  Id nibBundle_;
  Id view_;
  Id presented_;
  WeakId presenting_;
  std::optional<std::string> title_;
};

}  // namespace pf

namespace pf::msg::UIViewController {
using Completion = std::function<void()>;
using OptS = const std::optional<std::string>&;
inline constinit const Message<Id(OptS nibName, const Id& bundle)> initWithNibName{"initWithNibName:bundle:"};
inline constinit const Message<std::optional<std::string>()> nibName{"nibName"};
inline constinit const Message<Id()> nibBundle{"nibBundle"};
inline constinit const Message<Id()> view{"view"};
inline constinit const Message<void(const Id&)> setView{"setView:"};
inline constinit const Message<Id()> viewIfLoaded{"viewIfLoaded"};
inline constinit const Message<bool()> isViewLoaded{"isViewLoaded"};
inline constinit const Message<void()> loadView{"loadView"};
inline constinit const Message<void()> viewDidLoad{"viewDidLoad"};
inline constinit const Message<void(bool animated)> viewWillAppear{"viewWillAppear:"};
inline constinit const Message<void(bool animated)> viewDidAppear{"viewDidAppear:"};
inline constinit const Message<void(bool animated)> viewWillDisappear{"viewWillDisappear:"};
inline constinit const Message<void(bool animated)> viewDidDisappear{"viewDidDisappear:"};
inline constinit const Message<void(const Id&, bool, Completion)> presentViewController{
    "presentViewController:animated:completion:"};
inline constinit const Message<void(bool, Completion)> dismissViewController{
    "dismissViewControllerAnimated:completion:"};
inline constinit const Message<Id()> presentedViewController{"presentedViewController"};
inline constinit const Message<Id()> presentingViewController{"presentingViewController"};
inline constinit const Message<std::optional<std::string>()> title{"title"};
inline constinit const Message<void(OptS)> setTitle{"setTitle:"};
}  // namespace pf::msg::UIViewController
