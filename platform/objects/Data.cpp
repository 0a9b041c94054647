/*
 * Answers the messages of the immutable and mutable data classes and does the file reading and
 * writing behind them. A read passes the sandbox check, fills one buffer and moves it into a new
 * object. The write messages, whether given a path or a URL, end in writeBytesToFile, the URL ones
 * after a test that the URL names a file. File failures come back as nil or false, and the error
 * is filled in only when the caller gave a place for it.
 */
#include "platform/objects/Data.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <span>
#include <functional>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "platform/files/FileErrors.h"
#include "platform/files/FileMarks.h"
#include "platform/files/FileOps.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/objects/Coder.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {
namespace {

// A null result has two meanings, told apart by VALID: with true no protection was asked for, with
// false the protection bits match no known class. Bits outside the mask, such as the atomic flag,
// play no part.
const char* protectionForOptions(std::uint64_t options, bool& valid) {
  valid = true;
  switch (options & NSDataWritingFileProtectionMask) {
    case 0: return nullptr;
    case NSDataWritingFileProtectionNone: return kFileProtectionNone;
    case NSDataWritingFileProtectionComplete: return kFileProtectionComplete;
    case NSDataWritingFileProtectionCompleteUnlessOpen: return kFileProtectionCompleteUnlessOpen;
    case NSDataWritingFileProtectionCompleteUntilFirstUserAuthentication:
      return kFileProtectionCompleteUntilFirstUserAuthentication;
    default: valid = false; return nullptr;
  }
}

// The whole file, in a buffer of the file's size made at once: a large file
// is not read into buffers that double as they fill, each one a copy of the
// one before (a file of 100 MB then costs its size, not two or three times).
// The file calls go through the app's sandboxed door, as files::readFile's.
Result<Bytes> readWholeFile(const std::string& path) {
  // The path that comes out of the check is the one opened below, not the caller's string.
  auto checked = sandboxedPath(path, SandboxAccess::Read);
  if (!checked) return checked.error();
  Env& env = Env::current();
  auto fd = env.open(*checked, O_RDONLY);
  if (!fd) return fd.error();
  // Reading sits in a lambda so that its early returns, failures included, still reach the one
  // close below.
  Result<Bytes> read = [&]() -> Result<Bytes> {
    auto info = env.statDescriptor(*fd);
    if (!info) return info.error();
    // Covers the first buffer as well as the later growth: a file too large for memory becomes an
    // ordinary ENOMEM failure instead of an exception.
    try {
      Bytes out(static_cast<std::size_t>(info->size));
      std::uint64_t offset = 0;
      // One read may deliver less than asked, so each goes on from the offset reached: 10 bytes
      // may arrive as 6 and then 4.
      while (offset < out.size()) {
        auto n = env.readAt(*fd, std::span<std::uint8_t>(out.data() + offset, out.size() - offset), offset);
        if (!n) return n.error();
        if (*n == 0) break;  // the file shrank since
        offset += *n;
      }
      // Drops the part of the buffer that was never filled: if 100 bytes were announced and the
      // file ended at 70, 70 remain.
      out.resize(static_cast<std::size_t>(offset));
      // What the file grew by since, read a piece at a time (a full buffer
      // is not grown just to see the end).
      std::vector<std::uint8_t> piece(65536);
      // Runs until a read returns 0, so an unchanged file costs one extra read. A file whose
      // reported size is 0 skips the loop above and is read entirely here.
      for (;;) {
        auto n = env.readAt(*fd, piece, offset);
        if (!n) return n.error();
        if (*n == 0) break;
        out.append(ByteView(piece.data(), *n));
        offset += *n;
      }
      return out;
    } catch (const std::bad_alloc&) {
      return Failure::io(ENOMEM, "read");
    }
  }();
  // The descriptor is closed in either case. An error from reading wins over one from closing; a
  // failed close after a good read discards the bytes and is reported.
  if (Status closed = env.close(*fd); !closed && read) return closed.error();
  return read;
}

// Without an error place the caller learns of a failure only by the nil result. The false given to
// fileError marks a read; writeBytesToFile passes true.
Id readFile(const std::string& path, ErrorOut error) {
  auto content = readWholeFile(path);
  if (!content) {
    if (error) *error = fileError(content.error(), path, false);
    return nullptr;
  }
  return make<Data>(std::move(*content));
}

// The body of the initializers: a copy of BYTES in SELF's class.
Id initWithBytes(Data* self, ByteView bytes) {
  if (auto* mutableSelf = objectAs<MutableData>(self)) {
    // It must be taken before setLength(0), which would empty the source when the view is of the
    // receiver itself.
    Bytes copy(bytes);  // the bytes may be the receiver's own
    mutableSelf->setLength(0);
    mutableSelf->append(copy);
    return retain(self);
  }
  // typeid compares the exact C++ type: a receiver of another native type derived from Data gets
  // nil, while a runtime subclass that still uses Data itself passes and keeps its class in the
  // new object.
  if (typeid(*self) != typeid(Data)) return nullptr;
  return makeOf<Data>(classOf(self), Bytes(bytes));
}

}  // namespace

