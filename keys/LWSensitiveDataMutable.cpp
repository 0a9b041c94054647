// LWSensitiveMutableData: the mutable sensitive buffer.

#include <cstdint>
#include <cstring>

#include "keys/LWSensitiveData.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/MessageSend.h"

namespace {

using InitBytes = pf::Id(const void*, std::size_t);
using InitSize = pf::Id(std::size_t);
using InitDeallocator = pf::Id(void*, std::size_t, LWDeallocator);

pf::Sel selAlloc() { static const pf::Sel s = pf::sel("alloc"); return s; }
pf::Sel selInitWithBytes() { static const pf::Sel s = pf::sel("initWithBytes:length:"); return s; }
pf::Sel selInitDeallocator() { static const pf::Sel s = pf::sel("initWithBytesNoCopy:length:deallocator:"); return s; }
pf::Sel selInitWithCapacity() { static const pf::Sel s = pf::sel("initWithCapacity:"); return s; }
pf::Sel selInitWithLength() { static const pf::Sel s = pf::sel("initWithLength:"); return s; }
pf::Sel selSetLength() { static const pf::Sel s = pf::sel("setLength:"); return s; }

// Sig has to spell the parameter types of the initializer behind the selector, as each caller
// pairs the two by hand.
template <class Sig, class... A>
std::shared_ptr<LWSensitiveMutableData> allocInit(pf::Sel init, const A&... args) {
  // The new object is held here while the initializer runs, because the initializer works on a
  // plain pointer and retains it only at its end.
  pf::Id object = pf::send<pf::Id()>(LWSensitiveMutableData::runtimeClass(), selAlloc());
  return pf::objectAs<LWSensitiveMutableData>(pf::send<Sig>(object, init, args...));
}

}  // namespace

struct LWSensitiveMutableDataMethods {
  // The mutable designated initializer: memory is taken over with a capacity
  // equal to its length; no memory gets a fresh 32-byte buffer with LWFree,
  // whatever deallocator came with it.
  static pf::Id initWithDeallocator(LWSensitiveMutableData* self, void* bytes, std::size_t length,
                                    const LWDeallocator& deallocator) {
    // Null with length 0 also arrives from the inherited initWithBytes:length:, and through it
    // from "data" and "init", so an empty mutable buffer starts with memory that can be written
    // to.
    if (!bytes) {
      if (length != 0) {
        throw pf::Exception(pf::NSInvalidArgumentException,
                            pf::format("*** %@ doesn't support a NULL buffer with a non-zero length (%lu)",
                                       pf::objectGetClassName(self), length));
      }
      const std::size_t capacity = LWSensitiveDataCapacityForSize(0);
      self->adopt(LWAllocateBuffer(capacity), 0, capacity, LWFree());
    } else {
      // A missing deallocator matters only for memory that is taken over. With null bytes it is
      // ignored, where the immutable class refuses it in both cases.
      if (!deallocator) {
        throw pf::Exception(pf::NSInternalInconsistencyException,
                            pf::format("*** %@ doesn't support unowned memory (deallocator == NULL)",
                                       pf::objectGetClassName(self)));
      }
      // There is no spare room after this, so the first growth moves the content to a new buffer
      // and gives this memory back to the deallocator it came with.
      self->adopt(bytes, length, length, deallocator);
    }
    return pf::retain(self);
  }

  // The requested size only reserves room: the content length stays 0 until setLength or append
  // raises it.
  static pf::Id initWithCapacity(LWSensitiveMutableData* self, std::size_t requested) {
    const std::size_t capacity = LWSensitiveDataCapacityForSize(requested);
    self->adopt(LWAllocateBuffer(capacity), 0, capacity, LWFree());
    return pf::retain(self);
  }

  // Of the inherited initializers only the one with a deallocator is replaced; the others reach it
  // by message. The setters are plain forwards, so messages and C++ calls share one
  // implementation.
  static pf::Class* buildClass() {
    return pf::ClassBuilder("LWSensitiveMutableData", LWSensitiveData::runtimeClass())
        .native<LWSensitiveMutableData>()
        .classMethod("dataWithCapacity:",
                     [](pf::Class* cls, pf::Sel, const std::size_t& capacity) {
                       return pf::send<InitSize>(pf::send<pf::Id()>(cls, selAlloc()), selInitWithCapacity(), capacity);
                     })
        .classMethod("dataWithLength:",
                     [](pf::Class* cls, pf::Sel, const std::size_t& length) {
                       return pf::send<InitSize>(pf::send<pf::Id()>(cls, selAlloc()), selInitWithLength(), length);
                     })
        .instanceMethod("initWithCapacity:",
                        [](LWSensitiveMutableData* self, pf::Sel, const std::size_t& capacity) {
                          return initWithCapacity(self, capacity);
                        })
        .instanceMethod("initWithLength:",
                        [](LWSensitiveMutableData* self, pf::Sel, const std::size_t& length) {
                          // The room is reserved with length 0 first, then setLength: raises the
                          // length, which makes the new content all zeros.
                          pf::Id object = pf::send<InitSize>(self, selInitWithCapacity(), length);
                          pf::send<void(std::size_t)>(object, selSetLength(), length);
                          return object;
                        })
        .instanceMethod("initWithBytesNoCopy:length:deallocator:",
                        [](LWSensitiveMutableData* self, pf::Sel, void* const& bytes, const std::size_t& length,
                           const LWDeallocator& deallocator) {
                          return initWithDeallocator(self, bytes, length, deallocator);
                        })
        .instanceMethod("copyWithZone:",
                        [](LWSensitiveMutableData* self, pf::Sel, void* const&) -> pf::Id {
                          // A copy must not change when the original does.
                          return LWSensitiveData::dataWithBytes(self->view());
                        })
        .instanceMethod("mutableBytes", [](LWSensitiveMutableData* self, pf::Sel) { return self->mutableBytes(); })
        .instanceMethod("setLength:",
                        [](LWSensitiveMutableData* self, pf::Sel, const std::size_t& length) { self->setLength(length); })
        .instanceMethod("appendBytes:",
                        [](LWSensitiveMutableData* self, pf::Sel, const pf::ByteView& more) { self->append(more); })
        .build();
  }
};

