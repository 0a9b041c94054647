#pragma once

// Core Data's store coordinator, as far as opening a file store goes: adding
// a store opens (or creates) its file and marks it with the protection class
// the options name. Models, contexts and the store's contents are not
// modelled.

#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/URL.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

// Store types with a file, and the option key of the store file's protection.
inline constexpr const char* NSSQLiteStoreType = "SQLite";
inline constexpr const char* NSBinaryStoreType = "Binary";
inline constexpr const char* NSPersistentStoreFileProtectionKey = "NSFileProtectionKey";

// NSCocoaErrorDomain codes of Core Data.
enum CoreDataErrorCode : int {
  NSPersistentStoreInvalidTypeError = 134000,
  NSPersistentStoreOpenError = 134080,
};

// "NSPersistentStore": one added store.
class PF_EXPORT PersistentStore : public Object {
 public:
  static Class* runtimeClass();

  std::string type;
  std::optional<URL> url;  // set when added
};

// "NSPersistentStoreCoordinator".
class PF_EXPORT PersistentStoreCoordinator : public Object {
 public:
  static Class* runtimeClass();

  std::vector<Id> stores;
};

}  // namespace pf

namespace pf::msg::NSPersistentStore {
inline constinit const Message<std::string()> type{"type"};
inline constinit const Message<std::optional<pf::URL>()> URL{"URL"};
}  // namespace pf::msg::NSPersistentStore

namespace pf::msg::NSPersistentStoreCoordinator {
// The store, or nil with the error: a type without a file, a URL that is not
// a file URL, a protection value that is not a protection class, or a file
// that cannot be made or marked.
inline constinit const Message<Id(const std::string& type, const std::string& configuration, const pf::URL&,
                                  const PlistDictionary& options, ErrorOut)>
    addPersistentStoreWithType{"addPersistentStoreWithType:configuration:URL:options:error:"};
inline constinit const Message<std::vector<Id>()> persistentStores{"persistentStores"};
}  // namespace pf::msg::NSPersistentStoreCoordinator
