/*
 * Reads JSON by recursive descent: Parser moves a position forward through the text, and
 * parseValue picks the routine for a value from its first character. Objects and arrays call
 * parseValue again for their members, and the finished JsonValue tree owns its strings. Malformed
 * text and mismatched access both throw through failJson, so a caller never gets a partial tree.
 */
#include "tests/support/JsonReader.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lwtest {

namespace {

[[noreturn]] void failJson(const std::string& what) { throw std::runtime_error("JSON: " + what); }

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  JsonValue parseDocument() {
    JsonValue value = parseValue(0);
    skipSpace();
    // Without this check, text such as "1 2" would pass as the number 1.
    if (pos_ != text_.size()) failJson("trailing characters");
    return value;
  }

 private:
  // The outermost value has depth 0, so a value at depth 256 still parses and one at 257 fails.
  // The limit bounds the recursion and with it the stack.
  static constexpr int kMaxDepth = 256;

  void skipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Skips whitespace but does not consume the character it returns. Running out of text throws, so
  // callers need no end check of their own.
  char peek() {
    skipSpace();
    if (pos_ >= text_.size()) failJson("unexpected end");
    return text_[pos_];
  }

  void expect(char c) {
    if (peek() != c) failJson(std::string("expected '") + c + "'");
    ++pos_;
  }

  // Near the end of the text substr gives a shorter view, which simply does not match. Nothing
  // checks what follows the word: "truex" yields true here, and the leftover x is rejected by
  // whoever reads next.
  bool consumeWord(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  JsonValue parseValue(int depth) {
    if (depth > kMaxDepth) failJson("nesting too deep");
    const char c = peek();
    if (c == '{') return parseObject(depth);
    if (c == '[') return parseArray(depth);
    if (c == '"') return JsonValue(parseString());
    if (consumeWord("true")) return JsonValue(true);
    if (consumeWord("false")) return JsonValue(false);
    if (consumeWord("null")) return JsonValue();
    // Whatever is left is tried as a number, so a stray character such as ] after a comma fails in
    // there.
    return parseNumber();
  }

  JsonValue parseObject(int depth) {
    expect('{');
    JsonValue::Object object;
    if (peek() == '}') {
      ++pos_;
      return JsonValue(std::move(object));
    }
    for (;;) {
      // This also rejects a trailing comma, as the loop comes back here after each comma and finds
      // } instead of a key.
      if (peek() != '"') failJson("expected a key");
      std::string key = parseString();
      expect(':');
      // When a key occurs twice, the later value replaces the earlier one.
      object.insert_or_assign(std::move(key), parseValue(depth + 1));
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      expect('}');
      return JsonValue(std::move(object));
    }
  }

  JsonValue parseArray(int depth) {
    expect('[');
    JsonValue::Array array;
    if (peek() == ']') {
      ++pos_;
      return JsonValue(std::move(array));
    }
    for (;;) {
      array.push_back(parseValue(depth + 1));
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      expect(']');
      return JsonValue(std::move(array));
    }
  }

  // Reads exactly four digits, most significant first: 00e9 gives 0xe9.
  unsigned hex4() {
    if (pos_ + 4 > text_.size()) failJson("short \\u escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else failJson("bad \\u escape");
    }
    return v;
  }

  // Puts the high bits in the lead byte and six bits in each byte after it. U+20AC takes the
  // three-byte branch and becomes e2 82 ac.
  static void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  std::string parseString() {
    // This may skip whitespace before the opening quote. From here on the text is read directly,
    // because peek would swallow spaces that belong to the string.
    expect('"');
    std::string out;
    for (;;) {
      if (pos_ >= text_.size()) failJson("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return out;
      // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
      // as control characters.
      if (static_cast<unsigned char>(c) < 0x20) failJson("control character in string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) failJson("unterminated escape");
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = hex4();
          // Characters beyond U+FFFF are written as two escapes, a high half and a low half, which
          // must be joined before encoding.
          if (cp >= 0xd800 && cp < 0xdc00 && text_.substr(pos_, 2) == "\\u") {
            pos_ += 2;
            const unsigned low = hex4();
            if (low < 0xdc00 || low >= 0xe000) failJson("bad surrogate pair");
            // Each half carries ten bits: d83d and de00 give 0x10000 + 0xf400 + 0x200 = 0x1f600.
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          }
          appendUtf8(out, cp);
          break;
        }
        default: failJson("bad escape");
      }
    }
  }

  JsonValue parseNumber() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
    if (start == pos_) failJson("unexpected character");
    // strtod needs a terminated string, which a view does not promise, hence the copy.
    const std::string digits(text_.substr(start, pos_ - start));
    char* end = nullptr;
    const double value = std::strtod(digits.c_str(), &end);
    // The scan above only gathers characters that can occur in a number. Requiring strtod to use
    // them all rejects runs such as "1-2" or a lone minus.
    if (end != digits.c_str() + digits.size()) failJson("bad number " + digits);
    return JsonValue(value);
  }

  // Refers to the caller's text, which must stay alive until parsing ends.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

const std::string& JsonValue::str() const {
  if (!isString()) failJson("not a string");
  return std::get<std::string>(value_);
}

double JsonValue::number() const {
  if (!isNumber()) failJson("not a number");
  return std::get<double>(value_);
}

std::int64_t JsonValue::integer() const {
  const double d = number();
  // Goes by value, not spelling: 2.0 and 2e0 are accepted as 2, while 2.5 throws.
  if (d != std::floor(d)) failJson("not an integer");
  return static_cast<std::int64_t>(d);
}

bool JsonValue::boolean() const {
  if (!std::holds_alternative<bool>(value_)) failJson("not a boolean");
  return std::get<bool>(value_);
}

const JsonValue::Array& JsonValue::array() const {
  if (!isArray()) failJson("not an array");
  return std::get<Array>(value_);
}

const JsonValue::Object& JsonValue::object() const {
  if (!isObject()) failJson("not an object");
  return std::get<Object>(value_);
}

// The returned reference points into this value's own map and lasts no longer than that member
// does.
const JsonValue& JsonValue::operator[](std::string_view key) const {
  const Object& o = object();
  const auto it = o.find(key);
  if (it == o.end()) failJson("no member " + std::string(key));
  return it->second;
}

// Answers false for a value that is not an object, where operator[] would throw.
bool JsonValue::has(std::string_view key) const { return isObject() && object().contains(key); }

JsonValue parseJson(std::string_view text) { return Parser(text).parseDocument(); }

JsonValue readJsonFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) failJson("cannot open " + path);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // An empty file gives empty text, which parseJson rejects as an unexpected end.
  return parseJson(buffer.str());
}

}  // namespace lwtest
