#pragma once

// Watches the memory of sensitive buffers as it goes back to the allocator.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "keys/sensitive/LWSensitiveData.h"
#include "keys/sensitive/LWSensitiveDataMemory.h"
#include "platform/foundation/Exception.h"

// One buffer as LWFree or a test deallocator saw it just before freeing.
struct FreedBuffer {
  const void* address;
  std::size_t size;
  bool allZero;
};

inline bool allZero(const void* bytes, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  return std::all_of(p, p + size, [](std::uint8_t b) { return b == 0; });
}

class SensitiveBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LWSensitiveDataTesting::setFreeObserver([this](const void* bytes, std::size_t size) { record(bytes, size); });
  }
  void TearDown() override {
    LWSensitiveDataTesting::setFreeObserver(nullptr);
    LWSensitiveDataTesting::setCalloc(nullptr);
  }

  void record(const void* bytes, std::size_t size) {
    std::lock_guard lock(mutex_);
    freed_.push_back({bytes, size, allZero(bytes, size)});
  }
  std::vector<FreedBuffer> freed() {
    std::lock_guard lock(mutex_);
    return freed_;
  }
  void clearFreed() {
    std::lock_guard lock(mutex_);
    freed_.clear();
  }

  // A deallocator that records like LWFree's observer and frees with free().
  LWDeallocator recordingFree() {
    return [this](void* bytes, std::size_t size) {
      record(bytes, size);
      std::free(bytes);
    };
  }

 private:
  std::mutex mutex_;
  std::vector<FreedBuffer> freed_;
};

// Runs F and answers the platform exception it raised (name empty when none).
template <class F>
pf::Exception caught(F&& f) {
  try {
    f();
  } catch (const pf::Exception& e) {
    return e;
  }
  return pf::Exception("", "");
}
