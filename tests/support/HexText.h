#pragma once

// Hex text ("0a1B...") to bytes, written apart from the SDK's own codec.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/foundation/Bytes.h"

namespace lwtest {

// The bytes an even, non-zero number of hex digits (either case) spells;
// none for any other text.
inline std::optional<pf::Bytes> bytesOfHex(std::string_view hex) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  pf::Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = digit(hex[2 * i]), low = digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.data()[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return out;
}

}  // namespace lwtest
