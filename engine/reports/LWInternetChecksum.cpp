#include "engine/reports/LWInternetChecksum.h"

#include <cstring>

extern "C" std::uint16_t LWin_cksum(const void* buffer, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::uint64_t sum = 0;
  std::size_t i = 0;
  for (; buffer && i + 1 < length; i += 2) {
    std::uint16_t word;
    std::memcpy(&word, bytes + i, sizeof word);  // words as they lie in memory
    sum += word;
  }
  if (buffer && i < length) sum += bytes[i];  // the odd byte as the low byte
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}
