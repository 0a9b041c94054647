/*
 * Changes how one object behaves by giving it a generated subclass of its present class, leaving
 * other instances of that class alone. LWDecoratorClassBuilder records a binder for each bound
 * method; the first decoration of a class builds a shadow for the pair of decorator and base, and
 * later ones reuse it. Each decorated object carries its layers, bottom first, in an associated
 * DecorationStack, from which restore can take one out of the middle. The object's monitor
 * serialises decorate and restore, a mutex guards each stack and another the shared tables; where
 * both mutexes are held, the stack's is taken first.
 */
#include "engine/hooks/LWDecorator.h"

#include <map>
#include <mutex>
#include <utility>

#include "base/LWLog.h"
#include "engine/hooks/LWObservationTracking.h"
#include "engine/hooks/detail/LWDecorationStack.h"
#include "platform/runtime/Associated.h"
#include "platform/runtime/Decorator.h"
#include "platform/runtime/Monitor.h"
#include "platform/runtime/RootMessages.h"

namespace {

namespace deco = lw::msg::LWDecorator;
namespace reflection = lw::msg::LWObjectReflection;
namespace root = pf::msg::NSObject;
using lw::detail::DecorationLayer;
using lw::detail::DecorationStack;

// --- Reflection ----------------------------------------------------------

struct Reflection : pf::Object {
  static pf::Class* runtimeClass();
  // What the object answered for each of the shadow's methods before the layer went on. Once the
  // shadow is in place, the object says YES to all of them, so this is the record of what it had
  // itself.
  std::map<std::string, bool> selectorMap;
};

pf::Class* Reflection::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWObjectReflection")
          .native<Reflection>()
          .method(reflection::reflectObject,
                  [](pf::Class*, pf::Sel, const pf::Id& object, pf::Class* subclass) -> pf::Id {
                    auto made = pf::make<Reflection>();
                    // Lists the shadow's own methods, so the map covers just the selectors the
                    // layer can intercept; for others objectRespondsToSelector answers NO.
                    LWEnumerateMethodsUsingBlock(subclass, [&](pf::Method* m) {
                      made->selectorMap[pf::selName(m->name())] = root::respondsToSelector(object, m->name());
                    });
                    return made;
                  })
          .method(reflection::objectRespondsToSelector,
                  [](Reflection* self, pf::Sel, pf::Sel s) {
                    auto it = self->selectorMap.find(pf::selName(s));
                    return it != self->selectorMap.end() && it->second;
                  })
          .method(reflection::selectorMap, [](Reflection* self, pf::Sel) { return self->selectorMap; })
          .build();
  return cls;
}

// --- Decorator classes and their shadow classes ------------------------------

struct ShadowInfo {
  // The pair a shadow was built for. Both parts must match before the shadow is used again.
  pf::Class* decorator;
  pf::Class* base;
};

// Guards the binders and the shadow classes (made once, kept for the process).
struct Tables {
  pf::Mutex mutex;
  // Keyed by class as well as selector, so a decorator that overrides a method of its parent
  // decorator has a separate entry.
  std::map<std::pair<const pf::Class*, pf::Sel>, LWDecoratorClassBuilder::Binder> binders PF_GUARDED_BY(mutex);
  std::map<const pf::Class*, ShadowInfo> shadows PF_GUARDED_BY(mutex);
};
Tables& tables() {
  // Never deleted, so the tables stay usable while other statics are being destroyed at exit.
  static Tables* instance = new Tables;
  return *instance;
}

// Copies the methods of every decorator class from LWDecorator down to
// DECORATOR into SHADOW (later ones replace earlier ones), each bound to
// SHADOW, and their protocols. Called with the tables locked.
void populateShadow(pf::Class* shadow, pf::Class* decorator) PF_REQUIRES(tables().mutex) {
  std::vector<pf::Class*> chain;
  // Walks upwards but inserts at the front, so the chain runs from LWDecorator to the most derived
  // class. Stopping at LWDecorator keeps the root class's methods out of the shadow.
  for (pf::Class* c = decorator; c; c = c->superclass()) {
    chain.insert(chain.begin(), c);
    if (c == LWDecorator::runtimeClass()) break;
  }
  for (pf::Class* c : chain) {
    LWEnumerateMethodsUsingBlock(c, [&](pf::Method* m) PF_REQUIRES(tables().mutex) {
      auto bound = tables().binders.find({c, m->name()});
      // A bound method gets a new implementation for this shadow, through which it knows its own
      // layer; one without a binder is shared as it stands.
      const pf::Imp* imp = bound != tables().binders.end() ? bound->second(shadow) : m->implementation();
      pf::classReplaceMethod(shadow, m->name(), imp);
    });
    for (pf::Protocol* p : pf::classCopyProtocolList(c)) pf::classAddProtocol(shadow, p);
  }
}

