// Reading time grows linearly with the input for every shape of it: a
// delivered policy of a few megabytes must not stall the app.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "SchemaTestSupport.h"
#include "policy/PBLWSchema.h"

using schematest::fromHex;

namespace {

std::string varint(std::uint64_t v) {
  std::string out;
  do {
    unsigned char b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out += static_cast<char>(b);
  } while (v);
  return out;
}

std::string field(std::uint64_t number, int wireType) { return varint(number << 3 | wireType); }

std::string delimited(std::uint64_t number, const std::string& body) {
  return field(number, 2) + varint(body.size()) + body;
}

constexpr std::uint64_t kMaxFieldNumber = (1u << 29) - 1;

// Fastest of five reads, in seconds: the fastest is the one least disturbed
// by other work on a loaded machine.
double readTime(const std::function<void()>& read) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    read();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

TEST(ParseTime, GrowsLinearlyWithTheNumberOfFields) {
  const auto& root = LanternwayRoot::extensionRegistry();
  struct Shape {
    const char* what;
    std::function<std::string(int)> bytes;  // n fields of the shape
    std::function<void(const std::string&)> read;
  };
  auto passcode = [](const std::string& b) { (void)PBLWPasscodePolicy_Builder().mergeFromData(b); };
  auto envelope = [&](const std::string& b) { (void)PBLWConfiguration_Builder().mergeFromData(b, root); };
  const Shape shapes[] = {
      {"unknown fields numbered from the top, then a packed list",
       [](int n) {
         std::string s;
         for (int i = 0; i < n; ++i) s += field(kMaxFieldNumber - i, 0) + varint(1);
         return s + fromHex("5A 01 01");
       },
       passcode},
      {"unknown fields in descending order",
       [](int n) {
         std::string s;
         for (int i = n; i > 0; --i) s += field(1000 + i, 0) + varint(i);
         return s;
       },
       passcode},
      {"invalid values of a repeated enum",
       [](int n) {
         std::string s;
         for (int i = 0; i < n; ++i) s += field(11, 0) + varint(4294967296u + 77);
         return s;
       },
       passcode},
      {"one extension read again and again",
       [](int n) {
         std::string s = fromHex("08 67 12 02 75 31 20 01");
         for (int i = 0; i < n; ++i) s += delimited(103, fromHex("10 3C A0 01 01"));
         return s;
       },
       envelope},
      {"extensions unknown to the registry, out of order",
       [](int n) {
         std::string s = fromHex("08 67 12 02 75 31 20 01");
         for (int i = n; i > 0; --i) s += delimited(200 + i, "x");
         return s;
       },
       envelope},
      {"a singular message merged again and again",
       [](int n) {
         std::string s;
         for (int i = 0; i < n; ++i) s += delimited(1, delimited(1, "a") + field(2000 - i % 7, 0) + varint(i));
         return s;
       },
       [](const std::string& b) { (void)PBLWAppConfigurations_Builder().mergeFromData(b); }},
  };
  constexpr int kFields = 8000;
  for (const Shape& shape : shapes) {
    const std::string small = shape.bytes(kFields), large = shape.bytes(8 * kFields);
    const double smallTime = readTime([&] { shape.read(small); });
    const double largeTime = readTime([&] { shape.read(large); });
    // Eight times the input may take at most 30 times as long, measured from a
    // floor of 10 ms so that scheduling noise on a busy machine cannot fail a
    // linear reader; the quadratic shapes this guards against took seconds.
    EXPECT_LT(largeTime, 30 * std::max(smallTime, 1e-2))
        << shape.what << ": " << smallTime << " s, then " << largeTime << " s";
  }
}
