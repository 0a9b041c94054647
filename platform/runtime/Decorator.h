#pragma once

// Decorator classes: a run-time subclass set on one live object so that some
// of its methods are wrapped, while the object still answers its original
// class to `class`, on the instance and on the class side.
//
//   Class* base = decoratedClassOf(view.get());
//   Class* deco = allocateDecoratorClass(base, "LWDecorator_UIView");  // null when the name exists
//   addMethod(deco, msg::UIView::setHidden, [deco](Object* self, Sel, bool hidden) {
//     callThrough(deco, self, msg::UIView::setHidden, hidden || mustHide());
//   });
//   registerClassPair(deco);
//   objectSetClass(view.get(), deco);
//
// Decorators stack (the second is made below the first, and calls through to
// it), and compose with key-value observing in either order: observers
// registered before or after keep being notified, since objectSetClass moves
// an observed object into the decorator's notifying subclass.

#include <string_view>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"

namespace pf {

// The class a decorator for OBJECT goes below: its class, without the
// notifying subclass that key-value observing may have given it.
PF_EXPORT Class* decoratedClassOf(const Object* object);

// A new class NAME below BASE whose `class` answers what BASE's does, on both
// sides; not yet registered (add methods, then registerClassPair). Null when
// a class of that name exists.
PF_EXPORT Class* allocateDecoratorClass(Class* base, std::string_view name);

// Sends MESSAGE to SELF starting at the class DECORATOR decorates.
template <class Sig, MessageKind K, class Receiver, class... Args>
typename Message<Sig, K>::Result callThrough(const Class* decorator, const Receiver& self,
                                             const Message<Sig, K>& message, Args&&... args) {
  return message.sendSuper(decorator->superclass(), self, std::forward<Args>(args)...);
}

}  // namespace pf
