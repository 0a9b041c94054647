#pragma once

// The archive categories of secure files: NSKeyedArchiver(LWSecureFile),
// NSKeyedUnarchiver(LWSecureFile) and the collection readers and writers of
// NSDictionary, NSMutableDictionary, NSArray and NSMutableArray
// (LWSecureFile), with the app keys. The content of the file is one keyed
// archive whose root object is under "root". Readers answer the root object
// as it is (no check of its class); the mutable readers a mutable copy; the
// init readers pass it to initWithDictionary: or initWithArray:. The methods
// are added to the OS classes when the SDK loads.

#include <string>

#include "base/LWExport.h"
#include "platform/foundation/URL.h"
#include "platform/objects/Data.h"

namespace lw::msg::NSKeyedArchiver {
// Not atomic.
inline constinit const pf::ClassMessage<bool(const pf::Id&, const std::string&, pf::ErrorOut)>
    archiveRootObjectToSecureFile{"archiveRootObject:toSecureFile:error:"};
inline constinit const pf::ClassMessage<bool(const pf::Id&, const std::string&, bool, pf::ErrorOut)>
    archiveRootObjectToSecureFileAtomically{"archiveRootObject:toSecureFile:atomically:error:"};
}  // namespace lw::msg::NSKeyedArchiver

namespace lw::msg::NSKeyedUnarchiver {
// Nil for content that is not a keyed archive, with the error that says why.
inline constinit const pf::ClassMessage<pf::Id(const std::string&, pf::ErrorOut)> unarchiveObjectWithSecureFile{
    "unarchiveObjectWithSecureFile:error:"};
}  // namespace lw::msg::NSKeyedUnarchiver

// The instance methods every collection category has: the init readers
// (initWithDictionary: or initWithArray: of the root) and the writers.
namespace lw::msg::LWSecureFileCollection {
inline constinit const pf::Message<pf::Id(const std::string&, pf::ErrorOut)> initWithContentsOfSecureFile{
    "initWithContentsOfSecureFile:error:"};
inline constinit const pf::Message<pf::Id(const pf::URL&, pf::ErrorOut)> initWithContentsOfSecureURL{
    "initWithContentsOfSecureURL:error:"};
inline constinit const pf::Message<bool(const std::string&, bool, pf::ErrorOut)> writeToSecureFile{
    "writeToSecureFile:atomically:error:"};
inline constinit const pf::Message<bool(const pf::URL&, bool, pf::ErrorOut)> writeToSecureURL{
    "writeToSecureURL:atomically:error:"};
}  // namespace lw::msg::LWSecureFileCollection

// NSDictionary(LWSecureFile), also on NSMutableDictionary. A URL that is not
// a file URL gives nil or NO and NSCocoaErrorDomain 262.
namespace lw::msg::NSDictionary {
inline constinit const pf::ClassMessage<pf::Id(const std::string&, pf::ErrorOut)> dictionaryWithContentsOfSecureFile{
    "dictionaryWithContentsOfSecureFile:error:"};
inline constinit const pf::ClassMessage<pf::Id(const pf::URL&, pf::ErrorOut)> dictionaryWithContentsOfSecureURL{
    "dictionaryWithContentsOfSecureURL:error:"};
using LWSecureFileCollection::initWithContentsOfSecureFile;
using LWSecureFileCollection::initWithContentsOfSecureURL;
using LWSecureFileCollection::writeToSecureFile;
using LWSecureFileCollection::writeToSecureURL;
}  // namespace lw::msg::NSDictionary

// NSArray(LWSecureFile), also on NSMutableArray. NSArray's URL forms give nil
// or NO without an error for a URL that is not a file URL, and its URL init
// reads the URL's path whatever its scheme; NSMutableArray's give 262.
namespace lw::msg::NSArray {
inline constinit const pf::ClassMessage<pf::Id(const std::string&, pf::ErrorOut)> arrayWithContentsOfSecureFile{
    "arrayWithContentsOfSecureFile:error:"};
inline constinit const pf::ClassMessage<pf::Id(const pf::URL&, pf::ErrorOut)> arrayWithContentsOfSecureURL{
    "arrayWithContentsOfSecureURL:error:"};
using LWSecureFileCollection::initWithContentsOfSecureFile;
using LWSecureFileCollection::initWithContentsOfSecureURL;
using LWSecureFileCollection::writeToSecureFile;
using LWSecureFileCollection::writeToSecureURL;
}  // namespace lw::msg::NSArray

// C++ shortcuts that send the messages above.
class LW_EXPORT LWSecureFileArchive {
 public:
  LWSecureFileArchive() = delete;

  static bool archiveRootObject(const pf::Id& object, const std::string& path, bool atomically,
                                pf::ErrorOut error = nullptr);
  // Nil for content that is not a keyed archive, with the error that says why.
  static pf::Id unarchiveObjectWithSecureFile(const std::string& path, pf::ErrorOut error = nullptr);

  // The dictionary readers, which answer the root whatever its class.
  static pf::Id collectionWithContentsOfSecureFile(const std::string& path, bool mutableCopy,
                                                   pf::ErrorOut error = nullptr);
  // A URL that is not a file URL: nil and NSCocoaErrorDomain 262.
  static pf::Id collectionWithContentsOfSecureURL(const pf::URL& url, bool mutableCopy, pf::ErrorOut error = nullptr);
  // Sent to the collection (a dictionary or an array).
  static bool writeToSecureFile(const pf::Id& collection, const std::string& path, bool atomically,
                                pf::ErrorOut error = nullptr);
  // A URL that is not a file URL: NO and NSCocoaErrorDomain 262.
  static bool writeToSecureURL(const pf::Id& collection, const pf::URL& url, bool atomically,
                               pf::ErrorOut error = nullptr);
};
