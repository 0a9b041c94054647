/*
 * Adds file-backed stores to a coordinator without looking into the files' contents. An add call
 * checks the store type, then the URL, then the protection option, and only then touches the disk,
 * so a refused argument leaves no file behind. The store object joins the coordinator's list last,
 * once its file exists and carries the protection class, if one was named. Both runtime classes
 * are built on first use, through functions registered by name at the end.
 */
#include "platform/coredata/PersistentStoreCoordinator.h"

#include <cerrno>

#include "platform/files/FileErrors.h"
#include "platform/files/FileMarks.h"
#include "platform/files/FileOps.h"
#include "platform/foundation/Error.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {
namespace {

// Gives addStore one expression for its refusals: the error is written only if the caller asked
// for one, and the result is nil either way.
Id failStore(ErrorOut error, Error cause) {
  if (error) *error = std::move(cause);
  return nullptr;
}

// Opens the store file: made empty when missing (an empty file is an empty
// SQLite database), then marked with PROTECTION when the options name one.
Status openStoreFile(const std::string& path, const std::optional<std::string>& protection) {
  if (!files::itemExists(path)) {
    // An existing store keeps its bytes, since this write refuses to replace a file that appeared
    // after the check above.
    Status made = files::writeFile(path, ByteView(), {.withoutOverwriting = true});
    if (!made && made.error().posixError() != EEXIST) return made;  // EEXIST: another opener made it first
  }
  // With no option given, the file's present protection stays as it is.
  if (!protection) return Status();
  return files::setAttributesOfItem(path, {.protectionClass = protection});
}

Id addStore(PersistentStoreCoordinator* self, const std::string& type, const URL& url, const PlistDictionary& options,
            ErrorOut error) {
  if (type != NSSQLiteStoreType && type != NSBinaryStoreType)
    return failStore(error, Error(NSCocoaErrorDomain, NSPersistentStoreInvalidTypeError));
  if (!Data::checkFileURL(url, error)) return nullptr;
  std::optional<std::string> protection;
  if (const Plist* value = options.find(NSPersistentStoreFileProtectionKey)) {
    // A value that is not a string and a string that names no protection class both end here; an
    // absent option skips the block and is fine.
    if (!value->asString() || !isFileProtectionClass(*value->asString()))
      return failStore(error, Error(NSCocoaErrorDomain, NSPersistentStoreOpenError));
    protection = *value->asString();
  }
  if (Status opened = openStoreFile(url.path(), protection); !opened)
    return failStore(error, fileError(opened.error(), url.path(), true));
  auto store = make<PersistentStore>();
  store->type = type;
  store->url = url;
  // URLs are not compared, so adding one file twice lists two stores.
  self->stores.push_back(store);
  return store;
}

}  // namespace

Class* PersistentStore::runtimeClass() {
  static Class* cls = ClassBuilder("NSPersistentStore")
                          .native<PersistentStore>()
                          .method(msg::NSPersistentStore::type, [](PersistentStore* self, Sel) { return self->type; })
                          .method(msg::NSPersistentStore::URL, [](PersistentStore* self, Sel) { return self->url; })
                          .build();
  return cls;
}

Class* PersistentStoreCoordinator::runtimeClass() {
  // The unnamed second string is the configuration, which has no effect here.
  static Class* cls = ClassBuilder("NSPersistentStoreCoordinator")
                          .native<PersistentStoreCoordinator>()
                          .method(msg::NSPersistentStoreCoordinator::addPersistentStoreWithType,
                                  [](PersistentStoreCoordinator* self, Sel, const std::string& type, const std::string&,
                                     const URL& url, const PlistDictionary& options,
                                     ErrorOut error) -> Id { return addStore(self, type, url, options, error); })
                          .method(msg::NSPersistentStoreCoordinator::persistentStores,
                                  [](PersistentStoreCoordinator* self, Sel) { return self->stores; })
                          .build();
  return cls;
}

PF_REGISTER_CLASS("NSPersistentStore", &PersistentStore::runtimeClass);
PF_REGISTER_CLASS("NSPersistentStoreCoordinator", &PersistentStoreCoordinator::runtimeClass);

}  // namespace pf
