#pragma once

// A property-list value: null, boolean, integer (signed or unsigned 64-bit),
// real, UTF-8 string, data, date, array, dictionary (keeps insertion order,
// with hashed lookup) or keyed-archive UID. Values compare deeply.
//
// Strings, data, arrays and dictionaries are held by reference and shared
// between copies: a copy costs a count, not the contents, and an object a
// binary document references many times is read once. A container is
// unshared when it is changed (asArray()/asDictionary() without const); one
// handed out for changing is copied, not shared, from then on. Values are
// not shared between threads, their contents are: once every other copy is
// dropped (on any thread), a value changes its contents in place, ordered
// after whatever the dropped copies did with them.
//
// Reading accepts binary and XML property lists (the format is detected);
// writing produces either. Bad input gives an error text, never a crash.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Date.h"

namespace pf {

struct PF_EXPORT PlistUID {
  std::uint64_t value = 0;
  friend bool operator==(const PlistUID&, const PlistUID&) = default;
};

enum class PlistFormat { Binary, XML };

class PlistDictionary;

class PF_EXPORT Plist {
 public:
  enum class Type { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary, UID };
  using Array = std::vector<Plist>;
  using Dictionary = PlistDictionary;

  Plist() noexcept = default;  // null
  Plist(std::nullptr_t) noexcept {}
  Plist(bool b) : v_(b) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) Plist(T i)
      : v_(static_cast<std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>>(i)) {}
  Plist(double d) : v_(d) {}
  Plist(float d) : v_(static_cast<double>(d)) {}
  Plist(const char* s) : Plist(std::string(s ? s : "")) {}
  Plist(std::string s);
  Plist(std::string_view s) : Plist(std::string(s)) {}
  Plist(Bytes data);
  Plist(pf::Date d) : v_(d) {}
  Plist(PlistUID uid) : v_(uid) {}
  Plist(Array a);
  Plist(Dictionary d);

  Plist(const Plist& other);
  Plist(Plist&& other) noexcept;
  Plist& operator=(const Plist& other);
  Plist& operator=(Plist&& other) noexcept;
  ~Plist();

  Type type() const;
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isInteger() const { return type() == Type::Integer; }
  bool isReal() const { return type() == Type::Real; }
  bool isString() const { return type() == Type::String; }
  bool isData() const { return type() == Type::Data; }
  bool isDate() const { return type() == Type::Date; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }
  bool isUID() const { return type() == Type::UID; }
  // True for an integer that was made or read as unsigned (values above
  // INT64_MAX always are).
  bool isUnsignedInteger() const { return std::holds_alternative<std::uint64_t>(v_); }

  // Typed access: empty/nullptr when the value has another type.
  std::optional<bool> asBool() const;
  std::optional<std::int64_t> asInt64() const;    // integers that fit
  std::optional<std::uint64_t> asUInt64() const;  // non-negative integers
  std::optional<double> asReal() const;           // reals and integers
  const std::string* asString() const;
  const Bytes* asData() const;
  // The text or bytes, moved out when no other value shares them (this
  // value is then left empty), copied otherwise; nullopt for another type.
  std::optional<std::string> takeString();
  std::optional<Bytes> takeData();
  std::optional<pf::Date> asDate() const;
  std::optional<PlistUID> asUID() const;
  const Array* asArray() const;
  Array* asArray();
  const Dictionary* asDictionary() const;
  Dictionary* asDictionary();

  // The OS's number/string conversions: `boolValue` and `integerValue` of a
  // number or a string (see StringValue.h); false / 0 for other types.
  bool boolValue() const;
  std::int64_t integerValue() const;

  // Dictionary shortcut: the value under key, or nullptr (also when this is
  // not a dictionary).
  const Plist* find(std::string_view key) const;

  // A readable multi-line rendering in the style of the OS's descriptions.
  std::string description() const;

  friend PF_EXPORT bool operator==(const Plist& a, const Plist& b);

  // Serialization. `read` detects binary or XML. On failure it answers
  // nullopt and, when asked, the reason in `error`.
  static std::optional<Plist> read(ByteView data, std::string* error = nullptr, PlistFormat* detectedFormat = nullptr);
  std::optional<Bytes> write(PlistFormat format, std::string* error = nullptr) const;

  // Containers nested deeper than this are refused when reading and writing.
  static constexpr int kMaxDepth = 512;

 private:
  // Immutable contents shared by every copy.
  template <typename T>
  struct Shared {
    std::shared_ptr<T> p;
  };
  // A container shared by copies until it is changed; `mutated` once a
  // pointer for changing it was handed out, after which copies take their own.
  template <typename T>
  struct Box {
    std::shared_ptr<T> p;
    bool mutated = false;
  };
  template <typename T>
  T* mutableBox();
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, Shared<std::string>, Shared<Bytes>, pf::Date,
               PlistUID, Box<Array>, Box<Dictionary>>
      v_;
};

// Dictionary with string keys that keeps the order in which keys were first
// inserted. Setting an existing key replaces its value in place.
class PF_EXPORT PlistDictionary {
 public:
  using Entry = std::pair<std::string, Plist>;

  PlistDictionary() = default;
  PlistDictionary(std::initializer_list<Entry> entries);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  const Plist* find(std::string_view key) const;
  Plist* find(std::string_view key);
  // Inserts a null value when key is absent.
  Plist& operator[](std::string_view key);
  void set(std::string key, Plist value);
  // Room for N entries in all, so that filling it allocates once.
  void reserve(std::size_t n) { entries_.reserve(n); }
  bool erase(std::string_view key);
  void clear();

  std::vector<std::string> keys() const;
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  // Values may be changed through these; keys must not be.
  std::vector<Entry>::iterator begin() { return entries_.begin(); }
  std::vector<Entry>::iterator end() { return entries_.end(); }

  // Equal when the same keys map to equal values (order does not matter,
  // as with the OS's dictionaries).
  friend PF_EXPORT bool operator==(const PlistDictionary& a, const PlistDictionary& b);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  static constexpr std::size_t kNone = ~std::size_t{0};
  // Where KEY's entry is, kNone when it has none.
  std::size_t position(std::string_view key) const;
  void append(std::string key, Plist value);
  // Builds index_ anew: empty while the dictionary is small enough to search in order.
  void reindex();

  std::vector<Entry> entries_;
  // Key -> position, once there are more than a few entries.
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

// TEXT as a description shows it: bare when it is a plain word, else quoted
// with its quotes, backslashes and line breaks escaped.
PF_EXPORT std::string descriptionQuoted(const std::string& text);

}  // namespace pf
