#pragma once

// Delegate decorators. LWDecorator does not put a second object in front of
// a delegate: decorateObject: changes the class of the live object to a
// shadow class, generated once per decorator and object class and named
// "<Decorator>_<Class>", which carries the decorator's methods on top of the
// object's class. The object keeps its identity, state and every other
// method; `class`, `respondsToSelector:` and `conformsToProtocol:` still
// answer for it as before.
//
// A decorator class is built with LWDecoratorClassBuilder. Each of its
// methods is made anew for every shadow class it is copied into, bound to
// that layer, so it can call the object's own implementation below its layer
// (LWDecoratorLayer::callOriginal) even when decorators stack or key-value
// observing puts its subclass on top, and never reaches itself again:
//
//   LWDecoratorClassBuilder("LWTextDecorator")
//       .method(msg::UITextViewDelegate::shouldInteract,
//               [](const LWDecoratorLayer& layer, pf::Object* self, const pf::Id& view, const pf::URL& url) {
//                 if (!allowed(url)) return false;
//                 return layer.callOriginal(self, msg::UITextViewDelegate::shouldInteract, view, url).value_or(true);
//               })
//       .build();
//   msg::LWDecorator::decorateObject(lookUpClass("LWTextDecorator"), delegate);
//
// Each decoration is one layer with its own reflection (what the object
// answered to respondsToSelector: for the layer's methods before it), its
// original class and its decorator. restoreObject: takes the receiving
// decorator's layer away, wherever it lies in the stack, and leaves every
// other layer as it was; it does nothing to an object that decorator did not
// decorate. Class changes run inside performWithoutObservations:, so
// key-value observers keep being notified.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/LWExport.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Protocol.h"

namespace lw::msg::LWDecorator {
// Class methods, sent to the decorator class.
inline constinit const pf::ClassMessage<pf::Id(const pf::Id&)> decorateObject{"decorateObject:"};
inline constinit const pf::ClassMessage<pf::Id(const pf::Id&)> restoreObject{"restoreObject:"};
inline constinit const pf::ClassMessage<pf::Class*(const pf::Id&)> shadowSubclassForObject{"_shadowSubclassForObject:"};
// Instance methods of decorated objects (answered by the top layer).
inline constinit const pf::Message<bool(pf::Sel)> lw_respondsToSelector{"lw_respondsToSelector:"};
inline constinit const pf::Message<pf::Class*()> decoratorOriginalClass{"_LWDecoratorOriginalClass"};
inline constinit const pf::Message<pf::Class*()> decoratorClass{"_LWDecoratorClass"};
}  // namespace lw::msg::LWDecorator

namespace lw::msg::LWObjectReflection {
inline constinit const pf::ClassMessage<pf::Id(const pf::Id& object, pf::Class* subclass)> reflectObject{
    "reflectObject:forSubclass:"};
inline constinit const pf::Message<bool(pf::Sel)> objectRespondsToSelector{"objectRespondsToSelector:"};
inline constinit const pf::Message<std::map<std::string, bool>()> selectorMap{"selectorMap"};
}  // namespace lw::msg::LWObjectReflection

// Calls BLOCK for each method of CLS's own instance-method list (inherited
// ones excluded), in the list's order.
LW_EXPORT void LWEnumerateMethodsUsingBlock(const pf::Class* cls, const std::function<void(pf::Method*)>& block);

// The runtime class "LWDecorator".
class LW_EXPORT LWDecorator {
 public:
  LWDecorator() = delete;
  static pf::Class* runtimeClass();
};

// The layer a decorator method runs in: one shadow class on one object.
class LW_EXPORT LWDecoratorLayer {
 public:
  explicit LWDecoratorLayer(pf::Class* shadow) : shadow_(shadow) {}
  pf::Class* shadowClass() const noexcept { return shadow_; }

  // Whether SELF has its own implementation of S below this layer: for one
  // of the layer's methods, what SELF answered before the layer was put on
  // it (the reflection); for another selector, what it answers now. Either
  // way a method below the layer must implement it.
  bool objectResponds(const pf::Object* self, pf::Sel s) const;
  // The reflection's answer alone (NO for a selector it does not hold).
  bool reflectionResponds(const pf::Object* self, pf::Sel s) const;

  // Sends MESSAGE to SELF starting below this layer.
  template <class Sig, class... Args>
  typename pf::Message<Sig>::Result callThrough(pf::Object* self, const pf::Message<Sig>& message,
                                                Args&&... args) const {
    return message.sendSuper(shadow_->superclass(), self, std::forward<Args>(args)...);
  }

  // The object's own implementation when it had one (objectResponds), else
  // nothing. For a void message, whether it ran.
  template <class R, class... A, class... Args>
  auto callOriginal(pf::Object* self, const pf::Message<R(A...)>& message, Args&&... args) const {
    using Result = std::decay_t<R>;
    if constexpr (std::is_void_v<Result>) {
      if (!objectResponds(self, message.sel())) return false;
      callThrough(self, message, std::forward<Args>(args)...);
      return true;
    } else {
      if (!objectResponds(self, message.sel())) return std::optional<Result>();
      return std::optional<Result>(callThrough(self, message, std::forward<Args>(args)...));
    }
  }

 private:
  pf::Class* shadow_;
};

// Builds a decorator class: below LWDecorator, or below another decorator.
class LW_EXPORT LWDecoratorClassBuilder {
 public:
  explicit LWDecoratorClassBuilder(std::string_view name);
  LWDecoratorClassBuilder(std::string_view name, pf::Class* superclass);

  // A method to put on decorated objects: BODY(const LWDecoratorLayer&,
  // pf::Object* self, args...) with MESSAGE's result.
  template <class R, class... A, class F>
  LWDecoratorClassBuilder& method(const pf::Message<R(A...)>& message, F body) {
    pf::Message<R(A...)> bound(message);
    return addBound(message.sel(), [bound, body](pf::Class* shadow) -> const pf::Imp* {
      LWDecoratorLayer layer(shadow);
      return bound.imp([layer, body](pf::Object* self, pf::Sel, const std::decay_t<A>&... args) -> std::decay_t<R> {
        return body(layer, self, args...);
      });
    });
  }
  // A class method of the decorator class itself.
  template <class Sig, class F>
  LWDecoratorClassBuilder& classMethod(const pf::ClassMessage<Sig>& message, F&& body) {
    builder_.method(message, std::forward<F>(body));
    return *this;
  }
  LWDecoratorClassBuilder& protocol(pf::Protocol* p) {
    builder_.protocol(p);
    return *this;
  }
  pf::Class* build();

  // Makes the method's implementation for one shadow class.
  using Binder = std::function<const pf::Imp*(pf::Class* shadow)>;

 private:
  LWDecoratorClassBuilder& addBound(pf::Sel s, Binder binder);
  pf::ClassBuilder builder_;
};
