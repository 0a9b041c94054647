// LWin_cksum against RFC 1071's worked example and Python's own computation.

#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <cstring>

#include "engine/reports/LWInternetChecksum.h"
#include "tests/support/PythonPeer.h"

namespace {

// RFC 1071 section 3: the words 0001 f203 f4f5 f6f7 sum to ddf2; the
// checksum in the buffer's byte order is 22 0d.
TEST(InternetChecksum, MatchesTheRFCExample) {
  const std::uint8_t words[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  const std::uint16_t sum = LWin_cksum(words, sizeof words);
  std::uint8_t stored[2];
  std::memcpy(stored, &sum, 2);
  EXPECT_EQ(stored[0], 0x22);
  EXPECT_EQ(stored[1], 0x0d);
  // Appending the checksum makes the sum over everything zero.
  std::uint8_t whole[10];
  std::memcpy(whole, words, 8);
  std::memcpy(whole + 8, &sum, 2);
  EXPECT_EQ(LWin_cksum(whole, sizeof whole), 0);
}

TEST(InternetChecksum, AgreesWithPythonOnRandomBuffersOfEveryParity) {
  std::string arguments;
  std::vector<std::uint16_t> ours;
  std::vector<std::string> buffers;
  for (std::size_t length : {0u, 1u, 2u, 3u, 17u, 64u, 1001u, 4096u}) {
    std::vector<std::uint8_t> buffer(length);
    if (length) RAND_bytes(buffer.data(), static_cast<int>(length));
    std::string hex;
    for (std::uint8_t b : buffer) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    buffers.push_back(hex.empty() ? "-" : hex);
    ours.push_back(LWin_cksum(buffer.data(), buffer.size()));
  }
  // Words as they lie in memory on this machine; an odd byte as the low byte.
  const lwtest::PythonRun run = lwtest::runPython(R"(
import sys
for arg in sys.argv[1:]:
    data = b'' if arg == '-' else bytes.fromhex(arg)
    total = 0
    for i in range(0, len(data) - 1, 2):
        total += int.from_bytes(data[i:i + 2], sys.byteorder)
    if len(data) % 2:
        total += data[-1]
    while total >> 16:
        total = (total & 0xffff) + (total >> 16)
    print(~total & 0xffff)
)",
                                                  buffers);
  ASSERT_EQ(run.status, 0) << run.output;
  std::string expected;
  for (std::uint16_t value : ours) expected += std::to_string(value) + "\n";
  EXPECT_EQ(run.output, expected);
}

}  // namespace
