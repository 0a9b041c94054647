// Random and mutated inputs, fixed seed: never a crash (the suite runs under
// AddressSanitizer), never a word on standard error, and whatever parses
// encodes to bytes that parse back to an equal message.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "SchemaRegistry.h"
#include "SchemaTestSupport.h"
#include "policy/PBLWSchema.h"

using schematest::fromHex;
using schematest::root;

namespace {

// The seeds include nested messages, groups, unknown fields and extensions that occur twice, so
// that one changed byte can land inside an inner tag or length. In the eighth, 93 03 and 94 03
// open and close group 50 (50 * 8 + 3 = 403, encoded as 93 03).
std::vector<std::string> seeds() {
  return {
      fromHex("08 67 12 02 75 31 20 01 BA 06 02 08 01 30 07"),
      fromHex("08 68 12 01 30 20 01 C2 06 17 0A 06 0A 01 6B 12 01 76 22 08 0A 01 61 10 01 1A 01 62 32 01 74 38 09"),
      fromHex("08 6A 12 01 30 20 00 D2 06 0C 58 01 5A 02 01 00 80 01 23 92 01 01 61"),
      fromHex("08 65 10 01 AA 06 0A 0A 08 08 67 12 02 75 31 20 01"),
      fromHex("08 66 10 02 B2 06 0D 0A 02 08 05 12 07 0A 01 74 12 02 08 01"),
      fromHex("0A 0F 0A 03 0A 01 61 12 08 08 64 10 01 A2 06 02 0A 00"),
      fromHex("08 70 12 01 30 20 01 82 07 08 0A 06 08 01 10 00 99 01"),
      fromHex("93 03 93 03 08 01 94 03 94 03 A0 01 05"),
      fromHex("08 66 10 01 B2 06 04 0A 02 08 05 B2 06 04 0A 02 10 09"),
      fromHex("08 67 12 02 75 31 20 01 BA 06 04 08 01 10 3C BA 06 02 18 05 A0 01 01 98 01 02"),
  };
}

// Works on its own copy of the seed and draws every choice from the caller's generator, so a fixed
// seed and the same order of calls reproduce the same inputs.
std::string mutate(std::string s, std::mt19937& rng, const std::vector<std::string>& pool) {
  auto pick = [&](std::size_t n) {
    // With n equal to 0, n - 1 would wrap to the largest size_t and yield a huge index. The 0
    // returned instead is not a valid index either, so callers test for an empty string before
    // indexing.
    return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  // One to four changes are stacked, since pick(4) gives 0 to 3.
  const int steps = 1 + static_cast<int>(pick(4));
  for (int i = 0; i < steps; ++i) {
    switch (pick(7)) {
      case 0:
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1:
        // The size plus one lets the new byte go after the last one, and keeps this valid for an
        // empty string.
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(pick(s.size() + 1)), static_cast<char>(pick(256)));
        break;
      case 2:
        if (!s.empty()) s.erase(pick(s.size()), 1);
        break;
      // Cuts the tail, possibly all of it or none, which leaves lengths that run past the end.
      case 3: s.resize(pick(s.size() + 1)); break;
      case 4: {
        const std::string& other = pool[pick(pool.size())];
        // Splices in the tail of a seed from the pool, which may start in the middle of a field.
        s.insert(pick(s.size() + 1), other.substr(pick(other.size() + 1)));
        break;
      }
      case 5:
        // Both values have the varint continuation bit set, so they stretch a number into the
        // bytes that follow or leave it unfinished.
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(2) ? 0xFF : 0x80);
        break;
      default: {
        const std::size_t at = pick(s.size() + 1);
        // Repeats up to seven bytes in place. When the position is the end of the string, substr
        // returns an empty string and nothing changes.
        s.insert(at, s.substr(at, pick(8)));
        break;
      }
    }
  }
  return s;
}

// Counted once per message type, so one input can add up to four.
int readable = 0;  // inputs that parsed, at least partially

