// LWSensitiveMutableData: the mutable sensitive buffer.

#include <cstdint>
#include <cstring>

#include "keys/sensitive/LWSensitiveData.h"
#include "keys/sensitive/LWSensitiveDataMessages.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace sensitive = lw::msg::LWSensitiveData;
namespace sensitiveMutable = lw::msg::LWSensitiveMutableData;

namespace {

// alloc + INIT on the mutable class.
template <class Sig, class... A>
std::shared_ptr<LWSensitiveMutableData> allocInit(const pf::Message<Sig>& init, const A&... args) {
  // Allocation goes through the alloc message rather than a direct constructor call, so buffers
  // made from C++ also pass through allocWithZone and its lifetime checks.
  pf::Id object = pf::msg::NSObject::alloc(LWSensitiveMutableData::runtimeClass());
  return pf::objectAs<LWSensitiveMutableData>(init(object, args...));
}

}  // namespace

struct LWSensitiveMutableDataMethods {
  // The mutable designated initializer: memory is taken over with a capacity
  // equal to its length; no memory gets a fresh 32-byte buffer with LWFree,
  // whatever deallocator came with it.
  static pf::Id initWithDeallocator(LWSensitiveMutableData* self, void* bytes, std::size_t length,
                                    const LWDeallocator& deallocator) {
    // Null is accepted only with length 0. The result is an empty buffer that already has room for
    // 32 bytes.
    if (!bytes) {
      if (length != 0) {
        throw pf::Exception(pf::NSInvalidArgumentException,
                            pf::format("*** %@ doesn't support a NULL buffer with a non-zero length (%lu)",
                                       pf::objectGetClassName(self), length));
      }
      const std::size_t capacity = LWSensitiveDataCapacityForSize(0);
      self->adopt(LWAllocateBuffer(capacity), 0, capacity, LWFree());
    } else {
      // Memory is taken over only with a way to release it, because growing replaces the buffer
      // and must free the old one.
      if (!deallocator) {
        throw pf::Exception(
            pf::NSInternalInconsistencyException,
            pf::format("*** %@ doesn't support unowned memory (deallocator == NULL)", pf::objectGetClassName(self)));
      }
      // Capacity equals length, so there is no spare room: after adopting 10 bytes, setLength(11)
      // already moves the content to a new 32-byte block.
      self->adopt(bytes, length, length, deallocator);
    }
    return pf::retain(self);
  }

  // Reserves room but leaves the length at 0. A request for 100 bytes allocates 128; with
  // 4096-byte pages, one for 5000 allocates 8192.
  static pf::Id initWithCapacity(LWSensitiveMutableData* self, std::size_t requested) {
    const std::size_t capacity = LWSensitiveDataCapacityForSize(requested);
    self->adopt(LWAllocateBuffer(capacity), 0, capacity, LWFree());
    return pf::retain(self);
  }

  static pf::Class* buildClass() {
    return pf::ClassBuilder("LWSensitiveMutableData", LWSensitiveData::runtimeClass())
        .native<LWSensitiveMutableData>()
        .method(sensitiveMutable::dataWithCapacity,
                [](pf::Class* cls, pf::Sel, const std::size_t& capacity) {
                  // Allocates from the receiving class, so a subclass gets instances of itself.
                  return sensitiveMutable::initWithCapacity(pf::msg::NSObject::alloc(cls), capacity);
                })
        .method(sensitiveMutable::dataWithLength,
                [](pf::Class* cls, pf::Sel, const std::size_t& length) {
                  return sensitiveMutable::initWithLength(pf::msg::NSObject::alloc(cls), length);
                })
        .method(sensitiveMutable::initWithCapacity,
                [](LWSensitiveMutableData* self, pf::Sel, const std::size_t& capacity) {
                  return initWithCapacity(self, capacity);
                })
        .method(sensitiveMutable::initWithLength,
                [](LWSensitiveMutableData* self, pf::Sel, const std::size_t& length) {
                  // The rounded capacity is at least the requested length, so the setLength that
                  // follows stays in place and only exposes zero bytes. It is sent to the object
                  // init returned, not to self.
                  pf::Id object = sensitiveMutable::initWithCapacity(self, length);
                  pf::msg::NSMutableData::setLength(object, length);
                  return object;
                })
        .method(sensitive::initWithBytesNoCopyDeallocator,
                [](LWSensitiveMutableData* self, pf::Sel, void* const& bytes, const std::size_t& length,
                   const LWDeallocator& deallocator) { return initWithDeallocator(self, bytes, length, deallocator); })
        .method(pf::msg::NSObject::copyWithZone,
                [](LWSensitiveMutableData* self, pf::Sel, void* const&) -> pf::Id {
                  // A copy must not change when the original does.
                  return LWSensitiveData::dataWithBytes(self->view());
                })
        .method(pf::msg::NSMutableData::mutableBytes,
                [](LWSensitiveMutableData* self, pf::Sel) { return self->mutableBytes(); })
        .method(pf::msg::NSMutableData::setLength,
                [](LWSensitiveMutableData* self, pf::Sel, const std::size_t& length) { self->setLength(length); })
        .method(pf::msg::NSMutableData::appendBytes,
                [](LWSensitiveMutableData* self, pf::Sel, const pf::ByteView& more) { self->append(more); })
        .build();
  }
};

