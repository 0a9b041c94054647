/*
 * Adds reading and writing of whole secure files to the NSData runtime class when the code loads,
 * and gives C++ callers shortcuts that send the same messages. A read sent to the class allocates
 * an object and sends it the matching initializer; URL forms check the scheme and pass on the
 * path, and the chain ends in initWithFile. Writes run the same way down to writeFile, which also
 * sets the protection class. The short forms fill in a nil group, zero options or a null error on
 * the way. The shortcuts work only once the load code has added the methods, and nothing is kept
 * between calls.
 */
#include "keys/securefile/NSData+LWSecureFile.h"

#include "keys/securefile/LWSecureFileContents.h"
#include "keys/securefile/detail/LWSecureFileErrors.h"
#include "platform/app/FileManager.h"
#include "platform/foundation/Exception.h"
#include "platform/objects/FileHandle.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/RootMessages.h"

namespace {

namespace dataCategory = lw::msg::NSData;
using Group = std::optional<std::string>;

// The pointer borrows the string inside the optional, so it is good only while that group lives
// and is unchanged. A null pointer selects the app keys.
const char* groupOf(const Group& group) { return group ? group->c_str() : nullptr; }
// The inverse of groupOf. Only a null pointer becomes nil: an empty string stays a group id and
// does not fall back to the app keys.
Group groupArg(const char* groupId) { return groupId ? Group(groupId) : std::nullopt; }

// The top four bits are compared as one number, not tested as separate flags, so 0x30000000 is a
// class of its own and not a mix of two. Options 0x40000001 mask to 0x40000000 and give the
// until-first-authentication class, while the low atomic bit plays no part. A null result means
// that the write sets no protection attribute.
const char* protectionClass(std::uint64_t options) {
  switch (options & 0xF0000000ull) {
    case 0x20000000ull: return pf::NSFileProtectionComplete;
    case 0x30000000ull: return pf::NSFileProtectionCompleteUnlessOpen;
    case 0x40000000ull: return pf::NSFileProtectionCompleteUntilFirstUserAuthentication;
    default: return nullptr;
  }
}

// Whole-file read into SELF, a new object from alloc; the reading options
// are ignored.
pf::Id initWithFile(pf::Data* self, const std::string& path, const Group& group, pf::ErrorOut error) {
  // The key options borrow the group's string for this call only.
  auto content = LWSecureFileReadContents(path.c_str(), {groupOf(group), nullptr});
  if (!content) {
    // errno must be turned into an error before any other call can change it.
    lwsf::report(error, lwsf::errorForErrno(errno));
    return nullptr;
  }
  // The test above is for a missing result, not for its size, so a file without content goes on to
  // the initializer with length 0 instead of answering nil.
  return pf::msg::NSData::initWithBytesLength(self, content->data(), content->size());
}

// True means refused, with the error already reported, so the caller has only to return nil.
bool refuseReadURL(const pf::URL& url, pf::ErrorOut error) {
  if (url.isFileURL()) return false;
  lwsf::report(error, pf::Error(pf::NSCocoaErrorDomain, 262));
  return true;
}

// Turns the public option bits into write flags and a protection step, then hands both to
// LWSecureFileWriteContents. Failure comes back as false with an error, except for the one pair of
// options that throws.
bool writeFile(pf::ByteView data, const std::string& path, const Group& group, std::uint64_t options,
               pf::ErrorOut error) {
  const bool atomic = options & kLWDataWritingAtomic;
  const bool exclusive = options & kLWDataWritingWithoutOverwriting;
  // Options 3 set both bits. The throw comes before the file is touched, so a refused call leaves
  // an existing target as it was.
  if (atomic && exclusive) throw pf::Exception(pf::NSFileHandleOperationException, "Invalid argument");
  // Tells a failed protection step from a failed write afterwards, as both come back as the same
  // nonzero result.
  bool protectionFailed = false;
  const char* protection = protectionClass(options);
  // Runs inside the write and works on the name it is given, not on the path the caller asked for.
  // It captures locals by reference, so it must not be kept beyond this call.
  auto finish = [&](const std::string& written) {
    if (!protection) return true;
    pf::PlistDictionary attributes;
    attributes.set(pf::NSFileProtectionKey, pf::Plist(std::string(protection)));
    // The file manager's own error is dropped by the null argument; the caller gets the general
    // Cocoa error 512 below instead.
    protectionFailed = !pf::msg::NSFileManager::setAttributesOfItemAtPath(pf::FileManager::defaultManager(), attributes,
                                                                          written, nullptr);
    return !protectionFailed;
  };
  // The flags are built bit by bit instead of passing the options through, which keeps the
  // protection bits and unknown bits out of the lower layer.
  const unsigned flags = (atomic ? unsigned(LWSecureFileWriteAtomic) : 0u) |
                         (exclusive ? unsigned(LWSecureFileWriteWithoutOverwriting) : 0u);
  if (LWSecureFileWriteContents(path.c_str(), {groupOf(group), nullptr}, data, flags, 0600, finish) == 0) return true;
  // The flag is looked at first because errno says nothing dependable once the attribute call has
  // failed.
  lwsf::report(error, protectionFailed ? pf::Error(pf::NSCocoaErrorDomain, 512) : lwsf::errorForErrno(errno));
  return false;
}

// Yields 1 or 0, never the without-overwriting bit, so the atomically forms cannot reach the
// exception in writeFile.
std::uint64_t atomicOption(bool atomically) { return atomically ? kLWDataWritingAtomic : 0; }

}  // namespace

