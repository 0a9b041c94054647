#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cstddef>

// The address sanitizer's runtime calls these on every allocation and free;
// weak, so that a tree without it links and finds them missing.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*)) __attribute__((weak));

namespace lwtest {
namespace {

std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocated{0};

void onAllocation(const volatile void*, std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocated.fetch_add(size, std::memory_order_relaxed);
}
void onFree(const volatile void*) {}

bool hooksInstalled() {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks && __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree) != 0;
  return installed;
}

}  // namespace

std::optional<std::uint64_t> bytesAllocatedBy(const std::function<void()>& call) {
  if (!hooksInstalled()) {
    call();
    return std::nullopt;
  }
  allocated = 0;
  counting = true;
  call();
  counting = false;
  return allocated.load();
}

}  // namespace lwtest