template <class M>
void exercise(const std::string& bytes, const lwpb::ExtensionRegistry& registry) {
  auto parsed = M::parseFromData(bytes, registry);
  typename M::BuilderType builder;
  // If even the lenient merge fails, the strict parse must have failed too. The reverse does not
  // hold: bytes that lack a required field merge but do not parse.
  if (!builder.mergeFromData(bytes, registry)) {
    ASSERT_FALSE(parsed);
    return;
  }
  ++readable;
  auto partial = builder.buildPartial();
  const std::string out = partial.data();
  ASSERT_EQ(out.size(), partial.serializedSize());
  (void)partial.description();
  (void)partial.hash();
  typename M::BuilderType again;
  ASSERT_TRUE(again.mergeFromData(out, registry));
  auto reread = again.buildPartial();
  // The second encoding is compared with the first one and not with the input, because writing may
  // reorder fields. Once written, the order must stay stable.
  ASSERT_EQ(reread.data(), out);
  ASSERT_TRUE(reread == partial);
  if (parsed) {
    ASSERT_TRUE(*parsed == partial);
    typename M::BuilderType merged = parsed->toBuilder();
    // Merging a message into its own copy has no expected value here; it only has to run and
    // encode.
    merged.mergeFrom(*parsed);
    (void)merged.buildPartial().data();
  }
}

// The fast read (libprotobuf's own extension lookup, taken only when the
// scan finds nothing it would read differently) must agree with the exact one.
template <class M>
void compareReads(const std::string& bytes) {
  auto fast = M::parseFromData(bytes, root());
  // The switch is global to the process. No assertion stands between turning it off and on again,
  // because a failing ASSERT would return early and leave later reads on the exact path.
  lwpb::wire::setFastReadsEnabled(false);
  auto exact = M::parseFromData(bytes, root());
  typename M::BuilderType exactPartial;
  const bool exactRead = exactPartial.mergeFromData(bytes, root()).ok();
  lwpb::wire::setFastReadsEnabled(true);
  // Created after the switch is back on, so this builder takes the fast path while exactPartial
  // took the exact one.
  typename M::BuilderType fastPartial;
  const bool fastRead = fastPartial.mergeFromData(bytes, root()).ok();
  ASSERT_EQ(fast.ok(), exact.ok());
  ASSERT_EQ(fastRead, exactRead);
  if (fast) {
    ASSERT_EQ(fast->data(), exact->data());
    ASSERT_TRUE(*fast == *exact);
  } else {
    ASSERT_EQ(fast.error().name, exact.error().name);
  }
  if (fastRead) {
    // Covers inputs that lack required fields: parseFromData refuses them in both modes, so only
    // the partial builders can show a difference.
    auto a = fastPartial.buildPartial();
    auto b = exactPartial.buildPartial();
    ASSERT_EQ(a.data(), b.data());
    ASSERT_TRUE(a == b);
  }
}

}  // namespace

TEST(Fuzz, FastAndExactReadsAgree) {
  const std::vector<std::string> pool = seeds();
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    const std::string input = mutate(pool[i % pool.size()], rng, pool);
    compareReads<PBLWConfiguration>(input);
    compareReads<PBLWReport>(input);
    compareReads<PBLWAppReportsCollection>(input);
    compareReads<PBLWPasscodePolicy>(input);
    // A failing ASSERT leaves only the helper it stands in, so the loop has to ask for failures
    // itself. It then stops and prints the input as hex for replay.
    if (HasFatalFailure()) {
      ADD_FAILURE() << "input: " << schematest::toHex(input);
      return;
    }
  }
}

TEST(Fuzz, RandomAndMutatedInputNeverCrashesOrPrints) {
  const std::vector<std::string> pool = seeds();
  std::mt19937 rng(20261214);
  schematest::StderrCapture err;
  for (int i = 0; i < 4000; ++i) {
    std::string input;
    // Every fifth input is raw random bytes, 0 to 48 long; the others are mutated seeds.
    if (i % 5 == 0) {
      input.resize(std::uniform_int_distribution<std::size_t>(0, 48)(rng));
      for (char& c : input) c = static_cast<char>(rng());
    } else {
      input = mutate(pool[i % pool.size()], rng, pool);
    }
    // The cycles of three and five have no common factor, so both raw and mutated inputs meet both
    // the empty and the full registry.
    const lwpb::ExtensionRegistry& registry = (i % 3 == 0) ? lwpb::ExtensionRegistry::emptyRegistry() : root();
    exercise<PBLWConfiguration>(input, registry);
    exercise<PBLWReport>(input, registry);
    exercise<PBLWAppReportsCollection>(input, registry);
    exercise<PBLWPasscodePolicy>(input, registry);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "input: " << schematest::toHex(input);
      return;
    }
  }
  EXPECT_EQ(err.finish(), "");
  // Guards the test itself: if nearly everything were refused at once, the round-trip checks would
  // hardly run.
  EXPECT_GT(readable, 2000);  // the mutations reach past the first bytes
}
