#pragma once

// A small JSON reader for test fixtures (test-vector files). Parses the whole
// text into a tree; throws std::runtime_error on malformed input.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lwtest {

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue, std::less<>>;

  JsonValue() = default;
  explicit JsonValue(bool b) : value_(b) {}
  explicit JsonValue(double d) : value_(d) {}
  explicit JsonValue(std::string s) : value_(std::move(s)) {}
  explicit JsonValue(Array a) : value_(std::move(a)) {}
  explicit JsonValue(Object o) : value_(std::move(o)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
  bool isString() const { return std::holds_alternative<std::string>(value_); }
  bool isNumber() const { return std::holds_alternative<double>(value_); }
  bool isArray() const { return std::holds_alternative<Array>(value_); }
  bool isObject() const { return std::holds_alternative<Object>(value_); }

  // Typed access; throws std::runtime_error on a type mismatch.
  const std::string& str() const;
  double number() const;
  std::int64_t integer() const;
  bool boolean() const;
  const Array& array() const;
  const Object& object() const;

  // Member of an object; throws when absent.
  const JsonValue& operator[](std::string_view key) const;
  bool has(std::string_view key) const;

 private:
  std::variant<std::monostate, bool, double, std::string, Array, Object> value_;
};

JsonValue parseJson(std::string_view text);
JsonValue readJsonFile(const std::string& path);

}  // namespace lwtest
