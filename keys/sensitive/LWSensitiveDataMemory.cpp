#include "keys/sensitive/LWSensitiveDataMemory.h"

#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

namespace {

constexpr std::size_t kSmallestCapacity = 32;

struct TestHooks {
  pf::Mutex mutex;
  std::shared_ptr<LWSensitiveDataTesting::FreeObserver> freeObserver PF_GUARDED_BY(mutex);
  std::atomic<bool> hasFreeObserver{false};
  std::atomic<LWSensitiveDataTesting::Calloc> calloc{nullptr};
};

TestHooks& hooks() {
  static TestHooks* h = new TestHooks();  // used by buffers released during exit
  return *h;
}

void observeFree(const void* bytes, std::size_t size) {
  TestHooks& h = hooks();
  if (!h.hasFreeObserver.load(std::memory_order_acquire)) return;
  std::shared_ptr<LWSensitiveDataTesting::FreeObserver> observer;
  {
    pf::MutexLock lock(h.mutex);
    observer = h.freeObserver;
  }
  if (observer) (*observer)(bytes, size);
}

}  // namespace

const LWDeallocator& LWFree() {
  static const LWDeallocator* free = new LWDeallocator([](void* bytes, std::size_t size) {
    observeFree(bytes, size);
    std::free(bytes);
  });
  return *free;
}

namespace {

// COUNT bytes from the test's allocator when one is installed, else from
// ALLOCATE; null for 0 and on failure.
template <class Allocate>
void* allocateBytes(std::size_t count, Allocate allocate) {
  if (count == 0) return nullptr;
  LWSensitiveDataTesting::Calloc injected = hooks().calloc.load(std::memory_order_acquire);
  return injected ? injected(count, 1) : allocate(count);
}

// Both allocations report as the calloc of `count` bytes of size 1 that the
// buffer asks for, whichever C call served it.
[[noreturn]] void raiseAllocationFailure(std::size_t count) {
  throw pf::Exception(pf::NSMallocException, pf::format("*** calloc(%tu, %zu) failed", count, std::size_t{1}));
}

}  // namespace

void* LWAllocateBuffer(std::size_t count) {
  void* bytes = allocateBytes(count, [](std::size_t n) { return std::calloc(n, 1); });
  if (!bytes && count != 0) raiseAllocationFailure(count);
  return bytes;
}

void* LWAllocateBufferForOverwrite(std::size_t count) {
  void* bytes = allocateBytes(count, [](std::size_t n) { return std::malloc(n); });
  if (!bytes && count != 0) raiseAllocationFailure(count);
  return bytes;
}

std::size_t LWSystemPageSize() {
  static const std::size_t pageSize = [] {
    long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
  }();
  return pageSize;
}

std::size_t LWSensitiveDataCapacityForSize(std::size_t n) {
  const std::size_t page = LWSystemPageSize();
  if (n <= kSmallestCapacity) return kSmallestCapacity;
  if (n <= page) return std::bit_ceil(n);
  const std::size_t remainder = n % page;
  if (remainder == 0) return n;
  // A size that cannot be rounded up is asked for as it is and fails in calloc.
  if (n > SIZE_MAX - (page - remainder)) return n;
  return n + (page - remainder);
}

void LWSensitiveDataTesting::setFreeObserver(FreeObserver observer) {
  TestHooks& h = hooks();
  pf::MutexLock lock(h.mutex);
  h.freeObserver = observer ? std::make_shared<FreeObserver>(std::move(observer)) : nullptr;
  h.hasFreeObserver.store(h.freeObserver != nullptr, std::memory_order_release);
}

void LWSensitiveDataTesting::setCalloc(Calloc calloc) { hooks().calloc.store(calloc, std::memory_order_release); }
