/*
 * Implements the immutable sensitive buffer, which owns its memory and wipes it before giving it
 * back. The C++ factories send runtime messages, and the initializers lead on to
 * initWithBytesNoCopy:length:deallocator:, which stores the memory through adopt(). As that last
 * step is a message too, a subclass that replaces it also receives what the inherited initializers
 * pass on. Adopted memory is wiped and freed in releaseBuffer(), reached from the destructor and
 * from adopt().
 */
#include "keys/LWSensitiveData.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

#include "keys/LWSensitiveDataDebug.h"
#include "keys/LWSensitiveDataRefusals.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/MessageSend.h"

namespace {

using InitBytes = pf::Id(const void*, std::size_t);
using InitNoCopy = pf::Id(void*, std::size_t);
using InitFreeWhenDone = pf::Id(void*, std::size_t, bool);
using InitDeallocator = pf::Id(void*, std::size_t, LWDeallocator);

// Selectors as functions: buffers may be made during other libraries' static
// initialization, before this file's own.
pf::Sel selAlloc() { static const pf::Sel s = pf::sel("alloc"); return s; }
pf::Sel selInitWithBytes() { static const pf::Sel s = pf::sel("initWithBytes:length:"); return s; }
pf::Sel selInitNoCopy() { static const pf::Sel s = pf::sel("initWithBytesNoCopy:length:"); return s; }
pf::Sel selInitFreeWhenDone() { static const pf::Sel s = pf::sel("initWithBytesNoCopy:length:freeWhenDone:"); return s; }
pf::Sel selInitDeallocator() { static const pf::Sel s = pf::sel("initWithBytesNoCopy:length:deallocator:"); return s; }

}  // namespace

// The runtime methods; a friend of both classes.
struct LWSensitiveDataMethods {
  // Asks the runtime for the receiver's class, so a refusal raised for a subclass carries the
  // subclass's name.
  static const std::string& className(const pf::Object* self) { return pf::objectGetClassName(self); }

  // Null with length 0 passes, because that is how an empty buffer is made.
  static void refuseNullWithLength(const pf::Object* self, const void* bytes, std::size_t length) {
    if (!bytes && length != 0) {
      throw pf::Exception(pf::NSInvalidArgumentException,
                          pf::format("*** %@ doesn't support a NULL buffer with a non-zero length (%lu)",
                                     className(self), length));
    }
  }

  // releaseBuffer() calls the deallocator without testing it, so an empty one has to be turned
  // away before any memory is adopted.
  static void refuseNullDeallocator(const pf::Object* self, const LWDeallocator& deallocator) {
    if (!deallocator) {
      throw pf::Exception(pf::NSInternalInconsistencyException,
                          pf::format("*** %@ doesn't support unowned memory (deallocator == NULL)", className(self)));
    }
  }

  // Designated initializer of the immutable class.
  static pf::Id initWithDeallocator(LWSensitiveData* self, void* bytes, std::size_t length,
                                    const LWDeallocator& deallocator) {
    // Both checks come before adopt(): when either throws, the receiver is unchanged and the
    // memory still belongs to the caller. The clean-up in initWithBytes relies on this.
    refuseNullDeallocator(self, deallocator);
    refuseNullWithLength(self, bytes, length);
    // The length is given as content length and as buffer size, since an immutable buffer has no
    // spare room.
    self->adopt(bytes, length, length, deallocator);
    return pf::retain(self);
  }

  // Copies BYTES into a fresh buffer of exactly LENGTH bytes (none for 0) and
  // hands it to the receiver's designated initializer with LWFree.
  static pf::Id initWithBytes(LWSensitiveData* self, const void* bytes, std::size_t length) {
    refuseNullWithLength(self, bytes, length);
    void* copy = LWAllocateBuffer(length);
    // BYTES may be null when the length is 0, and memcpy must not be given a null pointer even for
    // no bytes.
    if (length != 0) std::memcpy(copy, bytes, length);
    try {
      // Sent as a message and not called directly, so that a mutable receiver ends in its own
      // initializer. For length 0 that one gets null and makes a buffer with room to grow.
      return pf::send<InitDeallocator>(self, selInitDeallocator(), copy, length, LWFree());
    } catch (...) {
      // Until the initializer returns, the copy belongs to this method, so a throw must wipe and
      // free it here or the secret would stay behind in leaked memory.
      if (copy) {
        OPENSSL_cleanse(copy, length);
        LWFree()(copy, length);
      }
      throw;
    }
  }

  // Memory can only be handed over, not lent: the buffer has to be able to wipe and free it. With
  // freeWhenDone true the release is done by LWFree, so the bytes must come from an allocation
  // that LWFree can free.
  static pf::Id initWithFreeWhenDone(LWSensitiveData* self, void* bytes, std::size_t length, bool freeWhenDone) {
    if (!freeWhenDone) {
      throw pf::Exception(pf::NSInternalInconsistencyException,
                          pf::format("*** %@ doesn't support unowned memory (freeWhenDone == NO)", className(self)));
    }
    return pf::send<InitDeallocator>(self, selInitDeallocator(), bytes, length, LWFree());
  }

