/*
 * Converts bytes to Base64 text and back. The encoder packs three bytes into 24 bits and cuts them
 * into four 6-bit indexes into the alphabet; the decoder maps characters back through a table
 * built at compile time and collects them in fours.
 */
#include "keys/Tools/LWBase64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Valid entries are 0 to 63, so 0xff cannot be mistaken for one.
constexpr std::uint8_t kNotInAlphabet = 0xff;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kNotInAlphabet;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = makeDecodeTable();

}  // namespace

std::string qvlwBase64Encode(pf::ByteView data) {
  std::string text;
  // Rounds up to whole groups: 5 bytes give (5 + 2) / 3 * 4 = 8 characters.
  text.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // The bytes 4D 61 6E form 0x4D616E, which splits into 19, 22, 5 and 46, the characters "TWFu".
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    text += kAlphabet[(group >> 18) & 0x3f];
    text += kAlphabet[(group >> 12) & 0x3f];
    text += kAlphabet[(group >> 6) & 0x3f];
    text += kAlphabet[group & 0x3f];
  }
  const std::size_t rest = data.size() - i;
  if (rest != 0) {
    // Missing bytes count as zero bits: 4D alone gives 19 and 16, so "TQ==".
    std::uint32_t group = std::uint32_t{data[i]} << 16;
    if (rest == 2) group |= std::uint32_t{data[i + 1]} << 8;
    text += kAlphabet[(group >> 18) & 0x3f];
    text += kAlphabet[(group >> 12) & 0x3f];
    text += rest == 2 ? kAlphabet[(group >> 6) & 0x3f] : '=';
    text += '=';
  }
  return text;
}

pf::Bytes qvlwDataFromBase64String(std::string_view text) {
  pf::Bytes data;
  data.reserve(text.size() / 4 * 3 + 2);
  std::uint8_t values[4];
  std::size_t count = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes decoded so far are dropped too.
    if (byte >= 0x80) return {};
    const std::uint8_t value = kDecode[byte];
    if (value == kNotInAlphabet) continue;
    values[count++] = value;
    if (count == 4) {
      data.push_back(static_cast<std::uint8_t>((values[0] << 2) | (values[1] >> 4)));
      data.push_back(static_cast<std::uint8_t>(((values[1] & 0x0f) << 4) | (values[2] >> 2)));
      data.push_back(static_cast<std::uint8_t>(((values[2] & 0x03) << 6) | values[3]));
      count = 0;
    }
  }
  // A single leftover character holds only 6 bits, too few for a byte, so it is ignored.
  if (count >= 2) data.push_back(static_cast<std::uint8_t>((values[0] << 2) | (values[1] >> 4)));
  if (count == 3) data.push_back(static_cast<std::uint8_t>(((values[1] & 0x0f) << 4) | (values[2] >> 2)));
  return data;
}