pf::Class* shadowSubclass(pf::Class* decorator, pf::Class* base) {
  pf::MutexLock lock(tables().mutex);
  const std::string name = pf::format("%s_%s", decorator->name(), base->name());
  std::string candidate = name;
  for (int i = 1;; ++i) {
    // For decorator D and class C the names tried are D_C, D_C_1, D_C_2 and so on. A class found
    // under a name is reused only if the table lists it for this very pair; a stranger's class
    // with the same name is passed over.
    if (pf::Class* existing = pf::lookUpClass(candidate)) {
      auto it = tables().shadows.find(existing);
      if (it != tables().shadows.end() && it->second.decorator == decorator && it->second.base == base) return existing;
    } else if (pf::Class* shadow = pf::allocateDecoratorClass(base, candidate)) {
      // Filled before it is registered and recorded, so that the shadow is complete by the time it
      // can be found and given to an object.
      populateShadow(shadow, decorator);
      pf::registerClassPair(shadow);
      tables().shadows.emplace(shadow, ShadowInfo{decorator, base});
      return shadow;
    }
    // A class of that name that is not this pair's shadow: take another name.
    candidate = name + "_" + std::to_string(i);
  }
}

// --- Decorating and restoring -------------------------------------------------

void decorate(pf::Class* decorator, const pf::Id& object) {
  pf::Synchronized guard(object.get());
  std::shared_ptr<DecorationStack> stack = lw::detail::decorationStackOf(object.get(), true);
  pf::Class* top = nullptr;
  {
    pf::MutexLock lock(stack->mutex);
    if (!stack->layers.empty()) top = stack->layers.back().decorator;
  }
  // Only the top layer is compared: decorating twice in a row changes nothing, but an object with
  // layers A, B decorated with A again gets A, B, A.
  if (top == decorator) return;
  if (top) {
    LWLog::lwLogAtLevel(LWLogLevelWarning, "The object is aready being used as a delegate for some other component.");
    LWLog::lwLogAtLevel(LWLogLevelDebug, "The object is already decorated with %@", top->name());
  }
  lwPerformWithoutObservations(object.get(), [&] {
    pf::Class* base = pf::decoratedClassOf(object.get());
    pf::Class* shadow = shadowSubclass(decorator, base);
    // Must come before the class is changed, or the object would answer with the shadow's methods.
    // The stack is not locked here, as this sends messages to the object and may run its code.
    pf::Id reflected = reflection::reflectObject(Reflection::runtimeClass(), object, shadow);
    {
      pf::MutexLock lock(stack->mutex);
      // Recorded before the class changes, because the shadow's methods look their layer up from
      // the first call on.
      stack->layers.push_back({decorator, shadow, base, reflected});
    }
    pf::objectSetClass(object.get(), shadow);
  });
}

