/*
 * Adds secure-file reading and writing to the keyed archiver, the unarchiver, dictionaries and
 * arrays, and offers the same operations as plain C++ functions. A write archives the object to
 * data and hands that to the secure-file category of NSData; a read loads the data and decodes its
 * "root" object. The collection methods are thin layers over these two paths, with the URL forms
 * checking the scheme and then using the path forms. The C++ functions work by sending the added
 * messages, so the load code at the end must have run before they are used.
 */
#include "keys/securefile/LWSecureFileArchive.h"

#include "keys/securefile/NSData+LWSecureFile.h"
#include "keys/securefile/detail/LWSecureFileErrors.h"
#include "platform/coding/KeyedArchiver.h"
#include "platform/coding/KeyedUnarchiver.h"
#include "platform/objects/Array.h"
#include "platform/objects/Dictionary.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/RootMessages.h"

namespace {

namespace archiver = lw::msg::NSKeyedArchiver;
namespace unarchiver = lw::msg::NSKeyedUnarchiver;
namespace dict = lw::msg::NSDictionary;
namespace array = lw::msg::NSArray;
using pf::Class;
using pf::ErrorOut;
using pf::Id;
using pf::Sel;
using pf::URL;
using S = const std::string&;

// Returns false so that a write method can return the call directly; readers put it before a comma
// and return nil.
bool refuseURL(ErrorOut error) {
  lwsf::report(error, pf::Error(pf::NSCocoaErrorDomain, 262));
  return false;
}

// The root of the file, a mutable copy of it when CLS is below MUTABLE.
Id readRoot(Class* cls, Class* mutableClass, S path, ErrorOut error) {
  // The root's class is not checked here, so the result is whatever object the file holds. A nil
  // root is returned as it is, without a copy being tried.
  Id root = unarchiver::unarchiveObjectWithSecureFile(pf::KeyedUnarchiver::runtimeClass(), path, error);
  return root && pf::classIsSubclassOf(cls, mutableClass) ? pf::msg::NSObject::mutableCopy(root) : root;
}

// The object under "root" of the keyed archive DATA. Nil with the coder's
// error when it does not decode (NSCoderReadCorruptError for content that is
// not a keyed archive), with NSCoderValueNotFoundError when it has no
// "root"; an archived nil reads as nil without one.
Id unarchiveRoot(const Id& data, ErrorOut error) {
  // A failed init has already filled in the error, so the nil return below adds none.
  Id unarchiver = pf::msg::NSKeyedUnarchiver::initForReadingFromData(
      pf::msg::NSObject::alloc(pf::KeyedUnarchiver::runtimeClass()), data, error);
  if (!unarchiver) return nullptr;
  // Presence is asked separately because decoding gives nil both for a missing "root" and for an
  // archived nil. It has to be asked before finishDecoding ends the use of the archive.
  const bool hasRoot = pf::msg::NSCoder::containsValueForKey(unarchiver, "root");
  Id root = pf::msg::NSCoder::decodeObjectForKey(unarchiver, "root");
  pf::msg::NSKeyedUnarchiver::finishDecoding(unarchiver);
  // The coder's own error is checked before the missing key, so a damaged archive reports its
  // decoding failure and not "value not found".
  if (auto failure = pf::msg::NSCoder::error(unarchiver)) {
    lwsf::report(error, std::move(*failure));
    return nullptr;
  }
  // Callers that must tell failure from an archived nil have to look at the error as well as the
  // result: a missing root sets it, an archived nil leaves it alone.
  if (!hasRoot) lwsf::report(error, pf::Error(pf::NSCocoaErrorDomain, pf::NSCoderValueNotFoundError));
  return root;
}

// The receiver arrives as a raw pointer while the archiver message takes an Id, hence the retain.
// Dictionaries and arrays share this path, so both are written in the same format.
bool archiveSelf(pf::Object* self, S path, bool atomically, ErrorOut error) {
  return archiver::archiveRootObjectToSecureFileAtomically(pf::KeyedArchiver::runtimeClass(), pf::retain(self), path,
                                                           atomically, error);
}

// The atomic archiver form and the unarchiver form are the two endpoints that the collection
// methods rely on; file access for them happens in the NSData messages used here.
void addArchiveMethods() {
  pf::addMethod(
      pf::KeyedArchiver::runtimeClass(), archiver::archiveRootObjectToSecureFileAtomically,
      [](Class*, Sel, const Id& object, S path, bool atomically, ErrorOut error) {
        Id data = pf::msg::NSKeyedArchiver::archivedDataWithRootObject(pf::KeyedArchiver::runtimeClass(), object);
        // Checked before writing, so an object that cannot be archived leaves the file at the path
        // untouched and gives error 512.
        if (!pf::objectAs<pf::Data>(data.get())) {
          lwsf::report(error, pf::Error(pf::NSCocoaErrorDomain, 512));
          return false;
        }
        // Only the atomic option is ever passed on; a false flag becomes options 0.
        return lw::msg::NSData::writeToSecureFileOptions(data, path, atomically ? kLWDataWritingAtomic : 0, error);
      });
  pf::addMethod(pf::KeyedArchiver::runtimeClass(), archiver::archiveRootObjectToSecureFile,
                [](Class* self, Sel, const Id& object, S path, ErrorOut error) {
                  // Sent to self, so a subclass that overrides the atomic form also changes this
                  // one.
                  return archiver::archiveRootObjectToSecureFileAtomically(self, object, path, false, error);
                });
  pf::addMethod(pf::KeyedUnarchiver::runtimeClass(), unarchiver::unarchiveObjectWithSecureFile,
                [](Class*, Sel, S path, ErrorOut error) -> Id {
                  Id data =
                      lw::msg::NSData::dataWithContentsOfSecureFileOptions(pf::Data::runtimeClass(), path, 0, error);
                  // The error from the file read is already set, and nothing is decoded. Past this
                  // point an error comes from the archive's content.
                  if (!data) return nullptr;
                  return unarchiveRoot(data, error);
                });
}

void addDictionaryMethods() {
  // The methods go on the base class, so mutable dictionaries inherit them. What differs between
  // the two is decided when a message arrives, from the receiving class.
  Class* cls = pf::Dictionary::runtimeClass();
  pf::addMethod(cls, dict::dictionaryWithContentsOfSecureFile, [](Class* self, Sel, S path, ErrorOut error) {
    return readRoot(self, pf::MutableDictionary::runtimeClass(), path, error);
  });
  pf::addMethod(cls, dict::dictionaryWithContentsOfSecureURL, [](Class* self, Sel, const URL& url, ErrorOut error) {
    // The comma reports the error and then yields an empty Id, which keeps the return type of both
    // paths the same.
    if (!url.isFileURL()) return refuseURL(error), Id();
    return dict::dictionaryWithContentsOfSecureFile(self, url.path(), error);
  });
  pf::addMethod(cls, dict::initWithContentsOfSecureFile, [](pf::Dictionary* self, Sel, S path, ErrorOut error) {
    // No mutable copy is needed here as in readRoot: the receiver is already allocated, and its
    // own initWithDictionary takes over the entries. When the read gives nil the receiver is left
    // uninitialized and nil is returned.
    Id root = unarchiver::unarchiveObjectWithSecureFile(pf::KeyedUnarchiver::runtimeClass(), path, error);
    return root ? pf::msg::NSDictionary::initWithDictionary(self, root) : Id();
  });
  pf::addMethod(cls, dict::initWithContentsOfSecureURL, [](pf::Dictionary* self, Sel, const URL& url, ErrorOut error) {
    if (!url.isFileURL()) return refuseURL(error), Id();
    return dict::initWithContentsOfSecureFile(self, url.path(), error);
  });
  pf::addMethod(cls, dict::writeToSecureFile, [](pf::Dictionary* self, Sel, S path, bool atomically, ErrorOut error) {
    return archiveSelf(self, path, atomically, error);
  });
  pf::addMethod(cls, dict::writeToSecureURL,
                [](pf::Dictionary* self, Sel, const URL& url, bool atomically, ErrorOut error) {
                  if (!url.isFileURL()) return refuseURL(error);
                  // Sent as a message so that an override of the path form also applies to URLs.
                  return dict::writeToSecureFile(self, url.path(), atomically, error);
                });
}

// NSArray's URL forms say nothing for another scheme; NSMutableArray's, as
// every other collection's, give 262.
bool isMutableArray(pf::Object* self) { return pf::objectAs<pf::MutableArray>(self) != nullptr; }

void addArrayMethods() {
  Class* cls = pf::Array::runtimeClass();
  pf::addMethod(cls, array::arrayWithContentsOfSecureFile, [](Class* self, Sel, S path, ErrorOut error) {
    return readRoot(self, pf::MutableArray::runtimeClass(), path, error);
  });
  pf::addMethod(cls, array::arrayWithContentsOfSecureURL, [](Class* self, Sel, const URL& url, ErrorOut error) {
    if (!url.isFileURL()) {
      // A class method has no instance to test, so the receiving class decides whether the error
      // is filled in. The result is nil in both cases.
      if (pf::classIsSubclassOf(self, pf::MutableArray::runtimeClass())) refuseURL(error);
      return Id();
    }
    return array::arrayWithContentsOfSecureFile(self, url.path(), error);
  });
  pf::addMethod(cls, array::initWithContentsOfSecureFile, [](pf::Array* self, Sel, S path, ErrorOut error) {
    // Follows the dictionary initializer: read first, then initialize the allocated receiver from
    // the root.
    Id root = unarchiver::unarchiveObjectWithSecureFile(pf::KeyedUnarchiver::runtimeClass(), path, error);
    return root ? pf::msg::NSArray::initWithArray(self, root) : Id();
  });
  pf::addMethod(cls, array::initWithContentsOfSecureURL, [](pf::Array* self, Sel, const URL& url, ErrorOut error) {
    if (!url.isFileURL() && isMutableArray(self)) return refuseURL(error), Id();
    return array::initWithContentsOfSecureFile(self, url.path(), error);
  });
  pf::addMethod(cls, array::writeToSecureFile, [](pf::Array* self, Sel, S path, bool atomically, ErrorOut error) {
    return archiveSelf(self, path, atomically, error);
  });
  pf::addMethod(cls, array::writeToSecureURL,
                [](pf::Array* self, Sel, const URL& url, bool atomically, ErrorOut error) {
                  // Both kinds of array return false for another scheme; a caller holding an
                  // immutable one must go by the result, because the error stays unset.
                  if (!url.isFileURL()) return isMutableArray(self) ? refuseURL(error) : false;
                  return array::writeToSecureFile(self, url.path(), atomically, error);
                });
}

}  // namespace

