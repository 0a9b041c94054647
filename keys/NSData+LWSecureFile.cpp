/*
 * Reads whole secure files into data objects and writes data out as secure files, for paths and
 * for file URLs. The URL methods check the scheme and hand the path to the path methods, where the
 * option bits are turned into writer flags and a protection class. Low-level failures come back
 * through errno and are turned into error objects right after the failing call, before anything
 * else can change errno.
 */
#include "keys/NSData+LWSecureFile.h"

#include "keys/LWSecureFileContents.h"
#include "keys/detail/LWSecureFileErrors.h"
#include "platform/app/FileManager.h"
#include "platform/foundation/Exception.h"
#include "platform/objects/FileHandle.h"

namespace {

const char* protectionClass(std::uint64_t options) {
  // The four masked bits are compared as one value, not as separate flags. For options 0x20000001
  // the mask leaves 0x20000000, which selects complete protection, while the low bit still means
  // atomic. Other values give null, and then no protection attribute is set.
  switch (options & 0xF0000000ull) {
    case 0x20000000ull:
      return pf::NSFileProtectionComplete;
    case 0x30000000ull:
      return pf::NSFileProtectionCompleteUnlessOpen;
    case 0x40000000ull:
      return pf::NSFileProtectionCompleteUntilFirstUserAuthentication;
    default:
      return nullptr;
  }
}

}  // namespace

pf::Id LWSecureFileData::dataWithContentsOfSecureFile(const std::string& path, const char* groupId, std::uint64_t,
                                                      pf::ErrorOut error) {
  auto content = LWSecureFileReadContents(path.c_str(), {groupId, nullptr});
  if (!content) {
    lwsf::report(error, lwsf::errorForErrno(errno));
    return nullptr;
  }
  // The content is moved into the data object, which avoids a second copy of the decrypted bytes.
  return pf::make<pf::Data>(std::move(*content));
}

pf::Id LWSecureFileData::dataWithContentsOfSecureURL(const pf::URL& url, const char* groupId, std::uint64_t options,
                                                     pf::ErrorOut error) {
  if (!url.isFileURL()) {
    lwsf::report(error, pf::Error(pf::NSCocoaErrorDomain, 262));
    return nullptr;
  }
  return dataWithContentsOfSecureFile(url.path(), groupId, options, error);
}

bool LWSecureFileData::writeToSecureFile(pf::ByteView data, const std::string& path, const char* groupId,
                                         std::uint64_t options, pf::ErrorOut error) {
  const bool atomic = options & kLWDataWritingAtomic;
  const bool exclusive = options & kLWDataWritingWithoutOverwriting;
  // Thrown before the writer is called, so the target is untouched; the error argument is not used
  // for this case.
  if (atomic && exclusive) throw pf::Exception(pf::NSFileHandleOperationException, "Invalid argument");
  bool protectionFailed = false;
  const char* protection = protectionClass(options);
  // Handed to the writer, which calls it with the path to protect. It records its own failure in
  // protectionFailed, since errno would not describe a refused attribute, and the error chosen
  // below depends on that record.
  auto finish = [&](const std::string& written) {
    if (!protection) return true;
    pf::PlistDictionary attributes;
    attributes.set(pf::NSFileProtectionKey, pf::Plist(std::string(protection)));
    protectionFailed = !pf::msg::NSFileManager::setAttributesOfItemAtPath(pf::FileManager::defaultManager(),
                                                                          attributes, written, nullptr);
    return !protectionFailed;
  };
  const unsigned flags = (atomic ? unsigned(LWSecureFileWriteAtomic) : 0u) |
                         (exclusive ? unsigned(LWSecureFileWriteWithoutOverwriting) : 0u);
  if (LWSecureFileWriteContents(path.c_str(), {groupId, nullptr}, data, flags, 0600, finish) == 0) return true;
  lwsf::report(error, protectionFailed ? pf::Error(pf::NSCocoaErrorDomain, 512) : lwsf::errorForErrno(errno));
  return false;
}

bool LWSecureFileData::writeToSecureFile(pf::ByteView data, const std::string& path, const char* groupId,
                                         bool atomically) {
  // True becomes options 1 and false 0, so neither a protection class nor the overwrite check is
  // requested. The five arguments select the options overload, not this one again.
  return writeToSecureFile(data, path, groupId, atomically ? kLWDataWritingAtomic : 0, nullptr);
}

bool LWSecureFileData::writeToSecureURL(pf::ByteView data, const pf::URL& url, const char* groupId,
                                        std::uint64_t options, pf::ErrorOut error) {
  if (!url.isFileURL()) {
    lwsf::report(error, pf::Error(pf::NSCocoaErrorDomain, 518));
    return false;
  }
  return writeToSecureFile(data, url.path(), groupId, options, error);
}

bool LWSecureFileData::writeToSecureURL(pf::ByteView data, const pf::URL& url, const char* groupId, bool atomically) {
  if (!url.isFileURL()) return false;
  return writeToSecureFile(data, url.path(), groupId, atomically);
}
