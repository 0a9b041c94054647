#pragma once

// The archive categories of secure files: NSKeyedArchiver(LWSecureFile),
// NSKeyedUnarchiver(LWSecureFile) and the collection readers and writers of
// NSDictionary, NSMutableDictionary, NSArray and NSMutableArray
// (LWSecureFile), with the app keys. The content of the file is one keyed
// archive whose root object is under "root". Readers answer the root object
// as it is (no check of its class); the mutable readers a mutable copy.

#include <string>

#include "engine/LWExport.h"
#include "platform/foundation/URL.h"
#include "platform/objects/Data.h"

class LW_EXPORT LWSecureFileArchive {
 public:
  LWSecureFileArchive() = delete;

  static bool archiveRootObject(const pf::Id& object, const std::string& path, bool atomically,
                                pf::ErrorOut error = nullptr);
  // Nil for content that is not a keyed archive.
  static pf::Id unarchiveObjectWithSecureFile(const std::string& path, pf::ErrorOut error = nullptr);

  static pf::Id collectionWithContentsOfSecureFile(const std::string& path, bool mutableCopy,
                                                   pf::ErrorOut error = nullptr);
  // A URL that is not a file URL: nil and NSCocoaErrorDomain 262.
  static pf::Id collectionWithContentsOfSecureURL(const pf::URL& url, bool mutableCopy, pf::ErrorOut error = nullptr);
  static bool writeToSecureFile(const pf::Id& collection, const std::string& path, bool atomically,
                                pf::ErrorOut error = nullptr);
  // A URL that is not a file URL: NO and NSCocoaErrorDomain 262.
  static bool writeToSecureURL(const pf::Id& collection, const pf::URL& url, bool atomically,
                               pf::ErrorOut error = nullptr);
};