  static pf::Id subdataWithRange(const LWSensitiveData* self, LWRange range) {
    const std::size_t length = self->length_;
    // Compared by subtraction because location + length could wrap around. The first test keeps
    // the subtraction from going below zero. With 10 bytes, {8, 3} is refused since 3 > 10 - 8,
    // {8, 2} gives the last two bytes, and {10, 0} gives an empty buffer.
    if (range.location > length || range.length > length - range.location) {
      throw pf::Exception(pf::NSRangeException,
                          pf::format("*** %s range %@ exceeds data length %lu", "-[LWSensitiveData subdataWithRange:]",
                                     pf::format("{%lu, %lu}", range.location, range.length), length));
    }
    // The part is a copy with its own memory, so it outlives the original. It is an immutable
    // buffer even when the receiver is mutable.
    return LWSensitiveData::dataWithBytes(self->bytes_ + range.location, range.length);
  }

  // The class methods send alloc to the class they were called on, not to LWSensitiveData by name,
  // so "data" or "dataWithBytes:length:" sent to the mutable class makes a mutable object.
  static pf::Class* buildClass() {
    pf::ClassBuilder builder("LWSensitiveData", pf::Data::runtimeClass());
    builder.native<LWSensitiveData>()
        .classMethod("data",
                     [](pf::Class* cls, pf::Sel) {
                       return pf::send<InitBytes>(pf::send<pf::Id()>(cls, selAlloc()), selInitWithBytes(), nullptr,
                                                  std::size_t{0});
                     })
        .classMethod("dataWithBytes:length:",
                     [](pf::Class* cls, pf::Sel, const void* const& bytes, const std::size_t& length) {
                       return pf::send<InitBytes>(pf::send<pf::Id()>(cls, selAlloc()), selInitWithBytes(), bytes, length);
                     })
        .classMethod("dataWithBytesNoCopy:length:",
                     [](pf::Class* cls, pf::Sel, void* const& bytes, const std::size_t& length) {
                       return pf::send<InitNoCopy>(pf::send<pf::Id()>(cls, selAlloc()), selInitNoCopy(), bytes, length);
                     })
        .classMethod("dataWithBytesNoCopy:length:freeWhenDone:",
                     [](pf::Class* cls, pf::Sel, void* const& bytes, const std::size_t& length, const bool& free) {
                       return pf::send<InitFreeWhenDone>(pf::send<pf::Id()>(cls, selAlloc()), selInitFreeWhenDone(), bytes,
                                                         length, free);
                     })
        .instanceMethod("init",
                        [](LWSensitiveData* self, pf::Sel) {
                          return pf::send<InitBytes>(self, selInitWithBytes(), nullptr, std::size_t{0});
                        })
        .instanceMethod("initWithBytes:length:",
                        [](LWSensitiveData* self, pf::Sel, const void* const& bytes, const std::size_t& length) {
                          return initWithBytes(self, bytes, length);
                        })
        .instanceMethod("initWithBytesNoCopy:length:",
                        [](LWSensitiveData* self, pf::Sel, void* const& bytes, const std::size_t& length) {
                          // Leaving freeWhenDone out means true: the receiver takes the memory
                          // over.
                          return pf::send<InitFreeWhenDone>(self, selInitFreeWhenDone(), bytes, length, true);
                        })
        .instanceMethod("initWithBytesNoCopy:length:freeWhenDone:",
                        [](LWSensitiveData* self, pf::Sel, void* const& bytes, const std::size_t& length,
                           const bool& freeWhenDone) { return initWithFreeWhenDone(self, bytes, length, freeWhenDone); })
        .instanceMethod("initWithBytesNoCopy:length:deallocator:",
                        [](LWSensitiveData* self, pf::Sel, void* const& bytes, const std::size_t& length,
                           const LWDeallocator& deallocator) {
                          return initWithDeallocator(self, bytes, length, deallocator);
                        })
        .instanceMethod("copyWithZone:",
                        [](LWSensitiveData* self, pf::Sel, void* const&) -> pf::Id { return pf::retain(self); })
        .instanceMethod("mutableCopyWithZone:",
                        [](LWSensitiveData* self, pf::Sel, void* const&) -> pf::Id {
                          // The bytes are copied into separate memory, so edits to the result do
                          // not reach this buffer.
                          return LWSensitiveMutableData::dataWithBytes(self->view());
                        })
        .instanceMethod("subdataWithRange:",
                        [](LWSensitiveData* self, pf::Sel, const LWRange& range) { return subdataWithRange(self, range); })
        .instanceMethod("description", [](LWSensitiveData* self, pf::Sel cmd) {
          // The root class's "<Class: 0x...>": nothing about the bytes.
          return pf::sendSuper<std::string()>(pf::rootClass(), self, cmd);
        });
    LWSensitiveDataAddRefusals(builder);
    LWSensitiveDataDebug::addMethods(builder);
    return builder.build();
  }
};