// Building this class asks for the parent's runtimeClass(), so the parent is built first whichever
// of the two is wanted first.
pf::Class* LWSensitiveMutableData::runtimeClass() {
  static pf::Class* cls = LWSensitiveMutableDataMethods::buildClass();
  return cls;
}

// "data" is inherited, but its alloc goes to this class, so the result is mutable and has its
// starting capacity.
std::shared_ptr<LWSensitiveMutableData> LWSensitiveMutableData::makeEmpty() {
  return std::dynamic_pointer_cast<LWSensitiveMutableData>(pf::send<pf::Id()>(runtimeClass(), "data"));
}

// The inherited initializer copies the bytes into a buffer of exactly that length and sends it on
// to this class's own: 5 bytes give length 5 and capacity 5, so the next append reallocates.
std::shared_ptr<LWSensitiveMutableData> LWSensitiveMutableData::dataWithBytes(const void* bytes, std::size_t length) {
  return allocInit<InitBytes>(selInitWithBytes(), bytes, length);
}

std::shared_ptr<LWSensitiveMutableData> LWSensitiveMutableData::dataWithBytesNoCopy(void* bytes, std::size_t length,
                                                                                    const LWDeallocator& deallocator) {
  return allocInit<InitDeallocator>(selInitDeallocator(), bytes, length, deallocator);
}

std::shared_ptr<LWSensitiveMutableData> LWSensitiveMutableData::dataWithCapacity(std::size_t capacity) {
  return allocInit<InitSize>(selInitWithCapacity(), capacity);
}

std::shared_ptr<LWSensitiveMutableData> LWSensitiveMutableData::dataWithLength(std::size_t length) {
  return allocInit<InitSize>(selInitWithLength(), length);
}

// Changes the content length and moves the memory only when the capacity is too small. After such
// a move, pointers taken earlier from bytes_ are no longer valid.
void LWSensitiveMutableData::setLength(std::size_t length) {
  // Shrinking leaves the cut-off bytes in memory until the buffer is released. With capacity 32,
  // going from 10 to 4 only lowers the length; going back to 10 clears bytes 4 to 9, so the old
  // values do not reappear.
  if (length <= bufferSize_) {
    // Bytes that come back into the content were cut off earlier: zero them.
    if (length > length_) std::memset(bytes_ + length_, 0, length - length_);
    length_ = length;
    return;
  }
  // The capacity must be at least the new length, because adopt() takes both as given.
  const std::size_t capacity = LWSensitiveDataCapacityForSize(length);
  void* grown = LWAllocateBuffer(capacity);  // zero-filled; raises before anything changes
  // Must come before adopt(), which wipes and frees the buffer being read here. The rest of the
  // new content keeps the zeros it was allocated with.
  if (length_ != 0) std::memcpy(grown, bytes_, length_);
  adopt(grown, length, capacity, LWFree());  // cleanses and frees the old buffer
}

// Adds bytes at the end, including bytes that lie in this same buffer. The source position is
// therefore worked out before setLength(), which may replace the memory.
void LWSensitiveMutableData::append(pf::ByteView more) {
  if (more.empty()) return;
  const std::size_t old = length_;
  // Tested by subtraction because the sum itself could wrap: a wrapped length would look like a
  // small one to setLength(), and the move below would write outside the buffer.
  if (more.size() > SIZE_MAX - old) {
    throw pf::Exception(pf::NSInvalidArgumentException,
                        pf::format("*** %@ cannot grow by %lu bytes", pf::objectGetClassName(this), more.size()));
  }
  // The bytes may be this buffer's own, which growing frees.
  const auto first = reinterpret_cast<std::uintptr_t>(bytes_);
  // Compared as integers, since ordering pointers into unrelated memory has no defined result. The
  // range tested is the whole capacity, not just the content.
  const auto source = reinterpret_cast<std::uintptr_t>(more.data());
  const bool own = bytes_ && source >= first && source < first + bufferSize_;
  // An offset stays valid when the buffer moves, a pointer does not. With "abcd" at capacity 4,
  // appending its own "cd" gives offset 2; setLength(6) moves the content, and "cd" is read from
  // offset 2 of the new buffer, for "abcdcd".
  const std::size_t offset = own ? source - first : 0;
  setLength(old + more.size());
  // bytes_ is read afresh here, as setLength() may have changed it; bytes from elsewhere are still
  // taken from where the caller has them.
  std::memmove(bytes_ + old, own ? bytes_ + offset : more.data(), more.size());
}

// Found by name from the moment the library is loaded.
PF_REGISTER_CLASS("LWSensitiveMutableData", &LWSensitiveMutableData::runtimeClass);