pf::Class* LWSensitiveMutableData::runtimeClass() {
  // Built on the first call and kept for the life of the process; the language makes this
  // initialization thread-safe. Building it asks for the superclass first, so load order between
  // the two does not matter.
  static pf::Class* cls = LWSensitiveMutableDataMethods::buildClass();
  return cls;
}

std::shared_ptr<LWSensitiveMutableData> LWSensitiveMutableData::makeEmpty() {
  // The data method is not defined in buildClass, so the inherited one runs with this class as
  // receiver. The cast yields null if the object is of another type.
  return std::dynamic_pointer_cast<LWSensitiveMutableData>(sensitive::data(runtimeClass()));
}

std::shared_ptr<LWSensitiveMutableData> LWSensitiveMutableData::dataWithBytes(const void* bytes, std::size_t length) {
  return allocInit(sensitive::initWithBytes, bytes, length);
}

std::shared_ptr<LWSensitiveMutableData> LWSensitiveMutableData::dataWithBytesNoCopy(void* bytes, std::size_t length,
                                                                                    const LWDeallocator& deallocator) {
  return allocInit(sensitive::initWithBytesNoCopyDeallocator, bytes, length, deallocator);
}

std::shared_ptr<LWSensitiveMutableData> LWSensitiveMutableData::dataWithCapacity(std::size_t capacity) {
  return allocInit(sensitiveMutable::initWithCapacity, capacity);
}

std::shared_ptr<LWSensitiveMutableData> LWSensitiveMutableData::dataWithLength(std::size_t length) {
  return allocInit(sensitiveMutable::initWithLength, length);
}

// Within the capacity, only the length changes and pointers from mutableBytes stay valid; beyond
// it, the content moves to a new block and such pointers dangle. Going from 10 bytes to 4 and then
// to 8 zeroes bytes 4 to 7, so the old content does not reappear.
void LWSensitiveMutableData::setLength(std::size_t length) {
  if (length <= bufferSize_) {
    // Bytes that come back into the content were cut off earlier: zero them.
    if (length > length_) std::memset(bytes_ + length_, 0, length - length_);
    length_ = length;
    return;
  }
  const std::size_t capacity = LWSensitiveDataCapacityForSize(length);
  void* grown = LWAllocateBuffer(capacity);  // zero-filled; raises before anything changes
  // Has to precede adopt, which frees the block being copied from.
  if (length_ != 0) std::memcpy(grown, bytes_, length_);
  adopt(grown, length, capacity, LWFree());  // cleanses and frees the old buffer
}

void LWSensitiveMutableData::append(pf::ByteView more) {
  // Returning early also keeps a null data pointer of an empty view away from memmove.
  if (more.empty()) return;
  const std::size_t old = length_;
  // Compares by subtraction because the sum itself could wrap around and pass as a small length.
  if (more.size() > SIZE_MAX - old) {
    throw pf::Exception(pf::NSInvalidArgumentException,
                        pf::format("*** %@ cannot grow by %lu bytes", pf::objectGetClassName(this), more.size()));
  }
  // The bytes may be this buffer's own, which growing frees.
  const auto first = reinterpret_cast<std::uintptr_t>(bytes_);
  // Compared as integers, since the language does not define an order between pointers into
  // unrelated blocks.
  const auto source = reinterpret_cast<std::uintptr_t>(more.data());
  const bool own = bytes_ && source >= first && source < first + bufferSize_;
  // Remembered as an offset because the address may not survive setLength. Take 30 bytes in a
  // 32-byte buffer, appending its own 8 bytes from offset 4: setLength(38) moves to a 64-byte
  // block, and the source is then read at offset 4 of that block and written at offset 30.
  const std::size_t offset = own ? source - first : 0;
  setLength(old + more.size());
  std::memmove(bytes_ + old, own ? bytes_ + offset : more.data(), more.size());
}

// Found by name from the moment the library is loaded.
PF_REGISTER_CLASS("LWSensitiveMutableData", &LWSensitiveMutableData::runtimeClass);
