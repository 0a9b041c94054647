#pragma once

// The one failure model of internal calls: an operation answers a Status
// (nothing, or a Failure) or a Result<T> (a value, or a Failure). Nothing that
// answers one throws. Exceptions are kept for programming errors and for the
// OS's named exceptions; OS-shaped entry points (an NSError out-parameter)
// translate a Failure once, at their edge.

#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "platform/base/Export.h"

namespace pf {

enum class StatusCode {
  // Wire-schema reads and builds.
  UninitializedMessage,   // a required field is absent somewhere in the tree
  InvalidProtocolBuffer,  // malformed input
  IllegalArgument,        // an argument the operation cannot take
  IndexOutOfRange,        // an element index at or past the element count
  // The host.
  IOError,       // a host call failed; systemError holds its errno
  Corruption,    // stored data that exists but does not read
  NotSupported,  // a value the store cannot hold
};

struct PF_EXPORT Failure {
  StatusCode code;
  std::string name;     // "InvalidProtocolBuffer", "IOError", ...
  std::string reason;   // short fixed text; never input content, never a secret
  int systemError = 0;  // errno of a failed host call, else 0

  static Failure make(StatusCode code, std::string reason = {});
  // A failed host call: `reason` names the call ("rename").
  static Failure io(int systemError, std::string reason);

  // The errno that best describes the failure (EIO, EINVAL, ... when the
  // failure did not come from the host).
  int posixError() const;
  bool isNotFound() const { return code == StatusCode::IOError && systemError == ENOENT; }
  // "IOError: rename: No such file or directory"
  std::string description() const;
};

// The outcome of an operation that yields nothing but may fail.
// Exported as PF_EXPORT would, in the one attribute list nodiscard allows.
class [[nodiscard, gnu::visibility("default")]] Status {
 public:
  Status() = default;
  Status(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: implicit by design

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Failure& error() const { return *failure_; }
  std::string description() const { return ok() ? "OK" : failure_->description(); }

 private:
  std::optional<Failure> failure_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}            // NOLINT: implicit by design
  Result(Failure failure) : v_(std::move(failure)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  const Failure& error() const { return std::get<1>(v_); }
  Status status() const { return ok() ? Status() : Status(error()); }

 private:
  std::variant<T, Failure> v_;
};

// Runs `f`, which answers a Status or a Result, and turns an allocation
// failure or a system error thrown inside (std::filesystem's, for instance)
// into a failure of `what`, so that nothing promising a status throws.
// Programming errors still propagate.
template <class F>
auto guardStatus(const char* what, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return Failure::io(ENOMEM, what);
  } catch (const std::system_error& e) {
    return Failure::io(e.code().category() == std::generic_category() || e.code().category() == std::system_category()
                           ? e.code().value()
                           : EIO,
                       what);
  }
}

}  // namespace pf