// Takes DECORATOR's topmost layer away; the layers above it are put back on
// the class below it, each keeping its reflection.
void restore(pf::Class* decorator, const pf::Id& object) {
  pf::Synchronized guard(object.get());
  std::shared_ptr<DecorationStack> stack = lw::detail::decorationStackOf(object.get(), false);
  if (!stack) return;
  lwPerformWithoutObservations(object.get(), [&] {
    pf::MutexLock lock(stack->mutex);
    auto& layers = stack->layers;
    // Searched from the top, so of two layers with the same decorator the upper one goes.
    // std::prev turns the reverse iterator into a forward one to the same element.
    auto found = std::find_if(layers.rbegin(), layers.rend(),
                              [decorator](const DecorationLayer& l) { return l.decorator == decorator; });
    if (found == layers.rend()) return;
    auto removed = std::prev(found.base());
    pf::Class* current = removed->original;
    // With layers A, B, C on class X, removing B starts from A_X: C gets A_X as its original and
    // C_A_X as its shadow, and the object ends as C_A_X. Removing the top layer skips the loop and
    // gives back the class beneath it.
    for (auto above = std::next(removed); above != layers.end(); ++above) {
      above->original = current;
      above->shadow = shadowSubclass(above->decorator, current);
      current = above->shadow;
    }
    layers.erase(removed);
    pf::objectSetClass(object.get(), current);
  });
  pf::MutexLock lock(stack->mutex);
  // The local pointer keeps the stack, and with it the locked mutex, alive after the association
  // lets go of it.
  if (stack->layers.empty()) lw::detail::dropDecorationStack(object.get());
}

// The runtime's `class` of the object below SHADOW.
pf::Class* classBelow(const pf::Class* shadow) { return root::meta::class_(shadow->superclass()); }

}  // namespace

namespace lw::detail {

namespace {
// Only the address matters, as the association key; the value is never read.
const char kStackKey = 0;
}

// Null when there is no stack and none is to be made. Looking and creating are two steps, so
// decorate calls this inside the object's monitor, where two threads cannot each attach a stack.
std::shared_ptr<DecorationStack> decorationStackOf(const pf::Object* object, bool create) {
  auto stack = pf::objectAs<DecorationStack>(pf::getAssociatedObject(object, &kStackKey));
  if (!stack && create) {
    stack = pf::makeOf<DecorationStack>(pf::rootClass());
    pf::setAssociatedObject(object, &kStackKey, stack, pf::AssociationPolicy::Retain);
  }
  return stack;
}

void dropDecorationStack(const pf::Object* object) {
  pf::setAssociatedObject(object, &kStackKey, nullptr, pf::AssociationPolicy::Retain);
}

std::optional<DecorationLayer> decorationLayer(const pf::Object* object, const pf::Class* shadow) {
  auto stack = decorationStackOf(object, false);
  if (!stack) return std::nullopt;
  pf::MutexLock lock(stack->mutex);
  // Matched by shadow, not by decorator, since one decorator may occur twice: with layers A, B, A
  // on X the shadows are A_X and A_B_A_X. A copy is returned, usable after the lock is released.
  for (const DecorationLayer& layer : stack->layers)
    if (layer.shadow == shadow) return layer;
  return std::nullopt;
}

}  // namespace lw::detail

void LWEnumerateMethodsUsingBlock(const pf::Class* cls, const std::function<void(pf::Method*)>& block) {
  for (pf::Method* m : pf::classCopyMethodList(cls)) block(m);
}

bool LWDecoratorLayer::reflectionResponds(const pf::Object* self, pf::Sel s) const {
  auto layer = lw::detail::decorationLayer(self, shadow_);
  const bool below = pf::classGetInstanceMethod(shadow_->superclass(), s) != nullptr;
  // A call that entered this layer while the layer was being taken away
  // finds it gone: it goes on to the object's own method, as a call made
  // after the removal does, and never skips it.
  if (!layer) return below;
  // A layer put back on a lower class after a restore keeps its reflection;
  // the method must still be there below it.
  return reflection::objectRespondsToSelector(layer->reflection, s) && below;
}

bool LWDecoratorLayer::objectResponds(const pf::Object* self, pf::Sel s) const {
  // For a method the shadow carries, asking the object would find the shadow's own version, so the
  // recorded answer is used.
  if (shadow_->ownMethod(s)) return reflectionResponds(self, s);
  // Not one of the layer's methods: the object answers for itself.
  return root::respondsToSelector(self, s) && pf::classGetInstanceMethod(shadow_->superclass(), s) != nullptr;
}

LWDecoratorClassBuilder::LWDecoratorClassBuilder(std::string_view name)
    : LWDecoratorClassBuilder(name, LWDecorator::runtimeClass()) {}

LWDecoratorClassBuilder::LWDecoratorClassBuilder(std::string_view name, pf::Class* superclass)
    : builder_(name, superclass) {}

