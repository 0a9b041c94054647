/*
 * Implements a byte buffer that owns its memory and wipes it before giving it back, and registers
 * it as a runtime class. The C++ factories send runtime messages, whose handlers pass down a chain
 * of initializers to one designated initializer. That one checks the arguments and then installs
 * pointer, length, buffer size and deallocator together. The four fields change as a set:
 * releasing clears them all, and installing a buffer releases the previous one first. Copying
 * initializers allocate before they enter the chain, while the no-copy ones hand over the caller's
 * pointer as it is.
 */
#include "keys/sensitive/LWSensitiveData.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

#include "keys/sensitive/LWSensitiveDataDebug.h"
#include "keys/sensitive/LWSensitiveDataMessages.h"
#include "keys/sensitive/detail/LWSensitiveDataRefusals.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace sensitive = lw::msg::LWSensitiveData;

// The runtime methods; a friend of both classes.
struct LWSensitiveDataMethods {
  static const std::string& className(const pf::Object* self) { return pf::objectGetClassName(self); }

  // A null pointer with length 0 passes, which is how the empty object is made: it then holds no
  // buffer at all. Null with length 5 raises before anything is copied or installed.
  static void refuseNullWithLength(const pf::Object* self, const void* bytes, std::size_t length) {
    if (!bytes && length != 0) {
      throw pf::Exception(
          pf::NSInvalidArgumentException,
          pf::format("*** %@ doesn't support a NULL buffer with a non-zero length (%lu)", className(self), length));
    }
  }

  static void refuseNullDeallocator(const pf::Object* self, const LWDeallocator& deallocator) {
    if (!deallocator) {
      throw pf::Exception(pf::NSInternalInconsistencyException,
                          pf::format("*** %@ doesn't support unowned memory (deallocator == NULL)", className(self)));
    }
  }

  // Designated initializer of the immutable class.
  static pf::Id initWithDeallocator(LWSensitiveData* self, void* bytes, std::size_t length,
                                    const LWDeallocator& deallocator) {
    // Both checks run before adopt, so when either raises, the receiver is unchanged and the
    // memory still belongs to the caller. initWithBytes relies on this to free its own copy.
    refuseNullDeallocator(self, deallocator);
    refuseNullWithLength(self, bytes, length);
    // Length and buffer size are the same here because an immutable buffer has no spare room; the
    // wipe on release covers bufferSize_ bytes.
    self->adopt(bytes, length, length, deallocator);
    return pf::retain(self);
  }

  // Copies BYTES into a fresh buffer of exactly LENGTH bytes (none for 0) and
  // hands it to the receiver's designated initializer with LWFree.
  static pf::Id initWithBytes(LWSensitiveData* self, const void* bytes, std::size_t length) {
    // Checked before allocating, so that memcpy never reads from a null source.
    refuseNullWithLength(self, bytes, length);
    void* copy = LWAllocateBuffer(length);
    if (length != 0) std::memcpy(copy, bytes, length);
    try {
      // Sent as a message rather than called directly, so a subclass that overrides the designated
      // initializer receives the copy.
      return sensitive::initWithBytesNoCopyDeallocator(self, copy, length, LWFree());
    } catch (...) {
      // The copy was never installed when the initializer raised, so nothing else will release it.
      // It already holds the secret and is wiped before it is freed; the exception then goes on to
      // the caller.
      if (copy) {
        OPENSSL_cleanse(copy, length);
        LWFree()(copy, length);
      }
      throw;
    }
  }

  // NO is refused before the pointer is taken, leaving the memory with the caller. With YES the
  // buffer is released through LWFree, so it must come from the matching allocator.
  static pf::Id initWithFreeWhenDone(LWSensitiveData* self, void* bytes, std::size_t length, bool freeWhenDone) {
    if (!freeWhenDone) {
      throw pf::Exception(pf::NSInternalInconsistencyException,
                          pf::format("*** %@ doesn't support unowned memory (freeWhenDone == NO)", className(self)));
    }
    return sensitive::initWithBytesNoCopyDeallocator(self, bytes, length, LWFree());
  }

