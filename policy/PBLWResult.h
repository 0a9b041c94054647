#pragma once

// Failures of the wire-schema layer and the result type that carries them.
// Nothing in the layer throws or ends the process: every failure of input or
// of a calling error comes back as an Error.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace lwpb {

enum class ErrorCode {
  UninitializedMessage,   // a required field is absent somewhere in the tree
  InvalidProtocolBuffer,  // malformed input
  IllegalArgument,        // a descriptor or message of another type
  IndexOutOfRange,        // an element index at or past the element count
};

struct Error {
  ErrorCode code;
  std::string name;    // "UninitializedMessage", "InvalidProtocolBuffer", ...
  std::string reason;  // short fixed text; never input content

  static Error make(ErrorCode code, std::string reason = {});
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}       // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}   // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Outcome of an operation that yields nothing but may fail.
class Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace lwpb