// Every form forwards to the full shared form by sending, so a method
// exchanged on the full form sees every call.
PF_LOAD_CODE(addSecureFileDataCategories) {
  using pf::Class;
  using pf::Data;
  using pf::ErrorOut;
  using pf::Id;
  using pf::Sel;
  using pf::URL;
  using S = const std::string&;
  using G = const Group&;
  // Instance and class methods are both added through this one class; the kind of message decides
  // whether the receiver is a Data or a Class.
  Class* cls = Data::runtimeClass();
  using pf::msg::NSObject::alloc;
  // NSData(LWSharedSecureFile): the initializers, then the class readers
  // that allocate and send them.
  pf::addMethod(cls, dataCategory::initWithContentsOfSecureFileGroupOptions,
                [](Data* self, Sel, S path, G group, std::uint64_t, ErrorOut error) {
                  // The options parameter has no name because a read does not use it; it stays in
                  // the signature to match the message.
                  return initWithFile(self, path, group, error);
                });
  pf::addMethod(cls, dataCategory::initWithContentsOfSecureFileGroup, [](Data* self, Sel, S path, G group) {
    // With a null error a failure shows only as nil.
    return dataCategory::initWithContentsOfSecureFileGroupOptions(self, path, group, 0, nullptr);
  });
  // The return type is spelled out because the two returns, nullptr and an Id, would not deduce to
  // one type.
  pf::addMethod(cls, dataCategory::initWithContentsOfSecureURLGroupOptions,
                [](Data* self, Sel, const URL& url, G group, std::uint64_t options, ErrorOut error) -> Id {
                  if (refuseReadURL(url, error)) return nullptr;
                  return dataCategory::initWithContentsOfSecureFileGroupOptions(self, url.path(), group, options,
                                                                                error);
                });
  pf::addMethod(cls, dataCategory::initWithContentsOfSecureURLGroup, [](Data* self, Sel, const URL& url, G group) {
    return dataCategory::initWithContentsOfSecureURLGroupOptions(self, url, group, 0, nullptr);
  });
  pf::addMethod(cls, dataCategory::dataWithContentsOfSecureFileGroupOptions,
                [](Class* self, Sel, S path, G group, std::uint64_t options, ErrorOut error) {
                  // Allocates from the receiver, not from a fixed class, so a subclass that is
                  // sent this message gets an object of its own class.
                  return dataCategory::initWithContentsOfSecureFileGroupOptions(alloc(self), path, group, options,
                                                                                error);
                });
  pf::addMethod(cls, dataCategory::dataWithContentsOfSecureFileGroup, [](Class* self, Sel, S path, G group) {
    return dataCategory::initWithContentsOfSecureFileGroup(alloc(self), path, group);
  });
  pf::addMethod(cls, dataCategory::dataWithContentsOfSecureURLGroupOptions,
                [](Class* self, Sel, const URL& url, G group, std::uint64_t options, ErrorOut error) {
                  // The URL check is left to the initializer, so by then the object is already
                  // allocated even when the URL is refused.
                  return dataCategory::initWithContentsOfSecureURLGroupOptions(alloc(self), url, group, options, error);
                });
  pf::addMethod(cls, dataCategory::dataWithContentsOfSecureURLGroup, [](Class* self, Sel, const URL& url, G group) {
    return dataCategory::initWithContentsOfSecureURLGroup(alloc(self), url, group);
  });
  pf::addMethod(cls, dataCategory::writeToSecureFileGroupOptions,
                [](Data* self, Sel, S path, G group, std::uint64_t options, ErrorOut error) {
                  // The bytes are asked for by a message, so a replaced or overridden bytes method
                  // is respected.
                  return writeFile(pf::msg::NSData::bytes(self), path, group, options, error);
                });
  pf::addMethod(
      cls, dataCategory::writeToSecureFileGroupAtomically, [](Data* self, Sel, S path, G group, bool atomically) {
        // False gives options 0: an existing target may be overwritten, without the atomic
        // replacement, and no protection class is set.
        return dataCategory::writeToSecureFileGroupOptions(self, path, group, atomicOption(atomically), nullptr);
      });
  pf::addMethod(cls, dataCategory::writeToSecureURLGroupOptions,
                [](Data* self, Sel, const URL& url, G group, std::uint64_t options, ErrorOut error) {
                  if (!url.isFileURL()) {
                    // Writing has its own code for an unsupported URL, 518, where reading reports
                    // 262.
                    lwsf::report(error, pf::Error(pf::NSCocoaErrorDomain, 518));
                    return false;
                  }
                  return dataCategory::writeToSecureFileGroupOptions(self, url.path(), group, options, error);
                });
  pf::addMethod(cls, dataCategory::writeToSecureURLGroupAtomically,
                [](Data* self, Sel, const URL& url, G group, bool atomically) {
                  // Tests the URL itself and goes straight to the file form, so a method exchanged
                  // on the URL form with options does not see these calls.
                  if (!url.isFileURL()) return false;
                  return dataCategory::writeToSecureFileGroupOptions(self, url.path(), group, atomicOption(atomically),
                                                                     nullptr);
                });
  // NSData(LWSecureFile): the shared twins with a nil group id.
  pf::addMethod(cls, dataCategory::initWithContentsOfSecureFile, [](Data* self, Sel, S path) {
    // Takes two more sends to reach the reader: first the group form, then the full form with
    // options 0.
    return dataCategory::initWithContentsOfSecureFileGroup(self, path, std::nullopt);
  });
  pf::addMethod(cls, dataCategory::initWithContentsOfSecureFileOptions,
                [](Data* self, Sel, S path, std::uint64_t options, ErrorOut error) {
                  return dataCategory::initWithContentsOfSecureFileGroupOptions(self, path, std::nullopt, options,
                                                                                error);
                });
  pf::addMethod(cls, dataCategory::initWithContentsOfSecureURL, [](Data* self, Sel, const URL& url) {
    // A non-file URL is still refused further down the chain, but here the caller sees just nil.
    return dataCategory::initWithContentsOfSecureURLGroup(self, url, std::nullopt);
  });
  pf::addMethod(cls, dataCategory::initWithContentsOfSecureURLOptions,
                [](Data* self, Sel, const URL& url, std::uint64_t options, ErrorOut error) {
                  return dataCategory::initWithContentsOfSecureURLGroupOptions(self, url, std::nullopt, options, error);
                });
  pf::addMethod(cls, dataCategory::dataWithContentsOfSecureFile, [](Class* self, Sel, S path) {
    return dataCategory::dataWithContentsOfSecureFileGroup(self, path, std::nullopt);
  });
  pf::addMethod(cls, dataCategory::dataWithContentsOfSecureFileOptions,
                [](Class* self, Sel, S path, std::uint64_t options, ErrorOut error) {
                  return dataCategory::dataWithContentsOfSecureFileGroupOptions(self, path, std::nullopt, options,
                                                                                error);
                });
  pf::addMethod(cls, dataCategory::dataWithContentsOfSecureURL, [](Class* self, Sel, const URL& url) {
    return dataCategory::dataWithContentsOfSecureURLGroup(self, url, std::nullopt);
  });
  pf::addMethod(cls, dataCategory::dataWithContentsOfSecureURLOptions,
                [](Class* self, Sel, const URL& url, std::uint64_t options, ErrorOut error) {
                  return dataCategory::dataWithContentsOfSecureURLGroupOptions(self, url, std::nullopt, options, error);
                });
  pf::addMethod(cls, dataCategory::writeToSecureFileAtomically, [](Data* self, Sel, S path, bool atomically) {
    return dataCategory::writeToSecureFileGroupAtomically(self, path, std::nullopt, atomically);
  });
  pf::addMethod(cls, dataCategory::writeToSecureFileOptions,
                [](Data* self, Sel, S path, std::uint64_t options, ErrorOut error) {
                  // The options go on unchanged, so asking for atomic and without-overwriting
                  // together throws from here too.
                  return dataCategory::writeToSecureFileGroupOptions(self, path, std::nullopt, options, error);
                });
  pf::addMethod(cls, dataCategory::writeToSecureURLAtomically, [](Data* self, Sel, const URL& url, bool atomically) {
    return dataCategory::writeToSecureURLGroupAtomically(self, url, std::nullopt, atomically);
  });
  pf::addMethod(cls, dataCategory::writeToSecureURLOptions,
                [](Data* self, Sel, const URL& url, std::uint64_t options, ErrorOut error) {
                  return dataCategory::writeToSecureURLGroupOptions(self, url, std::nullopt, options, error);
                });
}