  static pf::Id subdataWithRange(const LWSensitiveData* self, LWRange range) {
    const std::size_t length = self->length_;
    // The second test subtracts instead of adding location and length, since that sum could wrap
    // round; the first test keeps the subtraction from going below zero. With 10 bytes, {4, 6}
    // passes, {4, 7} raises because 7 > 6, and {10, 0} gives an empty result.
    if (range.location > length || range.length > length - range.location) {
      throw pf::Exception(pf::NSRangeException,
                          pf::format("*** %s range %@ exceeds data length %lu", "-[LWSensitiveData subdataWithRange:]",
                                     pf::format("{%lu, %lu}", range.location, range.length), length));
    }
    // The result is a separate copy of the immutable class, even for a mutable receiver, and it
    // outlives the receiver's buffer.
    return LWSensitiveData::dataWithBytes(self->bytes_ + range.location, range.length);
  }

  // The class-level constructors allocate from the class that got the message, so a subclass gets
  // instances of itself. copyWithZone may return the receiver because an immutable buffer's bytes
  // do not change.
  static pf::Class* buildClass() {
    pf::ClassBuilder builder("LWSensitiveData", pf::Data::runtimeClass());
    builder.native<LWSensitiveData>()
        .method(
            sensitive::data,
            [](pf::Class* cls, pf::Sel) { return sensitive::initWithBytes(pf::msg::NSObject::alloc(cls), nullptr, 0); })
        .method(sensitive::dataWithBytes,
                [](pf::Class* cls, pf::Sel, const void* const& bytes, const std::size_t& length) {
                  return sensitive::initWithBytes(pf::msg::NSObject::alloc(cls), bytes, length);
                })
        .method(sensitive::dataWithBytesNoCopy,
                [](pf::Class* cls, pf::Sel, void* const& bytes, const std::size_t& length) {
                  return sensitive::initWithBytesNoCopy(pf::msg::NSObject::alloc(cls), bytes, length);
                })
        .method(sensitive::dataWithBytesNoCopyFreeWhenDone,
                [](pf::Class* cls, pf::Sel, void* const& bytes, const std::size_t& length, const bool& free) {
                  return sensitive::initWithBytesNoCopyFreeWhenDone(pf::msg::NSObject::alloc(cls), bytes, length, free);
                })
        .method(pf::msg::NSObject::init,
                [](LWSensitiveData* self, pf::Sel) { return sensitive::initWithBytes(self, nullptr, 0); })
        .method(sensitive::initWithBytes, [](LWSensitiveData* self, pf::Sel, const void* const& bytes,
                                             const std::size_t& length) { return initWithBytes(self, bytes, length); })
        .method(sensitive::initWithBytesNoCopy,
                [](LWSensitiveData* self, pf::Sel, void* const& bytes, const std::size_t& length) {
                  return sensitive::initWithBytesNoCopyFreeWhenDone(self, bytes, length, true);
                })
        .method(sensitive::initWithBytesNoCopyFreeWhenDone,
                [](LWSensitiveData* self, pf::Sel, void* const& bytes, const std::size_t& length,
                   const bool& freeWhenDone) { return initWithFreeWhenDone(self, bytes, length, freeWhenDone); })
        .method(sensitive::initWithBytesNoCopyDeallocator,
                [](LWSensitiveData* self, pf::Sel, void* const& bytes, const std::size_t& length,
                   const LWDeallocator& deallocator) { return initWithDeallocator(self, bytes, length, deallocator); })
        .method(pf::msg::NSObject::copyWithZone,
                [](LWSensitiveData* self, pf::Sel, void* const&) -> pf::Id { return pf::retain(self); })
        .method(pf::msg::NSObject::mutableCopyWithZone,
                [](LWSensitiveData* self, pf::Sel, void* const&) -> pf::Id {
                  // The bytes are copied into a new buffer, so changes to the mutable copy cannot
                  // reach this object.
                  return LWSensitiveMutableData::dataWithBytes(self->view());
                })
        .method(sensitive::subdataWithRange,
                [](LWSensitiveData* self, pf::Sel, const LWRange& range) { return subdataWithRange(self, range); })
        .method(pf::msg::NSObject::description, [](LWSensitiveData* self, pf::Sel) {
          // The root class's "<Class: 0x...>": nothing about the bytes.
          return pf::msg::NSObject::description.sendSuper(pf::rootClass(), self);
        });
    LWSensitiveDataAddRefusals(builder);
    LWSensitiveDataDebug::addMethods(builder);
    return builder.build();
  }
};

