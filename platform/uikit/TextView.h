#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Export.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/Range.h"
#include "platform/uikit/View.h"

namespace pf {

// UITextItemInteraction.
enum class TextItemInteraction : std::int64_t { InvokeDefaultAction = 0, PresentActions = 1, Preview = 2 };

// The runtime class "UITextView": text, a delegate (not retained), editing
// as first responder. While it edits, the keyboard shows: the text-effects
// window is visible, the keyboard and editing notifications are posted and
// textInputMode answers the current input mode.
//
// A link in the text reaches the delegate as on the OS: the view reads its
// delegate through "delegate" (by selector, so an exchanged getter is
// asked), asks textView:shouldInteractWithURL:inRange:interaction: when the
// delegate has it, else textView:shouldInteractWithURL:inRange:, else goes
// ahead; a default-action tap that goes ahead opens the URL through the
// application's openURL:options:completionHandler:.
class PF_EXPORT TextView : public View {
 public:
  static Class* runtimeClass();
  static std::shared_ptr<TextView> make(const CGRect& frame);

  // Driver: the user taps (or long-presses, for the other interactions)
  // the link to URL over RANGE. Answers whether the interaction went ahead.
  bool userInteractsWithLink(const URL& url, NSRange range,
                             TextItemInteraction interaction = TextItemInteraction::InvokeDefaultAction);

 private:
  friend struct TextViewAccess;
  WeakId delegate_;
  std::string text_;
  bool editable_ = true;
};

}  // namespace pf

namespace pf::msg::UITextView {
inline constinit const Message<Id()> delegate{"delegate"};
inline constinit const Message<void(const Id&)> setDelegate{"setDelegate:"};
inline constinit const Message<std::string()> text{"text"};
inline constinit const Message<void(const std::string&)> setText{"setText:"};
inline constinit const Message<bool()> isEditable{"isEditable"};
inline constinit const Message<void(bool)> setEditable{"setEditable:"};
}  // namespace pf::msg::UITextView

// What a text view asks and tells its delegate (when it responds).
namespace pf::msg::UITextViewDelegate {
inline constinit const Message<bool(const Id& textView, const URL&, const NSRange&, std::int64_t interaction)>
    shouldInteractWithURLInteraction{"textView:shouldInteractWithURL:inRange:interaction:"};
inline constinit const Message<bool(const Id& textView, const URL&, const NSRange&)> shouldInteractWithURL{
    "textView:shouldInteractWithURL:inRange:"};
inline constinit const Message<bool(const Id& textView)> textViewShouldBeginEditing{"textViewShouldBeginEditing:"};
inline constinit const Message<void(const Id& textView)> textViewDidBeginEditing{"textViewDidBeginEditing:"};
inline constinit const Message<void(const Id& textView)> textViewDidEndEditing{"textViewDidEndEditing:"};
inline constinit const Message<void(const Id& textView)> textViewDidChange{"textViewDidChange:"};
}  // namespace pf::msg::UITextViewDelegate