// Serves the mutable class as well, whose memory is held in the same fields.
LWSensitiveData::~LWSensitiveData() { releaseBuffer(); }

pf::Class* LWSensitiveData::runtimeClass() {
  // Built on first use, so another library's static initializer can ask for the class before this
  // file's own statics have run.
  static pf::Class* cls = LWSensitiveDataMethods::buildClass();
  return cls;
}

// Takes ownership of BYTES. The old buffer is released first, so anything still needed from it
// must be copied out before the call, and BYTES must not point into it. The buffer size may be
// larger than the length, and it is the size that the wipe and the deallocator get.
void LWSensitiveData::adopt(void* bytes, std::size_t length, std::size_t bufferSize, LWDeallocator deallocator) {
  releaseBuffer();
  bytes_ = static_cast<std::uint8_t*>(bytes);
  length_ = length;
  bufferSize_ = bufferSize;
  deallocator_ = std::move(deallocator);
}

// Wipes the whole buffer and not just the content: with length 5 in a 32-byte buffer all 32 bytes
// are cleared, including any cut off by an earlier shrink. A null buffer skips the deallocator.
// The fields are reset afterwards, so a second call does nothing. The function is noexcept, so a
// deallocator that throws ends the process.
void LWSensitiveData::releaseBuffer() noexcept {
  if (bytes_) {
    // OPENSSL_cleanse is used because a plain memset just before the memory is freed may be
    // optimized away.
    OPENSSL_cleanse(bytes_, bufferSize_);
    deallocator_(bytes_, bufferSize_);
  }
  bytes_ = nullptr;
  length_ = 0;
  bufferSize_ = 0;
  deallocator_ = nullptr;
}

std::shared_ptr<LWSensitiveData> LWSensitiveData::makeEmpty() {
  return std::dynamic_pointer_cast<LWSensitiveData>(pf::send<pf::Id()>(runtimeClass(), "data"));
}

std::shared_ptr<LWSensitiveData> LWSensitiveData::dataWithBytes(const void* bytes, std::size_t length) {
  return std::dynamic_pointer_cast<LWSensitiveData>(
      pf::send<InitBytes>(pf::send<pf::Id()>(runtimeClass(), selAlloc()), selInitWithBytes(), bytes, length));
}

std::shared_ptr<LWSensitiveData> LWSensitiveData::dataWithBytesNoCopy(void* bytes, std::size_t length,
                                                                      bool freeWhenDone) {
  return std::dynamic_pointer_cast<LWSensitiveData>(pf::send<InitFreeWhenDone>(
      pf::send<pf::Id()>(runtimeClass(), selAlloc()), selInitFreeWhenDone(), bytes, length, freeWhenDone));
}

// The deallocator is called with the pointer and its size after the wipe, so it sees cleared
// bytes. If the initializer refuses the arguments, the exception reaches the caller, who still
// owns the memory.
std::shared_ptr<LWSensitiveData> LWSensitiveData::dataWithBytesNoCopy(void* bytes, std::size_t length,
                                                                      const LWDeallocator& deallocator) {
  return std::dynamic_pointer_cast<LWSensitiveData>(pf::send<InitDeallocator>(
      pf::send<pf::Id()>(runtimeClass(), selAlloc()), selInitDeallocator(), bytes, length, deallocator));
}

// Goes through the runtime so that the receiver's class decides: an immutable buffer answers
// itself, retained, and a mutable one a separate snapshot.
std::shared_ptr<LWSensitiveData> LWSensitiveData::copy() const {
  return std::dynamic_pointer_cast<LWSensitiveData>(
      pf::send<pf::Id()>(const_cast<LWSensitiveData*>(this), "copy"));
}

std::shared_ptr<LWSensitiveMutableData> LWSensitiveData::mutableCopy() const {
  return std::dynamic_pointer_cast<LWSensitiveMutableData>(
      pf::send<pf::Id()>(const_cast<LWSensitiveData*>(this), "mutableCopy"));
}

// The range is checked in the runtime method, so a range beyond the content raises
// NSRangeException here and does not return null.
std::shared_ptr<LWSensitiveData> LWSensitiveData::subdataWithRange(LWRange range) const {
  return std::dynamic_pointer_cast<LWSensitiveData>(
      pf::send<pf::Id(LWRange)>(const_cast<LWSensitiveData*>(this), "subdataWithRange:", range));
}

// Found by name from the moment the library is loaded.
PF_REGISTER_CLASS("LWSensitiveData", &LWSensitiveData::runtimeClass);
