/*
 * Tests the buffers that hold secret bytes: their sizes, copies, growth, release and the calls
 * they refuse. Release is judged from the fixture's records, taken just before memory is freed, so
 * no test reads freed memory; for that, objects are dropped by leaving an inner block, by reset or
 * by growing before the records are read. Many calls go through the C++ methods and some through
 * runtime messages, as both roads must behave alike.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "keys/sensitive/LWSensitiveData.h"
#include "keys/sensitive/LWSensitiveDataMessages.h"
#include "keys/sensitive/LWSensitiveDataMemory.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/RootMessages.h"
#include "tests/keys/sensitive/SensitiveBufferFixture.h"

namespace {

namespace sensitive = lw::msg::LWSensitiveData;

// Counts up from the first value and wraps after 255. With the starts and lengths used here no
// byte is zero, so a zero found later comes from clearing and not from the content; pattern(3,
// 'a') is "abc".
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t first = 1) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// Up to one page the capacity is the next power of two, at least 32: 33 gives 64 and 1000 gives
// 1024. Beyond a page it is the next multiple of the page, so 5 pages and 3 bytes give 6 pages,
// where doubling would give 8.
TEST(SensitiveDataCapacity, RuleForRequestedSizes) {
  const std::size_t page = LWSystemPageSize();
  const struct {
    std::size_t requested, capacity;
  } cases[] = {
      {0, 32},
      {1, 32},
      {32, 32},
      {33, 64},
      {64, 64},
      {65, 128},
      {1000, 1024},
      {page - 1, page},
      {page, page},
      {page + 1, 2 * page},
      {2 * page, 2 * page},
      {5 * page + 3, 6 * page},
      {SIZE_MAX, SIZE_MAX},  // cannot be rounded up; asked for as it is (and refused by calloc)
  };
  for (const auto& c : cases) EXPECT_EQ(LWSensitiveDataCapacityForSize(c.requested), c.capacity) << c.requested;
}

using SensitiveData = SensitiveBufferTest;

TEST_F(SensitiveData, ImmutableBuffersHoldExactlyTheirBytes) {
  const auto key = pattern(32);
  auto data = LWSensitiveData::dataWithBytes(key.data(), key.size());
  ASSERT_TRUE(data);
  EXPECT_EQ(pf::objectGetClassName(data.get()), "LWSensitiveData");
  EXPECT_EQ(data->bufferSize(), 32u);
  EXPECT_EQ(data->view(), pf::ByteView(key));
  // A different address shows that the bytes were copied, so the key's own memory stays with the
  // caller.
  EXPECT_NE(data->data(), key.data());
  // Through the data class's messages as well.
  EXPECT_EQ(pf::msg::NSData::length(data), 32u);
  EXPECT_EQ(pf::msg::NSData::bytes(data), pf::ByteView(key));
  EXPECT_TRUE(pf::isKindOfClass(data.get(), pf::Data::runtimeClass()));
  auto plain = pf::make<pf::Data>(pf::Bytes(pf::ByteView(key)));
  // Compared from both sides, because the receiver's class decides which implementation of the
  // comparison runs.
  EXPECT_TRUE(pf::msg::NSData::isEqualToData(data, plain));
  EXPECT_TRUE(pf::msg::NSData::isEqualToData(plain, data));
}

// An immutable buffer without content holds a null pointer and no allocation, whichever way it is
// made. The inner block ends before the records are read, so a free of even a zero-sized buffer
// would show up.
TEST_F(SensitiveData, EmptyBuffersHaveNoMemoryAndFreeNothing) {
  {
    auto fromBytes = LWSensitiveData::dataWithBytes(nullptr, 0);
    auto empty = LWSensitiveData::makeEmpty();
    pf::Id viaInit = pf::msg::NSObject::init(pf::msg::NSObject::alloc(LWSensitiveData::runtimeClass()));
    // init answers a general object, so it is cast down; a wrong class turns into null and stops
    // at the assertion.
    for (const LWSensitiveData* d : {fromBytes.get(), empty.get(), dynamic_cast<LWSensitiveData*>(viaInit.get())}) {
      ASSERT_TRUE(d);
      EXPECT_EQ(d->data(), nullptr);
      EXPECT_EQ(d->size(), 0u);
      EXPECT_EQ(d->bufferSize(), 0u);
    }
  }
  EXPECT_TRUE(freed().empty());
}

// A requested length is rounded by the capacity rule, so length 33 gets 64 bytes. Asking for a
// capacity rounds the same way but leaves the length at 0.
TEST_F(SensitiveData, MutableLengthsAndCapacities) {
  const std::size_t page = LWSystemPageSize();
  const struct {
    std::size_t length, capacity;
  } cases[] = {{0, 32}, {5, 32}, {32, 32}, {33, 64}, {page, page}, {page + 1, 2 * page}};
  for (const auto& c : cases) {
    auto data = LWSensitiveMutableData::dataWithLength(c.length);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), c.length);
    EXPECT_EQ(data->capacity(), c.capacity) << c.length;
    // The whole capacity is checked and not just the length, since growing within the capacity
    // later exposes those bytes.
    EXPECT_TRUE(allZero(data->data(), data->capacity()));
    auto withCapacity = LWSensitiveMutableData::dataWithCapacity(c.length);
    EXPECT_EQ(withCapacity->size(), 0u);
    EXPECT_EQ(withCapacity->capacity(), c.capacity);
  }
  // An empty mutable buffer made by data or init has 32 bytes.
  auto empty = LWSensitiveMutableData::makeEmpty();
  EXPECT_EQ(pf::objectGetClassName(empty.get()), "LWSensitiveMutableData");
  EXPECT_EQ(empty->capacity(), 32u);
  EXPECT_EQ(empty->size(), 0u);
  // Bytes copied in are taken over with a capacity equal to their length.
  const auto five = pattern(5);
  auto copied = LWSensitiveMutableData::dataWithBytes(five.data(), five.size());
  EXPECT_EQ(copied->capacity(), 5u);
  EXPECT_EQ(copied->view(), pf::ByteView(five));
}

TEST_F(SensitiveData, ReleaseCleansesEveryAllocatedByteBeforeFreeing) {
  const auto key = pattern(32, 0x80);
  {
    auto immutable = LWSensitiveData::dataWithBytes(key.data(), key.size());
    auto mutableData = LWSensitiveMutableData::dataWithLength(5);
    // Fills all 32 bytes though the length is 5. Clearing by length alone would leave 27 bytes of
    // 0xAB and fail the check.
    std::memset(mutableData->mutableBytes(), 0xAB, mutableData->capacity());  // beyond the length too
  }
  auto seen = freed();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& f : seen) {
    // Both records say 32 for different reasons: the immutable buffer has exactly its 32 bytes,
    // the mutable one has length 5 rounded up.
    EXPECT_EQ(f.size, 32u);
    EXPECT_TRUE(f.allZero);
  }
}

// Memory taken over keeps its size of 48, with no rounding to 64, for both classes. The
// deallocator must receive the original address and size with the bytes already zero, and it alone
// frees the memory.
TEST_F(SensitiveData, CallersDeallocatorGetsTheCleansedBuffer) {
  for (bool isMutable : {false, true}) {
    // Both passes share one fixture, so records of the first would spoil the count of the second.
    clearFreed();
    void* memory = std::malloc(48);
    std::memset(memory, 0x5A, 48);
    {
      // The two factories answer different pointer types; the cast to the base gives the
      // conditional one common type.
      std::shared_ptr<LWSensitiveData> data =
          isMutable ? std::shared_ptr<LWSensitiveData>(
                          LWSensitiveMutableData::dataWithBytesNoCopy(memory, 48, recordingFree()))
                    : LWSensitiveData::dataWithBytesNoCopy(memory, 48, recordingFree());
      ASSERT_TRUE(data);
      EXPECT_EQ(data->data(), memory);
      EXPECT_EQ(data->bufferSize(), 48u);
    }
    auto seen = freed();
    ASSERT_EQ(seen.size(), 1u) << isMutable;
    EXPECT_EQ(seen[0].address, memory);
    EXPECT_EQ(seen[0].size, 48u);
    EXPECT_TRUE(seen[0].allZero);
  }
}

// Without a deallocator of its own, or with the flag set to true, the call hands the memory over
// for good, so it must come from malloc. No recording deallocator is passed here, so the single
// record can only come from LWFree's observer.
TEST_F(SensitiveData, NoCopyTakesOverMallocedMemory) {
  for (int variant = 0; variant < 3; ++variant) {
    clearFreed();
    auto* memory = static_cast<std::uint8_t*>(std::malloc(16));
    std::memset(memory, 7, 16);
    {
      std::shared_ptr<LWSensitiveData> data;
      if (variant == 0) data = LWSensitiveData::dataWithBytesNoCopy(memory, 16);
      if (variant == 1) data = LWSensitiveData::dataWithBytesNoCopy(memory, 16, true);
      if (variant == 2) {
        data = std::dynamic_pointer_cast<LWSensitiveData>(
            sensitive::dataWithBytesNoCopy(LWSensitiveData::runtimeClass(), memory, 16));
      }
      ASSERT_TRUE(data);
      EXPECT_EQ(data->data(), memory);
    }
    auto seen = freed();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].address, memory);
    EXPECT_TRUE(seen[0].allZero);
  }
}

// Growing past the capacity allocates a new buffer, copies the content and then cleanses and frees
// the old one. Length 40 does not fit in 32, so the capacity becomes 64: ten bytes of 0xEE, then
// 64 - 10 = 54 zeros.
TEST_F(SensitiveData, GrowingMovesTheContentAndCleansesTheOldBuffer) {
  auto data = LWSensitiveMutableData::dataWithLength(10);
  ASSERT_EQ(data->capacity(), 32u);
  std::memset(data->mutableBytes(), 0xEE, 10);
  const void* old = data->data();
  // Leaves only what the growth itself frees in the records.
  clearFreed();

  data->setLength(40);
  EXPECT_EQ(data->size(), 40u);
  EXPECT_EQ(data->capacity(), 64u);
  EXPECT_NE(data->data(), old);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(data->data()[i], 0xEE) << i;
  EXPECT_TRUE(allZero(data->data() + 10, 54));
  auto seen = freed();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].address, old);
  EXPECT_EQ(seen[0].size, 32u);
  EXPECT_TRUE(seen[0].allZero);

  // Growth of a buffer whose memory came from the caller ends in LWFree.
  void* memory = std::malloc(8);
  std::memset(memory, 0x11, 8);
  clearFreed();
  auto adopted = LWSensitiveMutableData::dataWithBytesNoCopy(memory, 8, recordingFree());
  // The adopted capacity is exactly 8, so one more byte forces a move into a buffer of 32. The
  // caller's deallocator gets the old 8 bytes at that moment, while the object lives on.
  pf::msg::NSMutableData::setLength(adopted, 9);
  EXPECT_EQ(adopted->capacity(), 32u);
  seen = freed();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].address, memory);
  EXPECT_EQ(seen[0].size, 8u);
  EXPECT_TRUE(seen[0].allZero);
}

// Bytes cut off by shrinking must not come back when the length grows again, neither in place nor
// through a move to a new buffer.
TEST_F(SensitiveData, GrowingAfterShrinkingShowsOnlyZeros) {
  auto data = LWSensitiveMutableData::dataWithLength(20);
  std::memset(data->mutableBytes(), 0x33, 20);
  data->setLength(4);
  EXPECT_EQ(data->capacity(), 32u);
  data->setLength(30);  // within the capacity
  // Positions 4 to 19 held 0x33 before the cut to 4, and 30 still fits in 32, so no fresh memory
  // hides a missed clearing. The range is 30 - 4 = 26 bytes.
  EXPECT_TRUE(allZero(data->data() + 4, 26));
  data->setLength(2);
  // Only two bytes may move along; positions past the length must arrive as zeros up to the full
  // capacity of the new buffer.
  data->setLength(100);  // into a new buffer
  EXPECT_EQ(data->data()[0], 0x33);
  EXPECT_TRUE(allZero(data->data() + 2, data->capacity() - 2));
}

// The source of an append may lie in the buffer being changed. The capacity starts at exactly 3,
// so doubling "abc" moves to a new buffer, and the old bytes must be copied before they are
// cleansed.
TEST_F(SensitiveData, AppendingIncludingItsOwnBytes) {
  const auto abc = pattern(3, 'a');
  auto data = LWSensitiveMutableData::dataWithBytes(abc.data(), abc.size());
  data->append(data->view());  // grows, and the source is the old buffer
  // Now 6 + 2 bytes fit in the capacity of 32, so source and target share one buffer. Offset 1,
  // length 2 of "abcabc" is "bc", giving "abcabcbc".
  data->append(data->view().subview(1, 2));
  pf::msg::NSMutableData::appendBytes(data, pf::ByteView(std::string_view("Z")));
  EXPECT_EQ(data->view().asStringView(), "abcabcbcZ");
}

TEST_F(SensitiveData, CopiesNeverAliasAMutableBuffer) {
  const auto key = pattern(16);
  auto immutable = LWSensitiveData::dataWithBytes(key.data(), key.size());
  // An immutable buffer cannot change, so its copy is the same object and no second set of the
  // bytes is made.
  EXPECT_EQ(immutable->copy().get(), immutable.get());

  auto mutableData = LWSensitiveMutableData::dataWithBytes(key.data(), key.size());
  auto copy = mutableData->copy();
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), mutableData.get());
  EXPECT_EQ(pf::objectGetClassName(copy.get()), "LWSensitiveData");
  // First a write in place, then growth from 16 to 64 bytes, which cleanses the old buffer. A copy
  // sharing that memory would show 0xFF or zeros.
  mutableData->mutableBytes()[0] = 0xFF;
  mutableData->setLength(64);
  EXPECT_EQ(copy->view(), pf::ByteView(key));

  for (const std::shared_ptr<LWSensitiveData>& source : {immutable, std::shared_ptr<LWSensitiveData>(copy)}) {
    auto mutableCopy = source->mutableCopy();
    ASSERT_TRUE(mutableCopy);
    EXPECT_NE(mutableCopy.get(), source.get());
    EXPECT_EQ(pf::objectGetClassName(mutableCopy.get()), "LWSensitiveMutableData");
    EXPECT_EQ(mutableCopy->view(), pf::ByteView(key));
  }
}

// A range may end exactly at the length, and an empty one may start there, so {2, 3} and {5, 0}
// pass on 5 bytes. {3, 3} ends at 6 and {6, 0} starts past the end, so both raise, even though the
// second asks for nothing.
TEST_F(SensitiveData, SubdataWithinAndBeyondTheContent) {
  const auto five = pattern(5);
  for (std::shared_ptr<LWSensitiveData> data :
       {LWSensitiveData::dataWithBytes(five.data(), 5),
        std::shared_ptr<LWSensitiveData>(LWSensitiveMutableData::dataWithBytes(five.data(), 5))}) {
    auto sub = data->subdataWithRange({2, 3});
    ASSERT_TRUE(sub);
    EXPECT_EQ(pf::objectGetClassName(sub.get()), "LWSensitiveData");
    EXPECT_EQ(sub->view(), pf::ByteView(five).subview(2, 3));
    EXPECT_EQ(data->subdataWithRange({5, 0})->size(), 0u);

    // In the last row 2 + SIZE_MAX wraps to 1, which a plain comparison of the sum with 5 would
    // let through. Its null reason means that only the exception's name is compared.
    const struct {
      LWRange range;
      const char* reason;
    } refused[] = {
        {{3, 3}, "*** -[LWSensitiveData subdataWithRange:] range {3, 3} exceeds data length 5"},
        {{6, 0}, "*** -[LWSensitiveData subdataWithRange:] range {6, 0} exceeds data length 5"},
        {{2, SIZE_MAX}, nullptr},  // the end wraps around
    };
    for (const auto& r : refused) {
      auto e = caught([&] { data->subdataWithRange(r.range); });
      EXPECT_EQ(e.name(), pf::NSRangeException);
      if (r.reason) {
        EXPECT_EQ(e.reason(), r.reason);
      }
    }
  }
}

// A buffer cleanses and frees its memory, so it must own it: a false flag or an empty deallocator
// raises, and the reason names the class that was called. A null pointer is refused when a length
// comes with it, whether the bytes would be copied or taken over.
TEST_F(SensitiveData, UnownedMemoryAndNullPointersAreRefused) {
  // Stack memory must never reach a free, so each call that passes it has to raise before taking
  // it over.
  std::uint8_t stackBytes[8] = {};
  const struct {
    const char* what;
    std::function<void()> call;
    const char* name;
    const char* reason;
  } cases[] = {
      {"freeWhenDone NO", [&] { LWSensitiveData::dataWithBytesNoCopy(stackBytes, 8, false); },
       pf::NSInternalInconsistencyException, "*** LWSensitiveData doesn't support unowned memory (freeWhenDone == NO)"},
      {"freeWhenDone NO, mutable",
       [&] {
         sensitive::dataWithBytesNoCopyFreeWhenDone(LWSensitiveMutableData::runtimeClass(), stackBytes, 8, false);
       },
       pf::NSInternalInconsistencyException,
       "*** LWSensitiveMutableData doesn't support unowned memory (freeWhenDone == NO)"},
      {"null deallocator", [&] { LWSensitiveData::dataWithBytesNoCopy(stackBytes, 8, LWDeallocator()); },
       pf::NSInternalInconsistencyException,
       "*** LWSensitiveData doesn't support unowned memory (deallocator == NULL)"},
      {"null deallocator, mutable",
       [&] { LWSensitiveMutableData::dataWithBytesNoCopy(stackBytes, 8, LWDeallocator()); },
       pf::NSInternalInconsistencyException,
       "*** LWSensitiveMutableData doesn't support unowned memory (deallocator == NULL)"},
      {"null pointer with a length, copied", [&] { LWSensitiveData::dataWithBytes(nullptr, 4); },
       pf::NSInvalidArgumentException, nullptr},
      {"null pointer with a length, taken over", [&] { LWSensitiveData::dataWithBytesNoCopy(nullptr, 4, LWFree()); },
       pf::NSInvalidArgumentException, nullptr},
      {"null pointer with a length, mutable",
       [&] { LWSensitiveMutableData::dataWithBytesNoCopy(nullptr, 4, LWFree()); }, pf::NSInvalidArgumentException,
       nullptr},
  };
  for (const auto& c : cases) {
    auto e = caught(c.call);
    EXPECT_EQ(e.name(), c.name) << c.what;
    if (c.reason) {
      EXPECT_EQ(e.reason(), c.reason) << c.what;
    }
  }
  // Nothing was freed: the memory was never taken over.
  EXPECT_TRUE(freed().empty());
}

// Null with length 0 is accepted, unlike null with a length. The mutable class then makes its own
// 32 bytes, so the given deallocator has nothing to free and is never called; the release goes
// through LWFree instead.
TEST_F(SensitiveData, MutableWithoutMemoryGetsItsOwnBuffer) {
  bool called = false;
  auto data = LWSensitiveMutableData::dataWithBytesNoCopy(nullptr, 0, [&](void*, std::size_t) { called = true; });
  ASSERT_TRUE(data);
  EXPECT_NE(data->data(), nullptr);
  EXPECT_EQ(data->capacity(), 32u);
  data.reset();
  EXPECT_FALSE(called);
  auto seen = freed();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].size, 32u);
}

// Growing has to get its new memory before it touches the old buffer or the length. Otherwise a
// failed allocation would lose the content or leave a length beyond the capacity.
TEST_F(SensitiveData, FailedAllocationRaisesAndLeavesTheBufferAsItWas) {
  auto data = LWSensitiveMutableData::dataWithLength(3);
  data->mutableBytes()[0] = 9;
  LWSensitiveDataTesting::setCalloc([](std::size_t, std::size_t) -> void* { return nullptr; });
  auto grow = caught([&] { data->setLength(40); });
  EXPECT_EQ(grow.name(), pf::NSMallocException);
  // The amount in the reason is what was asked of calloc: 40 rounded up to 64 for the mutable
  // buffer, but exactly 5 for the immutable one below.
  EXPECT_EQ(grow.reason(), "*** calloc(64, 1) failed");
  auto make = caught([] { LWSensitiveData::dataWithBytes("abcde", 5); });
  EXPECT_EQ(make.reason(), "*** calloc(5, 1) failed");
  LWSensitiveDataTesting::setCalloc(nullptr);
  EXPECT_EQ(data->size(), 3u);
  EXPECT_EQ(data->capacity(), 32u);
  EXPECT_EQ(data->data()[0], 9);
}

// Reading from or writing to files, and building from an ordinary data object, must raise as if
// the selector did not exist, for both classes and for instance and class messages alike.
TEST_F(SensitiveData, FileAndOrdinaryDataMethodsAreRefused) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("lw-sensitive-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "secret.bin").string();
  const auto key = pattern(32);
  auto plain = pf::make<pf::Data>(pf::Bytes(pf::ByteView(key)));

  for (pf::Class* cls : {LWSensitiveData::runtimeClass(), LWSensitiveMutableData::runtimeClass()}) {
    pf::Id data = sensitive::dataWithBytes(cls, key.data(), key.size());
    auto* buffer = dynamic_cast<LWSensitiveData*>(data.get());
    ASSERT_TRUE(buffer);
    // The init calls need an object that was allocated but not initialised; the write calls use
    // the filled buffer above.
    pf::Id fresh = pf::msg::NSObject::alloc(cls);
    pf::URL url = pf::URL::fileURL(file);
    namespace nsdata = pf::msg::NSData;
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"writeToFile:atomically:", [&] { buffer->writeToFile(file, true); }},
        {"writeToFile:options:error:", [&] { buffer->writeToFile(file, std::uint64_t{0}, nullptr); }},
        {"writeToURL:atomically:", [&] { nsdata::writeToURLAtomically(data, url, true); }},
        {"writeToURL:options:error:", [&] { nsdata::writeToURLOptions(data, url, 0, nullptr); }},
        {"initWithData:", [&] { sensitive::initWithData(fresh, plain); }},
        {"initWithContentsOfFile:", [&] { sensitive::initWithContentsOfFile(fresh, file); }},
        {"initWithContentsOfFile:options:error:",
         [&] { sensitive::initWithContentsOfFileOptions(fresh, file, 0, nullptr); }},
        {"initWithContentsOfURL:", [&] { sensitive::initWithContentsOfURL(fresh, url); }},
        {"initWithContentsOfURL:options:error:",
         [&] { sensitive::initWithContentsOfURLOptions(fresh, url, 0, nullptr); }},
        {"initWithContentsOfMappedFile:", [&] { sensitive::initWithContentsOfMappedFile(fresh, file); }},
        {"dataWithData:", [&] { sensitive::dataWithData(cls, plain); }},
        {"dataWithContentsOfFile:", [&] { nsdata::dataWithContentsOfFile(cls, file); }},
        {"dataWithContentsOfFile:options:error:",
         [&] { nsdata::dataWithContentsOfFileOptions(cls, file, 0, nullptr); }},
        {"dataWithContentsOfURL:", [&] { sensitive::dataWithContentsOfURL(cls, url); }},
        {"dataWithContentsOfURL:options:error:",
         [&] { sensitive::dataWithContentsOfURLOptions(cls, url, 0, nullptr); }},
        {"dataWithContentsOfMappedFile:", [&] { sensitive::dataWithContentsOfMappedFile(cls, file); }},
    };
    for (const auto& [selector, call] : calls) {
      auto e = caught(call);
      EXPECT_EQ(e.name(), pf::NSInvalidArgumentException) << pf::classGetName(cls) << " " << selector;
      // The closing bracket is part of the searched text, so the selector in the reason must end
      // exactly there and a longer one does not match. The receiver named before it is not
      // compared.
      EXPECT_NE(e.reason().find(selector + "]: unrecognized selector sent to"), std::string::npos) << e.reason();
    }
  }
  // The directory exists, so a write that got through would have left the file. Checked before the
  // directory is removed.
  EXPECT_FALSE(fs::exists(file));
  fs::remove_all(dir);
}

// A description may end up in a log, so it carries only the class name and the address, for both
// classes.
TEST_F(SensitiveData, DescriptionShowsNoBytes) {
  const std::string secret = "TOPSECRETKEYMATERIAL";
  auto data = LWSensitiveData::dataWithBytes(secret.data(), secret.size());
  auto mutableData = LWSensitiveMutableData::dataWithBytes(secret.data(), secret.size());
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(data.get()));
  EXPECT_EQ(pf::describe(data.get()), std::string("<LWSensitiveData: ") + address + ">");
  const std::string text = pf::describe(mutableData.get());
  EXPECT_EQ(text.rfind("<LWSensitiveMutableData: 0x", 0), 0u) << text;
  // Looks for the secret in both forms a dump could take: 54, 4F and 50 are the hex codes of the
  // letters T, O and P.
  EXPECT_EQ(text.find("544F50"), std::string::npos);
  EXPECT_EQ(text.find("TOP"), std::string::npos);
}

}  // namespace
