/*
 * Turns bytes into lower-case hexadecimal text through a digit table and back through its inverse,
 * with no state kept between calls.
 */
#include "keys/Tools/LWHex.h"

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string lw_hexadecimalString(pf::ByteView data) {
  std::string text;
  text.reserve(data.size() * 2);
  for (const std::uint8_t byte : data) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

std::optional<pf::Bytes> lw_dataWithHexadecimalString(std::string_view text) {
  pf::Bytes data;
  data.reserve(text.size() / 2);
  // The first digit of a pair waits here and -1 means none is waiting, so spaces may even split a
  // pair: "4 F" holds 4, then gives (4 << 4) | 15 = 0x4f.
  int high = -1;
  for (const char c : text) {
    if (c == ' ') continue;
    const int value = digitValue(c);
    if (value < 0) return std::nullopt;
    if (high < 0) {
      high = value;
    } else {
      data.push_back(static_cast<std::uint8_t>((high << 4) | value));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;  // odd number of digits
  return data;
}