// The binder is called for the decorator class first and only then moved into the table, from
// which populateShadow calls it again for each shadow. Methods must be added before the first
// shadow is built, as existing shadows are not refilled.
LWDecoratorClassBuilder& LWDecoratorClassBuilder::addBound(pf::Sel s, Binder binder) {
  // The decorator class holds the method too (bound to itself, never run),
  // so its method list names what the shadow classes get.
  builder_.addInstance(s, binder(builder_.cls()));
  pf::MutexLock lock(tables().mutex);
  tables().binders[{builder_.cls(), s}] = std::move(binder);
  return *this;
}

pf::Class* LWDecoratorClassBuilder::build() { return builder_.build(); }

// Names the root class explicitly, because the one-argument constructor calls this function and
// would re-enter the initialisation of its static.
pf::Class* LWDecorator::runtimeClass() {
  static pf::Class* cls =
      LWDecoratorClassBuilder("LWDecorator", pf::rootClass())
          .classMethod(deco::decorateObject,
                       [](pf::Class* self, pf::Sel, const pf::Id& object) -> pf::Id {
                         // The receiving class is the decorator to apply, so sending this to
                         // LWAppDelegateDecorator applies that one. Nil and proxies come back
                         // undecorated, and callers can use the result in either case.
                         if (object && !root::isProxy(object)) decorate(self, object);
                         return object;
                       })
          .classMethod(deco::restoreObject,
                       [](pf::Class* self, pf::Sel, const pf::Id& object) -> pf::Id {
                         if (object) restore(self, object);
                         return object;
                       })
          .classMethod(deco::shadowSubclassForObject,
                       [](pf::Class* self, pf::Sel, const pf::Id& object) -> pf::Class* {
                         // Finds or builds the shadow the object would get, without changing the
                         // object.
                         return object ? shadowSubclass(self, pf::decoratedClassOf(object.get())) : nullptr;
                       })
          .method(root::class_,
                  [](const LWDecoratorLayer& layer, pf::Object*) { return classBelow(layer.shadowClass()); })
          .method(root::superclass, [](const LWDecoratorLayer& layer,
                                       pf::Object*) { return pf::classGetSuperclass(classBelow(layer.shadowClass())); })
          .method(root::respondsToSelector,
                  [](const LWDecoratorLayer& layer, pf::Object* self, pf::Sel s) {
                    if (!s) return false;
                    // Covers the layer's methods and those inherited from the classes below. Only
                    // then is the object's own respondsToSelector: asked, which may say YES to
                    // selectors no class implements, such as forwarded ones.
                    if (pf::classRespondsToSelector(layer.shadowClass(), s)) return true;
                    return layer.callThrough(self, root::respondsToSelector, s);
                  })
          .method(root::conformsToProtocol,
                  [](const LWDecoratorLayer& layer, pf::Object* self, pf::Protocol* p) {
                    // Climbs the superclasses, so protocols copied from the decorator and those
                    // adopted further down both count before the object's own answer is sought.
                    for (const pf::Class* c = layer.shadowClass(); c; c = c->superclass())
                      if (pf::classConformsToProtocol(c, p)) return true;
                    return layer.callThrough(self, root::conformsToProtocol, p);
                  })
          .method(deco::lw_respondsToSelector, [](const LWDecoratorLayer& layer, pf::Object* self,
                                                  pf::Sel s) { return layer.reflectionResponds(self, s); })
          .method(deco::decoratorOriginalClass,
                  [](const LWDecoratorLayer& layer, pf::Object* self) -> pf::Class* {
                    // Nothing is found if the layer was removed while the call was under way; the
                    // answer is then null, as in decoratorClass below.
                    auto found = lw::detail::decorationLayer(self, layer.shadowClass());
                    return found ? found->original : nullptr;
                  })
          .method(deco::decoratorClass,
                  [](const LWDecoratorLayer& layer, pf::Object* self) -> pf::Class* {
                    auto found = lw::detail::decorationLayer(self, layer.shadowClass());
                    return found ? found->decorator : nullptr;
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWDecorator", &LWDecorator::runtimeClass);
PF_REGISTER_CLASS("LWObjectReflection", &Reflection::runtimeClass);