Data::~Data() = default;

// The common end of the write messages: turns the option bits into the file layer's settings and
// any failure into false plus an error.
bool Data::writeBytesToFile(ByteView bytes, const std::string& path, std::uint64_t options, ErrorOut error) {
  files::WriteOptions write;
  write.atomic = options & NSDataWritingAtomic;
  write.withoutOverwriting = options & NSDataWritingWithoutOverwriting;
  bool valid = true;
  if (const char* protection = protectionForOptions(options, valid)) write.protectionClass = protection;
  // An unknown protection option never reaches the file layer; it becomes a failed status and is
  // reported the same way as a failed write.
  Status written = valid ? files::writeFile(path, bytes, write)
                         : Status(Failure::make(StatusCode::IllegalArgument, "protection option"));
  if (!written) {
    if (error) *error = fileError(written.error(), path, true);
    return false;
  }
  return true;
}

// This and the two members below send the message instead of calling the static writers, so an
// overriding or exchanged method is the one that runs.
bool Data::writeToFile(const std::string& path, std::uint64_t options, ErrorOut error) {
  return msg::NSData::writeToFileOptions(this, path, options, error);
}

bool Data::writeToFile(const std::string& path, bool atomically) {
  return msg::NSData::writeToFileAtomically(this, path, atomically);
}

bool Data::writeToURL(const URL& url, std::uint64_t options, ErrorOut error) {
  return msg::NSData::writeToURLOptions(this, url, options, error);
}

// Answers true for a file URL and leaves the error alone; for any other it answers false and puts
// the URL's text into the error's info.
bool Data::checkFileURL(const URL& url, ErrorOut error) {
  if (url.isFileURL()) return true;
  if (error) {
    PlistDictionary info;
    info.set(NSURLErrorFailingURLStringErrorKey, url.absoluteString());
    *error = Error(NSCocoaErrorDomain, 518, std::move(info));
  }
  return false;
}

bool Data::writeBytesToURL(ByteView bytes, const URL& url, std::uint64_t options, ErrorOut error) {
  // The order matters: the path is used only once the URL is known to name a file, and whichever
  // step fails has already filled in the error.
  return checkFileURL(url, error) && writeBytesToFile(bytes, url.path(), options, error);
}