// Sends to the NSData class itself, so the result is made by whatever methods that class holds at
// the time of the call.
pf::Id LWSecureFileData::dataWithContentsOfSecureFile(const std::string& path, const char* groupId,
                                                      std::uint64_t options, pf::ErrorOut error) {
  return dataCategory::dataWithContentsOfSecureFileGroupOptions(pf::Data::runtimeClass(), path, groupArg(groupId),
                                                                options, error);
}

pf::Id LWSecureFileData::dataWithContentsOfSecureURL(const pf::URL& url, const char* groupId, std::uint64_t options,
                                                     pf::ErrorOut error) {
  return dataCategory::dataWithContentsOfSecureURLGroupOptions(pf::Data::runtimeClass(), url, groupArg(groupId),
                                                               options, error);
}

// The message needs a receiver, so the bytes are first put into a new data object that lasts for
// the send. An empty view is sent like any other.
bool LWSecureFileData::writeToSecureFile(pf::ByteView data, const std::string& path, const char* groupId,
                                         std::uint64_t options, pf::ErrorOut error) {
  return dataCategory::writeToSecureFileGroupOptions(pf::make<pf::Data>(pf::Bytes(data)), path, groupArg(groupId),
                                                     options, error);
}

// The type of the fourth argument picks the overload: true comes here and kLWDataWritingAtomic
// goes to the options form. A plain 1 converts equally well to both and does not compile.
bool LWSecureFileData::writeToSecureFile(pf::ByteView data, const std::string& path, const char* groupId,
                                         bool atomically) {
  return dataCategory::writeToSecureFileGroupAtomically(pf::make<pf::Data>(pf::Bytes(data)), path, groupArg(groupId),
                                                        atomically);
}

// The data object is made before the URL is looked at, so a refused URL still costs that
// allocation.
bool LWSecureFileData::writeToSecureURL(pf::ByteView data, const pf::URL& url, const char* groupId,
                                        std::uint64_t options, pf::ErrorOut error) {
  return dataCategory::writeToSecureURLGroupOptions(pf::make<pf::Data>(pf::Bytes(data)), url, groupArg(groupId),
                                                    options, error);
}

// There is no error argument, so a refused URL and a failed write both look like false.
bool LWSecureFileData::writeToSecureURL(pf::ByteView data, const pf::URL& url, const char* groupId, bool atomically) {
  return dataCategory::writeToSecureURLGroupAtomically(pf::make<pf::Data>(pf::Bytes(data)), url, groupArg(groupId),
                                                       atomically);
}
