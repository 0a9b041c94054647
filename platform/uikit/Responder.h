#pragma once

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

// The runtime class "UIResponder", the base of views, windows and view
// controllers. By default nothing becomes first responder; views add the
// first-responder tracking of their window (View.h).
class PF_EXPORT Responder : public Object {
 public:
  static Class* runtimeClass();
};

}  // namespace pf

namespace pf::msg::UIResponder {
inline constinit const Message<Id()> nextResponder{"nextResponder"};
inline constinit const Message<bool()> canBecomeFirstResponder{"canBecomeFirstResponder"};
inline constinit const Message<bool()> becomeFirstResponder{"becomeFirstResponder"};
inline constinit const Message<bool()> canResignFirstResponder{"canResignFirstResponder"};
inline constinit const Message<bool()> resignFirstResponder{"resignFirstResponder"};
inline constinit const Message<bool()> isFirstResponder{"isFirstResponder"};
// The input mode of the keyboard this responder types with: the current one
// while the receiver is, or contains, the first responder of a shown
// keyboard; nil otherwise.
inline constinit const Message<Id()> textInputMode{"textInputMode"};
}  // namespace pf::msg::UIResponder
