/*
 * Finds the first header field that cannot be sent as one line, and turns CR and NUL in a text
 * into spaces.
 */
#include "platform/network/detail/HeaderFieldText.h"

#include <algorithm>

namespace pf::detail {

namespace {

bool isTokenCharacter(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter); }

bool endsNoLine(std::string_view value) {
  // The explicit length 3 keeps the NUL in the search set; without it the literal would end after
  // CR and LF.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

std::optional<std::string> unsendableHeaderField(const HTTPHeaderFields& fields) {
  for (const auto& [name, value] : fields) {
    if (!isToken(name)) return "a request header field name is not a token";
    // The name can be quoted here since it has already passed as a token.
    if (!endsNoLine(value)) return "the request header field \"" + name + "\" holds a CR, LF or NUL";
  }
  return std::nullopt;
}

std::string withBareCRsAsSpaces(std::string_view line) {
  std::string out(line);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\r' || c == '\0'; }, ' ');
  return out;
}

}  // namespace pf::detail
