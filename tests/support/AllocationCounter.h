#pragma once

// Counts the bytes the process allocates while a call runs, through the
// allocation hooks of the address sanitizer (the sanitizer trees the suite
// runs in); unavailable elsewhere, where a test skips its measurement.
//
//   auto counted = lwtest::bytesAllocatedBy([&] { Plist::read(bytes); });
//   if (!counted) GTEST_SKIP() << lwtest::kNoAllocationCounter;
//   EXPECT_LT(*counted, 1u << 20);

#include <cstdint>
#include <functional>
#include <optional>

namespace lwtest {

inline constexpr const char* kNoAllocationCounter = "allocations are counted only in the sanitizer trees";

// The bytes allocated on any thread while CALL ran; nullopt where nothing
// counts them. Calls are not nested.
std::optional<std::uint64_t> bytesAllocatedBy(const std::function<void()>& call);

}  // namespace lwtest
