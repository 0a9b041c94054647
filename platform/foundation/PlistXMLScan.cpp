// The scan of XML property lists run before libplist parses them (see
// PlistChecks.h). libplist 2.2 builds its tree without a depth limit and frees
// and copies it recursively, so the depth is counted here on the same tokens
// its parser sees:
//  - between elements only whitespace, "<?...?>" (double-quoted text
//    skipped), "<!--...-->" and "<!DOCTYPE ...>" with an optional "[...]>"
//    subset (double-quoted text skipped);
//  - a tag's name runs to whitespace, '<' or '>'; the tag then ends at the
//    next '<' or '>' outside double quotes and is empty when '/' precedes '>';
//  - the text of a scalar element runs to its closing tag, with comments and
//    CDATA sections inside it.
// Anything else is refused, not guessed at. The integer and date texts are
// parsed here too: libplist reads "12abc" as 12, "017" as octal, negative
// values beyond 64 bits with the sign flipped, and partial dates wrongly.

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/foundation/detail/PlistChecks.h"

namespace pf::plistcheck {
namespace {

constexpr auto npos = std::string_view::npos;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Optional sign, then decimal digits or "0x" and hex digits; anything else,
// or a value outside [INT64_MIN, UINT64_MAX], is refused.
std::optional<std::string> canonicalInteger(std::string_view text) {
  std::string_view s = trimmed(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = unsigned(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
    else return std::nullopt;
    if (v > (UINT64_MAX - digit) / base) return std::nullopt;
    v = v * base + digit;
  }
  if (negative && v > (std::uint64_t(1) << 63)) return std::nullopt;
  // -v as a signed value: 2^63 is INT64_MIN.
  if (negative && v != 0) return std::to_string(-static_cast<std::int64_t>(v - 1) - 1);
  return std::to_string(v);
}

// "YYYY[-MM[-DD[THH[:MM[:SS]]]]]Z" with years 0001 to 9999, as the OS and
// plistlib read it, answered in the full form libplist reads exactly.
std::optional<std::string> canonicalDate(std::string_view text) {
  std::string_view s = trimmed(text);
  std::array<int, 6> f{0, 1, 1, 0, 0, 0};
  static constexpr char kLeads[] = {'\0', '-', '-', 'T', ':', ':'};
  std::size_t i = 0, fields = 0;
  for (; fields < f.size(); ++fields) {
    if (fields > 0) {
      if (i >= s.size() || s[i] != kLeads[fields]) break;
      ++i;
    }
    const std::size_t width = fields == 0 ? 4 : 2;
    int v = 0;
    for (std::size_t k = 0; k < width; ++k, ++i) {
      if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    f[fields] = v;
  }
  if (i + 1 != s.size() || s[i] != 'Z') return std::nullopt;
  const auto [year, month, day, hour, minute, second] = f;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  char out[80];  // room for any int fields, which the checks above bound
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour, minute, second);
  return std::string(out);
}

class XMLScan {
 public:
  XMLScan(std::string_view s, int maxDepth, std::string* error) : s_(s), maxDepth_(maxDepth), error_(error) {}

  std::optional<std::string> run() {
    std::size_t pos = 0;
    for (;;) {
      while (pos < s_.size() && isSpace(s_[pos])) ++pos;
      if (pos >= s_.size()) break;
      if (s_[pos] != '<') return fail("XML property list holds text outside an element");
      pos = markup(pos);
      if (pos == npos) return std::nullopt;
    }
    out_.append(s_, copied_);
    return std::move(out_);
  }

 private:
  std::nullopt_t fail(const char* message) {
    if (error_ && error_->empty()) *error_ = message;
    return std::nullopt;
  }

  bool at(std::size_t i, std::string_view text) const { return s_.substr(std::min(i, s_.size())).starts_with(text); }

  // libplist's find_next: the first of `stops` from i, text between double
  // quotes skipped when asked.
  std::size_t findAny(std::size_t i, std::string_view stops, bool skipQuotes) const {
    for (; i < s_.size(); ++i) {
      if (skipQuotes && s_[i] == '"') {
        i = s_.find('"', i + 1);
        if (i == npos) return npos;
      } else if (stops.find(s_[i]) != npos) {
        return i;
      }
    }
    return npos;
  }

  // libplist's find_str: where `text` starts from i, likewise.
  std::size_t findText(std::size_t i, std::string_view text, bool skipQuotes) const {
    for (; i < s_.size(); ++i) {
      if (skipQuotes && s_[i] == '"') {
        i = s_.find('"', i + 1);
        if (i == npos) return npos;
      } else if (at(i, text)) {
        return i;
      }
    }
    return npos;
  }

  // Reads the markup starting with '<' at pos; answers where the next token
  // starts, npos after a failure.
  std::size_t markup(std::size_t pos) {
    if (at(pos, "<?")) return skipPast(findText(pos + 1, "?>", true), 2);  // "<?>" is complete
    if (at(pos, "<!--")) return skipPast(findText(pos + 4, "-->", false), 3);
    if (at(pos, "<!DOCTYPE")) {
      std::size_t end = findAny(pos + 9, "[>", true);
      if (end != npos && s_[end] == '[') return skipPast(findText(end, "]>", true), 2);
      return skipPast(end, 1);
    }
    if (at(pos, "<!")) return failAt("XML property list holds unknown markup");

    const std::size_t nameStart = pos + 1;
    const std::size_t nameEnd = findAny(nameStart, " \r\n\t<>", false);
    if (nameEnd == npos) return failAt("XML property list has an unterminated tag");
    const std::size_t end = s_[nameEnd] == '>' ? nameEnd : findAny(nameEnd, "<>", true);
    if (end == npos || s_[end] != '>') return failAt("XML property list has an unterminated tag");
    const bool empty = s_[end - 1] == '/';
    std::string_view name = s_.substr(nameStart, nameEnd - nameStart);
    if (empty && end == nameEnd) name.remove_suffix(1);
    return element(name, empty, end + 1);
  }

  std::size_t skipPast(std::size_t found, std::size_t length) {
    return found == npos ? failAt("XML property list has unterminated markup") : found + length;
  }

  std::size_t failAt(const char* message) {
    fail(message);
    return npos;
  }

  std::size_t element(std::string_view name, bool empty, std::size_t contentStart) {
    if (name == "plist") return empty ? failAt("XML property list has an empty plist element") : contentStart;
    if (name == "/plist") return contentStart;
    if (name == "array" || name == "dict") {
      if (!empty) {
        if (open_.size() >= static_cast<std::size_t>(maxDepth_)) return failAt("property list is nested too deeply");
        open_.push_back(0);
      }
      return contentStart;
    }
    if (name == "/array" || name == "/dict") {
      if (open_.empty()) return failAt("XML property list has an unmatched closing tag");
      open_.pop_back();
      return contentStart;
    }
    // libplist's parser searches a dictionary's keys for every key it adds.
    if (name == "key" && !open_.empty() && ++open_.back() > kMaxXMLDictionaryKeys)
      return failAt("XML property list holds a dictionary of more keys than the XML reader takes");
    const bool isInteger = name == "integer", isDate = name == "date";
    if (isInteger || isDate) {
      if (empty)
        return failAt(isInteger ? "XML property list has an empty integer" : "XML property list has an empty date");
      return scalarText(name, contentStart, isInteger ? canonicalInteger : canonicalDate,
                        isInteger ? "XML property list holds an integer that cannot be represented"
                                  : "XML property list holds a date that cannot be read");
    }
    if (name == "true" || name == "false" || name == "real" || name == "data" || name == "string" || name == "key") {
      return empty ? contentStart : scalarText(name, contentStart, nullptr, nullptr);
    }
    return failAt("XML property list holds an unknown element");
  }

  // Reads a scalar element's text up to its closing tag; when `canonical` is
  // given, the text is replaced by what it answers.
  std::size_t scalarText(std::string_view name, std::size_t start,
                         std::optional<std::string> (*canonical)(std::string_view), const char* invalid) {
    std::string text;
    for (std::size_t i = start;;) {
      const std::size_t lt = s_.find('<', i);
      if (lt == npos) return failAt("XML property list has an unclosed element");
      text.append(s_, i, lt - i);
      if (at(lt, "<!--")) {
        i = skipPast(findText(lt + 4, "-->", false), 3);
      } else if (at(lt, "<![CDATA[")) {
        const std::size_t end = findText(lt + 9, "]]>", false);
        if (end != npos) text.append(s_, lt + 9, end - (lt + 9));
        i = skipPast(end, 3);
      } else if (at(lt, "</") && at(lt + 2, name)) {
        std::size_t close = lt + 2 + name.size();
        while (close < s_.size() && isSpace(s_[close])) ++close;
        if (close >= s_.size() || s_[close] != '>') return failAt("XML property list has a bad closing tag");
        if (canonical) {
          auto value = canonical(text);
          if (!value) return failAt(invalid);
          out_.append(s_, copied_, start - copied_);
          out_ += *value;
          copied_ = lt;
        }
        return close + 1;
      } else {
        return failAt("XML property list holds markup inside a value");
      }
      if (i == npos) return npos;
    }
  }

  std::string_view s_;
  int maxDepth_;
  std::string* error_;
  // Per open array or dictionary, the keys met in it: their number is the nesting.
  std::vector<std::size_t> open_;
  std::string out_;
  std::size_t copied_ = 0;  // s_ is copied to out_ up to here
};

}  // namespace

std::optional<std::string> canonicalXML(std::string_view xml, int maxDepth, std::string* error) {
  // XML holds no NUL anywhere; libplist would keep a text up to it, a value
  // the writer then refuses.
  if (xml.find('\0') != npos) {
    setError(error, "XML property list holds a NUL character");
    return std::nullopt;
  }
  return XMLScan(xml, maxDepth, error).run();
}

}  // namespace pf::plistcheck
