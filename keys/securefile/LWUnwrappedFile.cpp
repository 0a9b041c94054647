/*
 * Reads a wrapped document, has its keystore unwrapped and opens the secure file it carries
 * through a temporary copy. readWrappedFile loads the document whole, splits it into views,
 * obtains the keystore from LWWrappedAppKey and passes the carried bytes on to unpack. unpack
 * writes them into a new folder and opens a read handle that remembers the path, and closing that
 * handle deletes the file and then the folder. Until a handle has opened, unpack clears the folder
 * itself. Failures come back as nil with a numeric code in the read-handle domain.
 */
#include "keys/securefile/LWUnwrappedFile.h"

#include <fcntl.h>

#include <cstring>

#include "base/LWLog.h"
#include "keys/securefile/LWSecureFile.h"
#include "keys/securefile/LWSecureFileBlocks.h"
#include "keys/securefile/LWWrappedAppKey.h"
#include "keys/securefile/detail/LWSecureFileOpen.h"
#include "platform/app/AppProcess.h"
#include "platform/app/ProcessInfo.h"
#include "platform/host/Env.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/text/Unicode.h"

namespace wh = lw::msg::LWWrappedFileReadHandle;
using pf::Id;

namespace {

// Answers nil so that a caller can set the error and leave in one return statement; a null error
// pointer is accepted.
pf::Id fail(pf::ErrorOut error, int code) {
  if (error) *error = pf::Error(kLWWrappedFileReadHandleErrorDomain, code);
  return nullptr;
}

// A cursor over outside bytes: every read is bounded by what is left.
struct Reader {
  pf::ByteView bytes;
  std::size_t at = 0;
  std::size_t left() const { return bytes.size() - at; }
  // The full 64-bit length is compared before the cast and before the cursor moves, so a huge
  // length cannot wrap the position. A refused read leaves the cursor in place, which keeps at no
  // larger than the size and left() from underflowing.
  std::optional<pf::ByteView> take(std::uint64_t n) {
    if (n > left()) return std::nullopt;
    pf::ByteView out(bytes.data() + at, static_cast<std::size_t>(n));
    at += static_cast<std::size_t>(n);
    return out;
  }
  std::optional<std::uint64_t> u64() {
    auto b = take(8);
    if (!b) return std::nullopt;
    std::uint64_t value = 0;
    // Starts at the last byte and shifts down to the first, so the bytes 05 01 followed by six
    // zeros give 0x105, or 261.
    for (int i = 7; i >= 0; --i) value = (value << 8) | (*b)[static_cast<std::size_t>(i)];
    return value;
  }
  std::optional<std::uint8_t> u8() {
    auto b = take(1);
    return b ? std::optional<std::uint8_t>((*b)[0]) : std::nullopt;
  }
};

// The file goes first because the folder is expected to be empty by then. Neither failure stops
// the close: the first is logged, the second dropped.
void removeUnpacked(const std::string& path) {
  auto& env = pf::Env::current();
  const pf::Status removed = env.remove(path);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Deleting temp file (%@).",
                      removed.ok() ? std::string("(null)") : removed.description());
  (void)env.remove(std::filesystem::path(path).parent_path());
}

pf::Class* buildUnwrappedFileClass() {
  using T = LWWrappedFileReadHandle;
  return pf::ClassBuilder("LWWrappedFileReadHandle", LWFileHandle::runtimeClass())
      .native<T>()
      .method(wh::openAtPathKeystore,
              [](pf::Class* cls, pf::Sel, const std::string& path, const Id& keystore) -> Id {
                const int fd = LWFileOpenWithKeystore(path.c_str(), keystore, O_RDONLY);
                if (fd < 0) return nullptr;
                // Allocates from the class the message was sent to, so a subclass gets an instance
                // of its own kind.
                Id object = pf::msg::NSObject::alloc(cls);
                auto* handle = pf::objectAs<T>(object.get());
                handle->fd = fd;
                handle->setPath(path);
                return object;
              })
      .method(wh::fileHandleForReadingAtPathWithKeystore,
              [](pf::Class* cls, pf::Sel, const std::string& path, const Id& keystore) -> Id {
                if (!pf::Env::current().exists(path)) return nullptr;
                Id handle = wh::openAtPathKeystore(cls, path, keystore);
                // Setting tempFilePath hands the file to the handle: closeFile will delete it and
                // its parent folder, so this message is only for unpacked copies. When the open
                // failed there is no handle to record it, and cleanup stays with the caller.
                if (auto* typed = pf::objectAs<T>(handle.get())) typed->tempFilePath = path;
                return handle;
              })
      .method(wh::displayFileName, [](T* self, pf::Sel) { return self->displayFileName; })
      .method(wh::tempFilePath, [](T* self, pf::Sel) { return self->tempFilePath; })
      .method(pf::msg::NSFileHandle::closeFile,
              [](T* self, pf::Sel) {
                // The superclass closes the descriptor before the path is removed. A handle from
                // openAtPath:keystore: has an empty tempFilePath, so its file stays on disk.
                pf::msg::NSFileHandle::closeFile.sendSuper(LWFileHandle::runtimeClass(), self);
                if (!self->tempFilePath.empty()) removeUnpacked(self->tempFilePath);
                LWLog::lwLogAtLevel(LWLogLevelDebug, "Closing file.");
              })
      .build();
}

}  // namespace