Class* Data::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSData")
          .native<Data>()
          .protocol(secureCodingProtocol())
          .method(msg::NSSecureCoding::supportsSecureCoding, [](Class*, Sel) { return true; })
          // A plain data object the archiver writes inline; other kinds keep their bytes under "NS.data".
          .method(msg::NSCoding::encodeWithCoder,
                  [](Data* self, Sel, const Id& coder) {
                    // Wraps a copy of the bytes in a plain data object, so that the nested
                    // encoding takes the inline form and does not come back to this handler.
                    msg::NSCoder::encodeObjectForKey(coder, make<Data>(Bytes(self->bytes())), "NS.data");
                  })
          .method(msg::NSCoding::initWithCoder,
                  [](Data* self, Sel, const Id& coder) -> Id {
                    auto bytes =
                        objectAs<Data>(msg::NSCoder::decodeObjectOfClassForKey(coder, Data::runtimeClass(), "NS.data"));
                    // Without a data object under the key there is nothing to build from, and the
                    // receiver is not changed.
                    if (!bytes) return nullptr;
                    if (auto* mutableSelf = objectAs<MutableData>(self)) {
                      mutableSelf->setLength(0);
                      mutableSelf->append(bytes->bytes());
                      return retain(self);
                    }
                    // Subclasses that keep their bytes elsewhere are not made from an archive.
                    if (classOf(self) != Data::runtimeClass()) return nullptr;
                    // The decoded object takes the receiver's place, which saves another copy of
                    // the bytes; the caller must use the answer.
                    return bytes;
                  })
          .method(msg::NSData::initWithBytesLength,
                  [](Data* self, Sel, const void* bytes, std::size_t length) -> Id {
                    // A null pointer is accepted only with length 0, which makes an empty object.
                    if (!bytes && length) return nullptr;
                    return initWithBytes(self, ByteView(static_cast<const std::uint8_t*>(bytes), length));
                  })
          .method(msg::NSData::initWithData,
                  [](Data* self, Sel, const Id& other) -> Id {
                    // An argument that is not a data object counts as empty bytes.
                    auto* data = objectAs<Data>(other.get());
                    return initWithBytes(self, data ? data->bytes() : ByteView());
                  })
          .method(msg::NSData::length, [](Data* self, Sel) -> std::size_t { return self->length(); })
          .method(msg::NSData::bytes, [](Data* self, Sel) -> ByteView { return self->bytes(); })
          .method(msg::NSData::isEqualToData,
                  [](Data* self, Sel, const Id& other) -> bool {
                    // The cast gives null for nil and for other kinds of object, which are then
                    // unequal. Mutable and immutable data compare by their bytes alone.
                    auto* data = dynamic_cast<Data*>(other.get());
                    return data && data->bytes() == self->bytes();
                  })
          .method(msg::NSObject::isEqual,
                  [](Data* self, Sel, const Id& other) { return msg::NSData::isEqualToData(self, other); })
          .method(msg::NSObject::hash,
                  [](Data* self, Sel) -> UInteger {
                    // The OS hashes a prefix of the bytes; the length and first 80 bytes do here.
                    ByteView bytes = self->bytes();
                    // Limited to the real size, so short data is not read past its end. Two
                    // 200-byte values that differ only after byte 80 get the same hash and are
                    // told apart by isEqual; equal bytes always hash alike.
                    std::string_view head(reinterpret_cast<const char*>(bytes.data()),
                                          std::min<std::size_t>(bytes.size(), 80));
                    return std::hash<std::string_view>{}(head) ^ bytes.size();
                  })
          .method(msg::NSData::writeToFileAtomically,
                  [](Data* self, Sel, const std::string& path, bool atomically) -> bool {
                    // The flag becomes the matching option bit, and the reason for a failure is
                    // dropped, since this message has no error to hand out.
                    return writeBytesToFile(self->bytes(), path,
                                            atomically ? std::uint64_t{NSDataWritingAtomic} : std::uint64_t{0},
                                            nullptr);
                  })
          .method(msg::NSData::writeToFileOptions,
                  [](Data* self, Sel, const std::string& path, std::uint64_t options, ErrorOut error) -> bool {
                    return writeBytesToFile(self->bytes(), path, options, error);
                  })
          .method(msg::NSData::writeToURLAtomically,
                  [](Data* self, Sel, const URL& url, bool atomically) -> bool {
                    return writeBytesToURL(self->bytes(), url,
                                           atomically ? std::uint64_t{NSDataWritingAtomic} : std::uint64_t{0}, nullptr);
                  })
          .method(msg::NSData::writeToURLOptions,
                  [](Data* self, Sel, const URL& url, std::uint64_t options, ErrorOut error) -> bool {
                    return writeBytesToURL(self->bytes(), url, options, error);
                  })
          .method(msg::NSData::dataWithContentsOfFile,
                  [](Class*, Sel, const std::string& path) -> Id { return readFile(path, nullptr); })
          .method(msg::NSData::dataWithContentsOfFileOptions,
                  [](Class*, Sel, const std::string& path, std::uint64_t, ErrorOut error) -> Id {
                    return readFile(path, error);
                  })
          .build();
  return cls;
}

// Adds only the changing messages; comparing, hashing, coding and writing are inherited and work
// on the current bytes, so the hash changes when the content does.
Class* MutableData::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSMutableData", Data::runtimeClass())
          .native<MutableData>()
          .method(msg::NSMutableData::setLength, [](MutableData* self, Sel, std::size_t n) { self->setLength(n); })
          .method(msg::NSMutableData::appendBytes, [](MutableData* self, Sel, ByteView more) { self->append(more); })
          .method(msg::NSMutableData::appendData,
                  [](MutableData* self, Sel, const Id& other) {
                    // Anything that is not a data object is ignored.
                    if (auto* data = dynamic_cast<Data*>(other.get())) {
                      // Appending may move the buffer that a view of the same object points into.
                      // With the copy, "abc" appended to itself gives "abcabc".
                      Bytes copy(data->bytes());  // the other may be this very object
                      self->append(copy);
                    }
                  })
          .method(msg::NSMutableData::mutableBytes,
                  [](MutableData* self, Sel) -> std::uint8_t* { return self->mutableBytes(); })
          .build();
  return cls;
}

}  // namespace pf

namespace pf {
// The functions are handed over, not their results, and either may run first: the mutable one asks
// for its superclass itself.
PF_REGISTER_CLASS("NSData", &Data::runtimeClass);
PF_REGISTER_CLASS("NSMutableData", &MutableData::runtimeClass);
}  // namespace pf
