/*
 * Runs a text view's editing session and its link taps. Becoming first responder asks the
 * delegate, hands the change of responder to the UIView implementation, and then shows the
 * text-effects window and posts the keyboard and editing notifications; resigning does the
 * reverse. The two paths must stay paired, since the window's visibility is shared by the text
 * views. A link tap is a separate path that asks the delegate and then may go to the application
 * object.
 */
#include "platform/uikit/TextView.h"

#include "platform/app/Application.h"
#include "platform/app/NotificationCenter.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/uikit/Constants.h"
#include "platform/uikit/TextInputMode.h"
#include "platform/uikit/Window.h"

namespace pf {
namespace textView = msg::UITextView;
namespace textViewDelegate = msg::UITextViewDelegate;

namespace {

void post(const char* name, const Id& object) { NotificationCenter::defaultCenter()->post(name, object); }

// Opens URL as a followed link does: through the application object.
void openLink(const URL& url) {
  // With no application object the link is dropped quietly, while userInteractsWithLink still
  // answers true.
  Id application = msg::UIApplication::sharedApplication(Application::runtimeClass());
  if (application) msg::UIApplication::openURLOptions(application, url, PlistDictionary{}, nullptr);
}

}  // namespace

struct TextViewAccess {
  static bool begin(TextView* self) {
    Id me = retain(self);
    // A view that is already editing succeeds here without asking the delegate or posting again.
    if (msg::UIResponder::isFirstResponder(me)) return true;
    Id delegate = textView::delegate(me);
    if (delegate && respondsToSelector(delegate.get(), textViewDelegate::textViewShouldBeginEditing) &&
        !textViewDelegate::textViewShouldBeginEditing(delegate, me))
      return false;
    // The super send reaches UIView's version instead of coming back to this override. That
    // version checks canBecomeFirstResponder, needs a window and makes the current responder
    // resign, so a refusal leaves before anything is posted. When editing moves between two text
    // views, the first one's hide sequence thus comes before the second one's show sequence.
    if (!msg::UIResponder::becomeFirstResponder.sendSuper(View::runtimeClass(), me)) return false;
    post(UIKeyboardWillShowNotification, nullptr);
    msg::UIView::setHidden(TextEffectsWindow::shared(), false);
    post(UIKeyboardDidShowNotification, nullptr);
    post(UITextViewTextDidBeginEditingNotification, me);
    if (delegate && respondsToSelector(delegate.get(), textViewDelegate::textViewDidBeginEditing))
      textViewDelegate::textViewDidBeginEditing(delegate, me);
    return true;
  }

  static bool end(TextView* self) {
    Id me = retain(self);
    // Read before the super call, which clears the first responder; afterwards there would be no
    // telling whether an editing session had ended.
    bool was = msg::UIResponder::isFirstResponder(me);
    msg::UIResponder::resignFirstResponder.sendSuper(View::runtimeClass(), me);
    // Resigning a view that was not editing counts as success, but must not hide the keyboard or
    // post, since another view may be using it.
    if (!was) return true;
    post(UIKeyboardWillHideNotification, nullptr);
    msg::UIView::setHidden(TextEffectsWindow::shared(), true);
    post(UIKeyboardDidHideNotification, nullptr);
    post(UITextViewTextDidEndEditingNotification, me);
    Id delegate = textView::delegate(me);
    if (delegate && respondsToSelector(delegate.get(), textViewDelegate::textViewDidEndEditing))
      textViewDelegate::textViewDidEndEditing(delegate, me);
    return true;
  }
};

std::shared_ptr<TextView> TextView::make(const CGRect& frame) {
  return objectAs<TextView>(View::make(runtimeClass(), frame));
}

bool TextView::userInteractsWithLink(const URL& url, NSRange range, TextItemInteraction interaction) {
  Id me = retain(this);
  Id delegate = textView::delegate(me);
  bool proceed = true;
  // At most one of the two selectors is asked, the one with the interaction argument first. A
  // delegate with neither leaves proceed true.
  if (delegate && respondsToSelector(delegate.get(), textViewDelegate::shouldInteractWithURLInteraction))
    proceed = textViewDelegate::shouldInteractWithURLInteraction(delegate, me, url, range,
                                                                 static_cast<std::int64_t>(interaction));
  else if (delegate && respondsToSelector(delegate.get(), textViewDelegate::shouldInteractWithURL))
    proceed = textViewDelegate::shouldInteractWithURL(delegate, me, url, range);
  // For the other interactions the answer is returned but no URL is opened.
  if (proceed && interaction == TextItemInteraction::InvokeDefaultAction) openLink(url);
  return proceed;
}

Class* TextView::runtimeClass() {
  using A = TextViewAccess;
  static Class* cls =
      ClassBuilder("UITextView", View::runtimeClass())
          .native<TextView>()
          .method(textView::delegate, [](TextView* self, Sel) { return self->delegate_.lock(); })
          .method(textView::setDelegate, [](TextView* self, Sel, const Id& delegate) { self->delegate_ = delegate; })
          .method(textView::text, [](TextView* self, Sel) { return self->text_; })
          .method(textView::setText,
                  [](TextView* self, Sel, const std::string& text) {
                    self->text_ = text;
                    // Sent on each assignment, even when the new text equals the old.
                    post(UITextViewTextDidChangeNotification, retain(self));
                  })
          .method(textView::isEditable, [](TextView* self, Sel) { return self->editable_; })
          .method(textView::setEditable, [](TextView* self, Sel, bool on) { self->editable_ = on; })
          .method(msg::UIResponder::canBecomeFirstResponder, [](TextView* self, Sel) { return self->editable_; })
          .method(msg::UIResponder::becomeFirstResponder, [](TextView* self, Sel) { return A::begin(self); })
          .method(msg::UIResponder::resignFirstResponder, [](TextView* self, Sel) { return A::end(self); })
          .method(msg::UIResponder::textInputMode,
                  [](TextView* self, Sel) -> Id {
                    // UIView's version passes the question down to a first responder below it;
                    // here the receiver must be that responder itself, so this is where the search
                    // ends.
                    if (!msg::UIResponder::isFirstResponder(self)) return nullptr;
                    return TextInputMode::current();
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("UITextView", &TextView::runtimeClass);

}  // namespace pf
