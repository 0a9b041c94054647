#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LW_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LW_SANITIZED_ALLOCATOR 1
#endif

namespace lwtest {
namespace {

std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocated{0};

void count(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocated.fetch_add(size, std::memory_order_relaxed);
}

}  // namespace
}  // namespace lwtest

#ifdef LW_SANITIZED_ALLOCATOR

// The sanitizer's runtime calls these on every allocation and free; weak, so
// that a tree whose sanitizer lacks them links and finds them missing.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*)) __attribute__((weak));

namespace lwtest {
namespace {

void onAllocation(const volatile void*, std::size_t size) { count(size); }
void onFree(const volatile void*) {}

bool counterInstalled() {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks && __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree) != 0;
  return installed;
}

}  // namespace
}  // namespace lwtest

#else

// Without a sanitizer the program's own malloc family stands in front of the
// C library's (which glibc allows a program to do), so that every allocation
// (operator new, libplist, the C library's own) is counted.
extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t n, std::size_t size) noexcept;
void* __libc_realloc(void* p, std::size_t size) noexcept;
void __libc_free(void* p) noexcept;

void* malloc(std::size_t size) noexcept {
  lwtest::count(size);
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) noexcept {
  lwtest::count(n * size);
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) noexcept {
  lwtest::count(size);
  return __libc_realloc(p, size);
}
void free(void* p) noexcept { __libc_free(p); }
}

namespace lwtest {
namespace {
bool counterInstalled() { return true; }
}  // namespace
}  // namespace lwtest

#endif

namespace lwtest {

std::optional<std::uint64_t> bytesAllocatedBy(const std::function<void()>& call) {
  if (!counterInstalled()) {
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
