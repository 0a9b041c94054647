/*
 * Adds two class methods to the runtime's root class that exchange the implementations of two
 * selectors, one for instance methods and one for class methods. Both use the same routine, which
 * checks everything before it changes the class and reports failure as false with an error.
 */
#include "wrapper/QVSBSwapkit.h"

#include "platform/foundation/Format.h"
#include "platform/runtime/LoadCode.h"

namespace {

namespace swap = cloistra::msg::NSObject_QVSBSwapkit;

// Both variants name the instance routine in their texts.
constexpr const char* kRoutineName = "+[NSObject(QVSBSwapkit) qvsbsk_swizzleMethod:withMethod:error:]";

// Returns false so that a check can fail in one statement. A null error pointer drops the
// description.
bool fail(pf::ErrorOut error, std::string description) {
  if (error) *error = pf::Error::withDescription(pf::NSCocoaErrorDomain, -1, std::move(description));
  return false;
}

// HOLDER runs the methods: the class, or its metaclass for class methods.
// NAMED is the class the texts name.
bool exchange(pf::Class* holder, const pf::Class* named, pf::Sel original, pf::Sel alternate, pf::ErrorOut error) {
  const std::string& className = pf::classGetName(named);
  // The lookup also finds inherited methods. A null holder ends as "original method not found".
  pf::Method* originalMethod = holder ? pf::classGetInstanceMethod(holder, original) : nullptr;
  if (!originalMethod)
    return fail(error, pf::format("%s: original method %@ not found for class %@", kRoutineName, pf::selName(original),
                                  className));
  pf::Method* alternateMethod = pf::classGetInstanceMethod(holder, alternate);
  if (!alternateMethod)
    return fail(error, pf::format("%s: alternate method %@ not found for class %@", kRoutineName,
                                  pf::selName(alternate), className));
  // Callers of one selector will reach the other's code, so arguments and result must have the
  // same layout.
  if (pf::methodGetTypeEncoding(originalMethod) != pf::methodGetTypeEncoding(alternateMethod))
    return fail(error,
                pf::format("%s: alternative type encoding for selector %@ does not match original %@ in class %@",
                           kRoutineName, pf::selName(alternate), pf::selName(original), className));
  // An add does nothing if the holder has its own method. An inherited one is copied down first,
  // so exchanging it leaves the superclass and its other subclasses unchanged.
  pf::classAddMethod(holder, original, originalMethod->implementation());
  pf::classAddMethod(holder, alternate, alternateMethod->implementation());
  // Both methods now belong to the holder. A second exchange of the same pair would undo the
  // first.
  pf::methodExchangeImplementations(holder->ownMethod(original), holder->ownMethod(alternate));
  return true;
}

}  // namespace

// The static local makes repeated calls harmless, since the methods are added once.
void QVSBInstallSwapkit() {
  static const bool installed = [] {
    pf::Class* root = pf::rootClass();
    pf::addMethod(root, swap::swizzleMethod,
                  [](pf::Class* self, pf::Sel, pf::Sel original, pf::Sel alternate, pf::ErrorOut error) {
                    return exchange(self, self, original, alternate, error);
                  });
    pf::addMethod(root, swap::swizzleClassMethod,
                  [](pf::Class* self, pf::Sel, pf::Sel original, pf::Sel alternate, pf::ErrorOut error) {
                    // Class methods live on the metaclass, while error texts still name the class.
                    return exchange(self ? self->isa() : nullptr, self, original, alternate, error);
                  });
    return true;
  }();
  (void)installed;
}

PF_LOAD_CODE(installQVSBSwapkit) { QVSBInstallSwapkit(); }
