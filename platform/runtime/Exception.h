#pragma once

#include <exception>
#include <string>

namespace pf {

// A named platform exception, the counterpart of the OS's exception objects:
// a name such as "NSInvalidArgumentException" and a human-readable reason.
class Exception : public std::exception {
 public:
  Exception(std::string name, std::string reason);

  const std::string& name() const noexcept { return name_; }
  const std::string& reason() const noexcept { return reason_; }
  // "name: reason".
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string name_;
  std::string reason_;
  std::string what_;
};

inline constexpr char kInvalidArgumentException[] = "NSInvalidArgumentException";
inline constexpr char kInternalInconsistencyException[] = "NSInternalInconsistencyException";
inline constexpr char kRangeException[] = "NSRangeException";
inline constexpr char kUnknownKeyException[] = "NSUnknownKeyException";

}  // namespace pf
