#pragma once

// Counts the bytes the process allocates while a call runs: through the
// allocation hooks of the address sanitizer in its trees, through the
// program's own malloc family in front of the C library's in trees without a
// sanitizer (release). Unavailable under the thread sanitizer, where a test
// skips its measurement.
//
//   auto counted = lwtest::bytesAllocatedBy([&] { Plist::read(bytes); });
//   if (!counted) GTEST_SKIP() << lwtest::kNoAllocationCounter;
//   EXPECT_LT(*counted, 1u << 20);

#include <cstdint>
#include <functional>
#include <optional>

namespace lwtest {

inline constexpr const char* kNoAllocationCounter = "allocations are not counted under this sanitizer";

// The bytes allocated on any thread while CALL ran; nullopt where nothing
// counts them. Calls are not nested.
std::optional<std::uint64_t> bytesAllocatedBy(const std::function<void()>& call);

}  // namespace lwtest