// The body runs before the members are destroyed, so deallocator_ can still be called here.
LWSensitiveData::~LWSensitiveData() { releaseBuffer(); }

pf::Class* LWSensitiveData::runtimeClass() {
  // Built on the first call and kept for the life of the process; later calls return the same
  // class.
  static pf::Class* cls = LWSensitiveDataMethods::buildClass();
  return cls;
}

void LWSensitiveData::adopt(void* bytes, std::size_t length, std::size_t bufferSize, LWDeallocator deallocator) {
  // The old buffer goes first, so BYTES must not point into it. The deallocator parameter is the
  // function's own copy and survives the reset of deallocator_.
  releaseBuffer();
  bytes_ = static_cast<std::uint8_t*>(bytes);
  length_ = length;
  bufferSize_ = bufferSize;
  deallocator_ = std::move(deallocator);
}

void LWSensitiveData::releaseBuffer() noexcept {
  if (bytes_) {
    // Wipes bufferSize_ bytes, not length_: with 5 bytes of content in a 32-byte buffer, all 32
    // are cleared, including remains of earlier content. This must come before the deallocator,
    // after which the memory is no longer ours.
    OPENSSL_cleanse(bytes_, bufferSize_);
    deallocator_(bytes_, bufferSize_);
  }
  // Clearing the fields makes a second release harmless. Dropping the deallocator also lets go of
  // whatever it captured.
  bytes_ = nullptr;
  length_ = 0;
  bufferSize_ = 0;
  deallocator_ = nullptr;
}

std::shared_ptr<LWSensitiveData> LWSensitiveData::makeEmpty() {
  // The runtime hands back a general object; the cast gives null if it is not an LWSensitiveData.
  return std::dynamic_pointer_cast<LWSensitiveData>(sensitive::data(runtimeClass()));
}

std::shared_ptr<LWSensitiveData> LWSensitiveData::dataWithBytes(const void* bytes, std::size_t length) {
  return std::dynamic_pointer_cast<LWSensitiveData>(
      sensitive::initWithBytes(pf::msg::NSObject::alloc(runtimeClass()), bytes, length));
}

std::shared_ptr<LWSensitiveData> LWSensitiveData::dataWithBytesNoCopy(void* bytes, std::size_t length,
                                                                      bool freeWhenDone) {
  return std::dynamic_pointer_cast<LWSensitiveData>(sensitive::initWithBytesNoCopyFreeWhenDone(
      pf::msg::NSObject::alloc(runtimeClass()), bytes, length, freeWhenDone));
}

std::shared_ptr<LWSensitiveData> LWSensitiveData::dataWithBytesNoCopy(void* bytes, std::size_t length,
                                                                      const LWDeallocator& deallocator) {
  // If the initializer raises, ownership has not passed and the caller must still release BYTES.
  return std::dynamic_pointer_cast<LWSensitiveData>(
      sensitive::initWithBytesNoCopyDeallocator(pf::msg::NSObject::alloc(runtimeClass()), bytes, length, deallocator));
}

std::shared_ptr<LWSensitiveData> LWSensitiveData::copy() const {
  return std::dynamic_pointer_cast<LWSensitiveData>(pf::msg::NSObject::copy(this));
}

std::shared_ptr<LWSensitiveMutableData> LWSensitiveData::mutableCopy() const {
  return std::dynamic_pointer_cast<LWSensitiveMutableData>(pf::msg::NSObject::mutableCopy(this));
}

std::shared_ptr<LWSensitiveData> LWSensitiveData::subdataWithRange(LWRange range) const {
  return std::dynamic_pointer_cast<LWSensitiveData>(sensitive::subdataWithRange(this, range));
}

// Found by name from the moment the library is loaded.
PF_REGISTER_CLASS("LWSensitiveData", &LWSensitiveData::runtimeClass);
