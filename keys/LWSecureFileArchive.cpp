/*
 * Stores an object graph as one keyed archive inside a secure file and reads it back. The writers
 * end in archiveRootObject, which archives in memory and then hands the bytes to the secure file
 * writer; the readers start from unarchiveObjectWithSecureFile, which goes the opposite way. The
 * URL forms check the kind of URL and go on with its path.
 */
#include "keys/LWSecureFileArchive.h"

#include "keys/NSData+LWSecureFile.h"
#include "keys/detail/LWSecureFileErrors.h"
#include "platform/coding/KeyedArchiver.h"
#include "platform/coding/KeyedUnarchiver.h"
#include "platform/runtime/RootMessages.h"

bool LWSecureFileArchive::archiveRootObject(const pf::Id& object, const std::string& path, bool atomically,
                                            pf::ErrorOut error) {
  pf::Id data = pf::msg::NSKeyedArchiver::archivedDataWithRootObject(pf::KeyedArchiver::runtimeClass(), object);
  const auto* bytes = pf::objectAs<pf::Data>(data.get());
  // Without archive bytes the call stops before the file is touched, so whatever is at the path
  // stays as it was.
  if (!bytes) {
    lwsf::report(error, pf::Error(pf::NSCocoaErrorDomain, 512));
    return false;
  }
  return LWSecureFileData::writeToSecureFile(bytes->bytes(), path, nullptr, atomically ? kLWDataWritingAtomic : 0,
                                             error);
}

pf::Id LWSecureFileArchive::unarchiveObjectWithSecureFile(const std::string& path, pf::ErrorOut error) {
  pf::Id data = LWSecureFileData::dataWithContentsOfSecureFile(path, nullptr, 0, error);
  // The error is filled by the read alone: if the unarchiver answers nil, nothing here reports it,
  // so nil can come back without an error.
  if (!data) return nullptr;
  return pf::msg::NSKeyedUnarchiver::unarchiveObjectWithData(pf::KeyedUnarchiver::runtimeClass(), data);
}

pf::Id LWSecureFileArchive::collectionWithContentsOfSecureFile(const std::string& path, bool mutableCopy,
                                                               pf::ErrorOut error) {
  pf::Id root = unarchiveObjectWithSecureFile(path, error);
  return mutableCopy && root ? pf::msg::NSObject::mutableCopy(root) : root;
}

pf::Id LWSecureFileArchive::collectionWithContentsOfSecureURL(const pf::URL& url, bool mutableCopy,
                                                              pf::ErrorOut error) {
  if (!url.isFileURL()) {
    // 262 is Cocoa's code for a URL scheme that cannot be read; the write form reports the same
    // one.
    lwsf::report(error, pf::Error(pf::NSCocoaErrorDomain, 262));
    return nullptr;
  }
  return collectionWithContentsOfSecureFile(url.path(), mutableCopy, error);
}

bool LWSecureFileArchive::writeToSecureFile(const pf::Id& collection, const std::string& path, bool atomically,
                                            pf::ErrorOut error) {
  return archiveRootObject(collection, path, atomically, error);
}

bool LWSecureFileArchive::writeToSecureURL(const pf::Id& collection, const pf::URL& url, bool atomically,
                                           pf::ErrorOut error) {
  if (!url.isFileURL()) {
    lwsf::report(error, pf::Error(pf::NSCocoaErrorDomain, 262));
    return false;
  }
  return writeToSecureFile(collection, url.path(), atomically, error);
}