pf::Class* LWWrappedFileReadHandle::runtimeClass() {
  static pf::Class* cls = buildUnwrappedFileClass();
  return cls;
}

PF_REGISTER_CLASS("LWWrappedFileReadHandle", &LWWrappedFileReadHandle::runtimeClass);

namespace {

// The name the host app may show for a document: the last path component of
// what the sender wrote, without NUL; empty (no name) when nothing is left or
// the bytes are not UTF-8, and for "." and "..", which name no file of their
// own.
std::string displayNameOf(pf::ByteView raw) {
  std::string name(raw.asStringView());
  // The decomposed form serves only as a test for valid text and is thrown away; the name keeps
  // the composition the sender used.
  if (!pf::decomposedStringWithCanonicalMapping(name)) return {};
  // NULs must go before the slashes are trimmed: in "a.pdf/" followed by a NUL, the last character
  // would not be a slash, and the cut below would then leave nothing.
  std::erase(name, '\0');
  while (!name.empty() && name.back() == '/') name.pop_back();
  // For "a/b/c.pdf" the last slash is at 3, so four characters are erased and "c.pdf" remains;
  // without a slash nothing is erased.
  name.erase(0, name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  return name == "." || name == ".." ? std::string() : name;
}

}  // namespace

// Walks the fields in order and stops at the first fault. The shortest document that reads whole
// has 30 bytes: 4 magic, two flags and three 8-byte numbers, with keystore, name and file all
// empty.
LWWrappedDocumentParts LWReadWrappedDocumentParts(pf::ByteView document) {
  LWWrappedDocumentParts parts;
  Reader in{document};
  auto magic = in.take(4);
  if (!magic || std::memcmp(magic->data(), "QVFE", 4) != 0) return parts.error = 4, parts;
  // A missing byte reads as no value, which also differs from 0, so a document cut off here gets
  // the same code as a wrong flag.
  if (in.u8() != std::optional<std::uint8_t>(0)) return parts.error = 2, parts;
  auto keystoreLength = in.u64();
  auto wrapped = keystoreLength ? in.take(*keystoreLength) : std::nullopt;
  if (!wrapped) return parts.error = 1, parts;
  // Stored before the second flag is checked, because readWrappedFile still tries the keystore
  // when the code is 3.
  parts.wrappedKeystore = *wrapped;
  if (in.u8() != std::optional<std::uint8_t>(0)) return parts.error = 3, parts;
  auto nameLength = in.u64();
  auto name = nameLength ? in.take(*nameLength) : std::nullopt;
  auto size = in.u64();
  if (!name || !size) return parts.error = 3, parts;
  parts.displayName = *name;
  parts.size = *size;
  // Asking for exactly what is left cannot fail, so the result is dereferenced unchecked; at the
  // end of the document it is an empty view.
  parts.file = *in.take(in.left());
  return parts;
}

namespace uf = lw::msg::LWUnwrappedFile;

namespace {

// Every byte of the document open at FD.
std::optional<pf::Bytes> readOpenDocument(pf::Env& env, int fd) {
  pf::Bytes out;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    // The bytes gathered so far give the next offset, so short reads are fine. With full reads,
    // 150,000 bytes arrive as 65,536, 65,536 and 18,928, and then a read of 0 ends the loop.
    auto got = env.readAt(fd, chunk, out.size());
    if (!got.ok()) return std::nullopt;
    if (*got == 0) return out;
    out.append(pf::ByteView(chunk, *got));
  }
}

// Unpacks through CLS, the class the message was sent to.
Id readWrappedFile(pf::Class* cls, const std::string& given, uf::Group groupId, pf::ErrorOut error) {
  auto& env = pf::Env::current();
  // Out of the app's reach, or a link at a name in a group's container: no
  // such file for it.
  std::string path = given;
  bool created = false;
  const int fd = lwsf::openConfinedFile(path, O_RDONLY, 0, created);
  if (fd < 0) return fail(error, 0);
  auto document = readOpenDocument(env, fd);
  (void)env.close(fd);
  if (!document) return fail(error, 0);
  // The parts are views into document, which therefore has to outlive them.
  const LWWrappedDocumentParts parts = LWReadWrappedDocumentParts(document->view());
  // Code 3 is held back here until the keystore has been tried, so a document with both a bad
  // keystore and a bad second flag reports 1.
  if (parts.error == 4 || parts.error == 2 || parts.error == 1) return fail(error, parts.error);
  // No error pointer is passed on, since the key class uses its own domain; whatever it refuses
  // becomes code 1 here.
  Id keystore = lw::msg::LWWrappedAppKey::retriveCryptoKeysForLWFileEncryptionFromDataWithSharedGroupID(
      LWWrappedAppKey::runtimeClass(), pf::make<pf::Data>(pf::Bytes(parts.wrappedKeystore)), groupId, nullptr);
  if (!keystore) return fail(error, 1);
  if (parts.error != -1) return fail(error, parts.error);
  // The stated size is only logged and is never compared with the number of carried bytes.
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Reading file of size %lld", static_cast<long long>(parts.size));
  // A document without a name to show reads all the same, and an empty
  // carried file is an empty secure file.
  return uf::createSecureFileHandleForData(cls, pf::make<pf::Data>(pf::Bytes(parts.file)), LWSFBBaseName(path),
                                           displayNameOf(parts.displayName), keystore, error);
}

Id unpack(const Id& data, const std::string& fileName, const std::string& displayFileName, const Id& keystore,
          pf::ErrorOut error) {
  auto& env = pf::Env::current();
  const auto* file = pf::objectAs<pf::Data>(data.get());
  // Nil or an object that is not data counts as no bytes and still produces a file, an empty one.
  const pf::ByteView bytes = file ? file->bytes() : pf::ByteView();
  const std::string unique = pf::msg::NSProcessInfo::globallyUniqueString(pf::ProcessInfo::processInfo());
  const std::filesystem::path folder = pf::temporaryDirectory() / ("LWWrappedFile-" + unique);
  const std::string path = (folder / fileName).string();
  pf::Status written = env.makeDirectory(folder, 0700);
  // Runs only once the folder exists, and written keeps the status of whichever step failed for
  // the log. Both modes, 0700 and 0600, limit access to the owner.
  if (written) written = env.writeFileInPlace(path, bytes, true, 0600);
  if (!written) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Failed to write temporary file at path %@ with error %@", path,
                        written.description());
    (void)env.removeAll(folder);
    return fail(error, 5);
  }
  // Opens through the message that records the path, so from success onwards closing the handle
  // does the cleanup.
  Id handle = wh::fileHandleForReadingAtPathWithKeystore(LWWrappedFileReadHandle::runtimeClass(), path, keystore);
  auto* typed = pf::objectAs<LWWrappedFileReadHandle>(handle.get());
  // Without a handle nobody would remove the copy later, so the folder is cleared before the error
  // is returned.
  if (!typed) {
    (void)env.removeAll(folder);
    return fail(error, 5);
  }
  typed->displayFileName = displayFileName;
  return handle;
}

}  // namespace

