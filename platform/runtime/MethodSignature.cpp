/*
 * Splits a type encoding into a return type and argument types and wraps them in a runtime object
 * that messages can query. Encoding text and methods both lead to make, which refuses unreadable
 * text, so what it returns has at least a return type; returnType and numberOfArguments depend on
 * that. forMethod adds a process-wide cache under a lock, keyed by implementation. The runtime
 * class is built on first use, and its method bodies call the C++ members.
 */
#include "platform/runtime/MethodSignature.h"

#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/base/ThreadAnnotations.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/ForwardingMessages.h"
#include "platform/runtime/Method.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

namespace {

// Qualifiers come before a type and stay in its text, so "r^v" is one type, not two.
constexpr std::string_view kQualifiers = "rnNoORV";
constexpr std::string_view kSimpleTypes = "cCsSiIlLqQfdDBv*#:?";

// The end of the type that starts at I, npos when none does.
std::size_t typeEnd(std::string_view e, std::size_t i) {
  while (i < e.size() && kQualifiers.find(e[i]) != std::string_view::npos) ++i;
  if (i >= e.size()) return std::string_view::npos;
  const char c = e[i];
  if (kSimpleTypes.find(c) != std::string_view::npos) return i + 1;
  switch (c) {
    // A pointer ends where the type it points to ends: for "^{P=dd}8" the recursion starts at the
    // brace and stops before the 8.
    case '^': return typeEnd(e, i + 1);
    case '@':
      // The two longer forms must be tried before the bare "@"; otherwise the "?" of "@?" would be
      // read as a type of its own.
      if (i + 1 < e.size() && e[i + 1] == '?') return i + 2;
      if (i + 1 < e.size() && e[i + 1] == '"') {
        std::size_t close = e.find('"', i + 2);
        return close == std::string_view::npos ? close : close + 1;
      }
      return i + 1;
    // These digits are the field's width and part of the type, so they are taken here before
    // splitTypes can drop them as an offset. A "b" without digits is refused.
    case 'b': {
      std::size_t j = i + 1;
      while (j < e.size() && e[j] >= '0' && e[j] <= '9') ++j;
      return j > i + 1 ? j : std::string_view::npos;
    }
    case '{':
    case '(':
    case '[': {
      const char open = c;
      const char close = c == '{' ? '}' : c == '(' ? ')' : ']';
      // Only brackets of the opening kind count: "{R={P=dd}{S=dd}}" goes 1, 2, 1, 2, 1, 0 and ends
      // after the last brace. A bracket that is never closed gives npos.
      int depth = 0;
      for (std::size_t j = i; j < e.size(); ++j) {
        if (e[j] == open) ++depth;
        if (e[j] == close && --depth == 0) return j + 1;
      }
      return std::string_view::npos;
    }
    default: return std::string_view::npos;
  }
}

// "v24@0:8" -> {"v", "@", ":"}; nullopt when E is not an encoding.
std::optional<std::vector<std::string>> splitTypes(std::string_view e) {
  std::vector<std::string> types;
  std::size_t i = 0;
  // For "v24@0:8" the types end at 1, 4 and 6, and the digits after them are skipped to 3, 5 and
  // 7. A number in front of the first type is refused by typeEnd.
  while (i < e.size()) {
    std::size_t end = typeEnd(e, i);
    if (end == std::string_view::npos) return std::nullopt;
    types.emplace_back(e.substr(i, end - i));
    i = end;
    while (i < e.size() && ((e[i] >= '0' && e[i] <= '9') || e[i] == '-')) ++i;
  }
  if (types.empty()) return std::nullopt;
  return types;
}

}  // namespace

MethodSignature::MethodSignature(std::vector<std::string> types, const Signature* cpp)
    : types_(std::move(types)), cpp_(cpp) {
  // Reads the member, since the parameter has already been moved from.
  for (const auto& t : types_) encoding_ += t;
}

std::shared_ptr<MethodSignature> MethodSignature::make(std::string_view encoding, const Signature* cpp) {
  auto types = splitTypes(encoding);
  if (!types) {
    throw Exception(
        NSInvalidArgumentException,
        "+[NSMethodSignature signatureWithObjCTypes:]: unsupported type encoding spec '" + std::string(encoding) + "'");
  }
  return makeOf<MethodSignature>(runtimeClass(), std::move(*types), cpp);
}

std::shared_ptr<MethodSignature> MethodSignature::forMethod(const Method* m) {
  const Imp* imp = m ? m->implementation() : nullptr;
  if (!imp) return nullptr;
  // Signatures are immutable and implementations never freed: one per
  // implementation serves every forwarded message.
  static Mutex mutex;
  static auto* made PF_PT_GUARDED_BY(mutex) = new std::unordered_map<const Imp*, std::shared_ptr<MethodSignature>>();
  MutexLock lock(mutex);
  // The key is the implementation, not the method, so after an exchange the method gets the
  // signature of the implementation it now has. If make throws, the entry stays null and the next
  // call tries again.
  auto& signature = (*made)[imp];
  if (!signature) signature = make(imp->typeEncoding(), &imp->signature());
  return signature;
}

const std::string* MethodSignature::argumentType(std::size_t index) const noexcept {
  // Skips the return type: with "v@:@" index 0 is the "@" at position 1, index 2 is the last "@",
  // and index 3 gives null.
  return index + 1 < types_.size() ? &types_[index + 1] : nullptr;
}

Class* MethodSignature::runtimeClass() {
  namespace methodSignature = msg::NSMethodSignature;
  static Class* cls =
      ClassBuilder("NSMethodSignature")
          .native<MethodSignature>()
          .method(methodSignature::signatureWithObjCTypes,
                  [](Class*, Sel, const std::string& types) { return make(types); })
          .method(methodSignature::methodReturnType, [](MethodSignature* self, Sel) { return self->returnType(); })
          .method(methodSignature::numberOfArguments,
                  [](MethodSignature* self, Sel) -> UInteger { return self->numberOfArguments(); })
          .method(methodSignature::getArgumentTypeAtIndex,
                  [](MethodSignature* self, Sel, UInteger index) {
                    const std::string* type = self->argumentType(index);
                    if (!type) {
                      // The count is made signed before 1 is taken off, so a signature without
                      // arguments reports the upper bound as -1 instead of a huge unsigned number.
                      throw Exception(NSInvalidArgumentException,
                                      "-[NSMethodSignature getArgumentTypeAtIndex:]: index (" + std::to_string(index) +
                                          ") out of bounds [0, " +
                                          std::to_string(static_cast<long>(self->numberOfArguments()) - 1) + "]");
                    }
                    return *type;
                  })
          .method(msg::NSObject::description,
                  [](MethodSignature* self, Sel) { return "<NSMethodSignature: " + self->typeEncoding() + ">"; })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSMethodSignature", &MethodSignature::runtimeClass);

}  // namespace pf
