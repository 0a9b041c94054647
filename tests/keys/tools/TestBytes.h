/*
 * Turns hex digits, text and other byte containers into plain vectors, so that expected and actual
 * values of different types can be compared with ==.
 */
#pragma once

// Byte helpers for the crypto tests, independent of the code under test.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lwtest {

inline std::vector<std::uint8_t> hexBytes(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Throwing makes a mistyped vector fail its test instead of yielding wrong bytes.
    throw std::invalid_argument("not hex");
  };
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex");
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    // The first digit is the high half: "3f" gives 3 << 4 | 15, which is 63.
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

inline std::vector<std::uint8_t> textBytes(std::string_view text) { return {text.begin(), text.end()}; }

template <class Bytes>
std::vector<std::uint8_t> toVector(const Bytes& bytes) {
  return {bytes.data(), bytes.data() + bytes.size()};
}

}  // namespace lwtest