pf::Class* LWUnwrappedFile::runtimeClass() {
  // The class is built on the first call and then reused; C++ runs the initializer of a local
  // static once, even with several threads.
  static pf::Class* cls =
      pf::ClassBuilder("LWUnwrappedFile")
          .method(uf::readWrappedFileAtPathSharedGroupID,
                  [](pf::Class* cls, pf::Sel, const std::string& path, uf::Group groupId, pf::ErrorOut error) -> Id {
                    return readWrappedFile(cls, path, groupId, error);
                  })
          .method(uf::createSecureFileHandleForData,
                  [](pf::Class*, pf::Sel, const Id& data, const std::string& fileName, const std::string& display,
                     const Id& keystore,
                     pf::ErrorOut error) -> Id { return unpack(data, fileName, display, keystore, error); })
          .build();
  return cls;
}

// Found by name from the moment the library is loaded.
PF_REGISTER_CLASS("LWUnwrappedFile", &LWUnwrappedFile::runtimeClass);

// Turns a null group id into an absent one and sends the class message, so C++ callers and message
// senders share one path.
pf::Id LWUnwrappedFile::readWrappedFileAtPath(const std::string& path, const char* groupId, pf::ErrorOut error) {
  return uf::readWrappedFileAtPathSharedGroupID(runtimeClass(), path,
                                                groupId ? std::optional<std::string>(groupId) : std::nullopt, error);
}

pf::Id LWUnwrappedFile::createSecureFileHandleForData(pf::ByteView bytes, const std::string& fileName,
                                                      const std::string& displayFileName, const pf::Id& keystore,
                                                      pf::ErrorOut error) {
  return uf::createSecureFileHandleForData(runtimeClass(), pf::make<pf::Data>(pf::Bytes(bytes)), fileName,
                                           displayFileName, keystore, error);
}
