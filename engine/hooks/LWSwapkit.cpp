#include "engine/hooks/LWSwapkit.h"

#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/runtime/LoadCode.h"

namespace {

namespace swap = lw::msg::NSObject_QVLWSwapkit;

constexpr const char* kPrivateSwizzleName = "+[NSObject(QVLWSwapkit) qvlwsk_privateSwizzleMethod:withMethod:error:]";

pf::Error missingMethodError(pf::FormatString format, pf::Sel sel, const pf::Class* holder) {
  return pf::Error::withDescription(
      pf::NSCocoaErrorDomain, -1, pf::format(format, kPrivateSwizzleName, pf::selName(sel), pf::classGetName(holder)));
}

// HOLDER is the class whose instances run the methods: the class itself, or
// its metaclass for class methods.
bool exchangeOwnMethods(pf::Class* holder, pf::Sel original, pf::Sel replacement, swap::ErrorOut error) {
  pf::Method* originalMethod = pf::classGetInstanceMethod(holder, original);
  if (!originalMethod) {
    if (error) *error = missingMethodError("%s: original method %@ not found for class %@", original, holder);
    return false;
  }
  pf::Method* replacementMethod = pf::classGetInstanceMethod(holder, replacement);
  if (!replacementMethod) {
    if (error) *error = missingMethodError("%s: alternate method %@ not found for class %@", replacement, holder);
    return false;
  }
  // An inherited method becomes the class's own first, so the exchange
  // leaves the superclass that supplied it untouched.
  pf::classAddMethod(holder, original, originalMethod->implementation());
  pf::classAddMethod(holder, replacement, replacementMethod->implementation());
  pf::methodExchangeImplementations(holder->ownMethod(original), holder->ownMethod(replacement));
  return true;
}

[[noreturn]] void raiseHookException(const pf::Error& error) {
  throw pf::Exception(LWHookExceptionName, pf::format("%@", error.localizedDescription()));
}

// Adds the category's methods to the root class, once: the shortcuts below
// and the load code of other files may come first.
void installSwapkit() {
  static const bool installed = [] {
    pf::Class* root = pf::rootClass();
    pf::addMethod(root, swap::privateSwizzleMethod,
                  [](pf::Class* self, pf::Sel, pf::Sel original, pf::Sel replacement, swap::ErrorOut error) {
                    return exchangeOwnMethods(self, original, replacement, error);
                  });
    pf::addMethod(root, swap::swizzleMethod, [](pf::Class* self, pf::Sel, pf::Sel original, pf::Sel replacement) {
      std::optional<pf::Error> error;
      if (!swap::privateSwizzleMethod(self, original, replacement, &error)) raiseHookException(*error);
    });
    pf::addMethod(root, swap::swizzleClassMethod, [](pf::Class* self, pf::Sel, pf::Sel original, pf::Sel replacement) {
      std::optional<pf::Error> error;
      if (!exchangeOwnMethods(self->isa(), original, replacement, &error)) raiseHookException(*error);
    });
    return true;
  }();
  (void)installed;
}

}  // namespace

void lwSwizzleMethod(pf::Class* cls, pf::Sel original, pf::Sel replacement) {
  installSwapkit();
  swap::swizzleMethod(cls, original, replacement);
}

void lwSwizzleClassMethod(pf::Class* cls, pf::Sel original, pf::Sel replacement) {
  installSwapkit();
  swap::swizzleClassMethod(cls, original, replacement);
}

PF_LOAD_CODE(installSwapkit) { installSwapkit(); }
