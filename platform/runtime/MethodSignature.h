#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Export.h"
#include "platform/runtime/Object.h"

namespace pf {

class Method;
struct Signature;

// NSMethodSignature: the types of a message's answer and arguments, read
// from its type encoding ("v@:@"; the frame offsets of the OS's encodings,
// as in "v24@0:8@16", are dropped), with the C++ signature when it comes from
// a method, so that an NSInvocation of it can hold typed arguments.
class PF_EXPORT MethodSignature final : public Object {
 public:
  static Class* runtimeClass();
  // Raises NSInvalidArgumentException for an encoding it cannot read.
  static std::shared_ptr<MethodSignature> make(std::string_view encoding, const Signature* cpp = nullptr);
  // The signature of M's current implementation; null for null.
  static std::shared_ptr<MethodSignature> forMethod(const Method* m);

  MethodSignature(std::vector<std::string> types, const Signature* cpp);

  // The encoding without offsets, e.g. "v@:@".
  const std::string& typeEncoding() const noexcept { return encoding_; }
  // Null when only the encoding is known (signatureWithObjCTypes:).
  const Signature* cppSignature() const noexcept { return cpp_; }
  const std::string& returnType() const noexcept { return types_.front(); }
  // Self and _cmd included, as on the OS.
  std::size_t numberOfArguments() const noexcept { return types_.size() - 1; }
  // Null past the last argument.
  const std::string* argumentType(std::size_t index) const noexcept;

 private:
  std::vector<std::string> types_;  // the answer first
  std::string encoding_;
  const Signature* cpp_;
};

}  // namespace pf