// The order of the three calls does not matter: the added bodies send each other messages only
// when they run, after everything has been installed.
PF_LOAD_CODE(addSecureFileArchiveCategories) {
  addArchiveMethods();
  addDictionaryMethods();
  addArrayMethods();
}

// Archives to data first and writes second; false covers a failure of either step, with the error
// telling which.
bool LWSecureFileArchive::archiveRootObject(const pf::Id& object, const std::string& path, bool atomically,
                                            pf::ErrorOut error) {
  return archiver::archiveRootObjectToSecureFileAtomically(pf::KeyedArchiver::runtimeClass(), object, path, atomically,
                                                           error);
}

// Any archived object can come back, not only a collection. Nil without an error means that nil
// itself was archived.
pf::Id LWSecureFileArchive::unarchiveObjectWithSecureFile(const std::string& path, pf::ErrorOut error) {
  return unarchiver::unarchiveObjectWithSecureFile(pf::KeyedUnarchiver::runtimeClass(), path, error);
}

// Works for arrays too, although it goes through the dictionary classes: readRoot returns the root
// whatever its class, and the class passed here only decides whether a mutable copy is made. With
// mutableCopy true, a file holding an array gives a mutable copy of that array.
pf::Id LWSecureFileArchive::collectionWithContentsOfSecureFile(const std::string& path, bool mutableCopy,
                                                               pf::ErrorOut error) {
  Class* cls = mutableCopy ? pf::MutableDictionary::runtimeClass() : pf::Dictionary::runtimeClass();
  return dict::dictionaryWithContentsOfSecureFile(cls, path, error);
}

// Because the message goes to a dictionary class, a URL of another scheme gives error 262 even
// when an immutable array was expected.
pf::Id LWSecureFileArchive::collectionWithContentsOfSecureURL(const pf::URL& url, bool mutableCopy,
                                                              pf::ErrorOut error) {
  Class* cls = mutableCopy ? pf::MutableDictionary::runtimeClass() : pf::Dictionary::runtimeClass();
  return dict::dictionaryWithContentsOfSecureURL(cls, url, error);
}

// Dictionaries and arrays answer the same selector.
bool LWSecureFileArchive::writeToSecureFile(const pf::Id& collection, const std::string& path, bool atomically,
                                            pf::ErrorOut error) {
  return dict::writeToSecureFile(collection, path, atomically, error);
}

// The collection's own class handles the message, so the rule for other schemes follows it: a
// dictionary or mutable array sets error 262, an immutable array returns false with the error
// untouched.
bool LWSecureFileArchive::writeToSecureURL(const pf::Id& collection, const pf::URL& url, bool atomically,
                                           pf::ErrorOut error) {
  return dict::writeToSecureURL(collection, url, atomically, error);
}
