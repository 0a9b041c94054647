/*
 * Implements NSFileManager as a runtime class: the C++ methods of FileManager only send messages,
 * and the functions registered in runtimeClass() answer them by calling the files functions.
 * Attribute dictionaries are first turned into AttributeChanges, so a value of the wrong kind ends
 * the call before the file system is touched. Failed file calls become errors in fail(), while bad
 * attributes and URLs that are not file URLs get errors built here. The free functions for open
 * files and URL resource values share these same conversions.
 */
#include "platform/app/FileManager.h"

#include <mutex>

#include "platform/app/AppProcess.h"
#include "platform/app/PerProcess.h"
#include "platform/files/FileErrors.h"
#include "platform/files/FileOps.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {
namespace {

using files::AttributeChanges;
using SystemClock = std::chrono::system_clock;

// Goes through seconds since 1970 held in a double; the cast to the clock's own tick drops what is
// finer than a tick, so a date may come back from toDate slightly changed.
SystemClock::time_point toTimePoint(Date d) {
  return SystemClock::time_point(
      std::chrono::duration_cast<SystemClock::duration>(std::chrono::duration<double>(d.timeIntervalSince1970())));
}
Date toDate(SystemClock::time_point t) {
  return Date::fromTimeIntervalSince1970(std::chrono::duration<double>(t.time_since_epoch()).count());
}

// Translates a failed file call into the OS's error, once, at the edge.
bool fail(ErrorOut error, const Failure& cause, const std::string& path, bool writing) {
  // The error pointer may be null: the caller then learns of the failure from the false result
  // alone, and no error is built.
  if (error) *error = fileError(cause, path, writing);
  return false;
}

// The failure is looked at only when the status is not ok, and a success leaves the caller's error
// as it was. The result can be returned directly from a method that reports through a bool and an
// ErrorOut.
bool succeeded(const Status& status, ErrorOut error, const std::string& path, bool writing) {
  return status.ok() || fail(error, status.error(), path, writing);
}

// Attribute dictionary -> changes; false for a value of the wrong kind.
bool toChanges(const PlistDictionary& attributes, AttributeChanges& changes) {
  // The changes are filled in as the loop goes, so after a false result they may hold some of the
  // values. Each caller here gives up at that point and applies none of them.
  for (const auto& [key, value] : attributes) {
    if (key == NSFileProtectionKey) {
      // Being text is not enough: the string must also name a known protection class, so a
      // misspelt one fails the whole call and is not skipped like an unknown key.
      if (!value.asString() || !isFileProtectionClass(*value.asString())) return false;
      changes.protectionClass = *value.asString();
    } else if (key == NSFileCreationDate || key == NSFileModificationDate) {
      auto date = value.asDate();
      if (!date) return false;
      (key == NSFileCreationDate ? changes.creationDate : changes.modificationDate) = toTimePoint(*date);
    } else if (key == NSFilePosixPermissions) {
      auto mode = value.asInt64();
      // The limit is octal: 07777 is 4095, the nine permission bits plus set-user-ID, set-group-ID
      // and sticky. A mode of 0644 (420) passes, 010000 (4096) is refused. The check also makes
      // the narrowing to 16 bits below lossless.
      if (!mode || *mode < 0 || *mode > 07777) return false;
      changes.posixPermissions = static_cast<uint16_t>(*mode);
    } else if (key == NSFileImmutable) {
      // An integer is accepted beside a boolean, so a flag given as 0 or 1 works; text, dates and
      // other kinds fail the call.
      if (!value.isBool() && !value.isInteger()) return false;
      changes.immutable = value.boolValue();
    } else if (key == NSURLIsExcludedFromBackupKey) {
      if (!value.isBool() && !value.isInteger()) return false;
      changes.excludedFromBackup = value.boolValue();
    }
    // Other keys (size, type, owner...) are read-only here and ignored.
  }
  // An empty dictionary, or one holding only ignored keys, also succeeds and leaves the changes as
  // they were passed in.
  return true;
}

// The counterpart of toChanges: each attribute that can be set there is reported here under the
// same key and in a kind accepted there. The type and size are extra, and toChanges ignores them
// when a caller passes the dictionary back.
PlistDictionary toDictionary(const files::Attributes& a) {
  PlistDictionary d;
  d.set(NSFileType, files::fileTypeName(a.type));
  d.set(NSFileSize, static_cast<std::uint64_t>(a.size));
  d.set(NSFileCreationDate, toDate(a.creationDate));
  d.set(NSFileModificationDate, toDate(a.modificationDate));
  d.set(NSFilePosixPermissions, static_cast<std::int64_t>(a.posixPermissions));
  d.set(NSFileImmutable, a.immutable);
  // Without a protection class the key is left out, so a reader must expect it to be absent.
  if (a.protectionClass) d.set(NSFileProtectionKey, *a.protectionClass);
  d.set(NSURLIsExcludedFromBackupKey, a.excludedFromBackup);
  return d;
}

// The items below FOLDER, each as RELATIVE joined with its name, folders
// before their contents; links are not followed.
void appendSubpaths(const std::filesystem::path& folder, const std::string& relative, std::vector<std::string>& out) {
  auto names = files::contentsOfDirectory(folder);
  // A folder that cannot be listed adds nothing and reports nothing; the walk goes on with the
  // items beside it. A caller that needs to know whether the top folder is readable has to check
  // that itself.
  if (!names) return;
  for (const std::string& name : *names) {
    // At the top relative is empty and the name "a" stays "a"; inside that folder "a" and "b" make
    // "a/b". Without the test, top items would start with a slash and look like absolute paths.
    const std::string item = relative.empty() ? name : relative + "/" + name;
    out.push_back(item);
    auto attributes = files::attributesOfItem(folder / name);
    // An item whose attributes cannot be read keeps the entry just added but is not entered. The
    // recursion takes both the real folder, for listing, and the relative item, for the names it
    // adds.
    if (attributes && attributes->type == files::FileType::Directory) appendSubpaths(folder / name, item, out);
  }
}

// An attribute the file system was never asked about: no POSIX error under it.
bool invalidAttributes(ErrorOut error, const std::string& path) {
  if (error) {
    PlistDictionary info;
    info.set(NSFilePathErrorKey, path);
    *error = Error(NSCocoaErrorDomain, NSFileWriteUnknownError, std::move(info));
  }
  return false;
}

// The counterpart of invalidAttributes for a URL that is not a file URL: it records the whole URL,
// since there is no file path to name. It returns false so that callers can return its result
// directly.
bool urlError(ErrorOut error, const URL& url) {
  if (error) {
    PlistDictionary info;
    info.set(NSURLErrorFailingURLStringErrorKey, url.absoluteString());
    *error = Error(NSCocoaErrorDomain, 518, std::move(info));  // unsupported scheme
  }
  return false;
}

// +defaultManager's instance.
Id sharedManager() {
  // The holder is made at the first call and not deleted, so no destructor runs for it at exit
  // while other code may still ask for the manager.
  static auto* shared = new PerProcess<FileManager>();
  return shared->get([] { return make<FileManager>(); });
}

}  // namespace

// The changes go through the descriptor; the path is used only to name the file in an error, and
// is not opened or looked up here.
bool setAttributesOfOpenFile(const PlistDictionary& attributes, int fd, const std::string& path, ErrorOut error) {
  AttributeChanges changes;
  if (!toChanges(attributes, changes)) return invalidAttributes(error, path);
  return succeeded(files::setAttributesOfOpenFile(fd, changes), error, path, true);
}

// Renames the URL resource key to the matching file attribute and then takes the same route as a
// dictionary of attributes, so the checks in toChanges apply to both. A key with no match here is
// reported as an invalid attribute, where toChanges would have ignored it.
bool setResourceValue(const URL& url, const std::string& key, const Plist& value, ErrorOut error) {
  if (!url.isFileURL()) return urlError(error, url);
  PlistDictionary attributes;
  if (key == NSURLIsExcludedFromBackupKey) attributes.set(NSURLIsExcludedFromBackupKey, value);
  else if (key == NSURLFileProtectionKey) attributes.set(NSFileProtectionKey, value);
  else if (key == NSURLCreationDateKey) attributes.set(NSFileCreationDate, value);
  else return invalidAttributes(error, url.path());
  AttributeChanges changes;
  if (!toChanges(attributes, changes)) return invalidAttributes(error, url.path());
  return succeeded(files::setAttributesOfItem(url.path(), changes), error, url.path(), true);
}

// An empty Plist has two meanings: the call failed and error was set, or there is no value for
// this key and error was left alone.
Plist resourceValue(const URL& url, const std::string& key, ErrorOut error) {
  if (!url.isFileURL()) {
    urlError(error, url);
    return Plist();
  }
  // The attributes are read before the key is looked at, so an item that cannot be read gives an
  // error even for a key that is not supported.
  auto attributes = files::attributesOfItem(url.path());
  if (!attributes) {
    fail(error, attributes.error(), url.path(), false);
    return Plist();
  }
  if (key == NSURLIsExcludedFromBackupKey) return attributes->excludedFromBackup;
  if (key == NSURLIsDirectoryKey) return attributes->type == files::FileType::Directory;
  if (key == NSURLCreationDateKey) return toDate(attributes->creationDate);
  if (key == NSURLFileProtectionKey && attributes->protectionClass) return *attributes->protectionClass;
  // Reached for an unsupported key and also for a protection key on an item that has no protection
  // class.
  return Plist();
}

// Needs an app process, as the paths are those of its container.
std::string searchPathForDirectory(SearchPathDirectory directory) {
  const AppContainer& c = AppProcess::require().container();
  switch (directory) {
    case SearchPathDirectory::Documents: return c.documents.string();
    case SearchPathDirectory::Library: return c.library.string();
    case SearchPathDirectory::ApplicationSupport: return c.applicationSupport.string();
    case SearchPathDirectory::Caches: return c.caches.string();
  }
  // Reached when an integer from a message was cast to the enum and matches no case: the answer is
  // then the Documents folder, not an empty path.
  return c.documents.string();
}

// Sends the class message and does not call sharedManager() directly, so C++ callers and senders
// of the message reach the same implementation.
std::shared_ptr<FileManager> FileManager::defaultManager() {
  return objectAs<FileManager>(msg::NSFileManager::defaultManager(runtimeClass()));
}

bool FileManager::fileExists(const std::string& path, bool* isDirectory) {
  // The pointer decides which of two messages is sent, so from here the longer one does not
  // receive a null pointer.
  if (isDirectory) return msg::NSFileManager::fileExistsAtPathIsDirectory(this, path, isDirectory);
  return msg::NSFileManager::fileExistsAtPath(this, path);
}
bool FileManager::createFile(const std::string& path, const Id& contents, const PlistDictionary& attributes) {
  return msg::NSFileManager::createFileAtPath(this, path, contents, attributes);
}
bool FileManager::createDirectory(const std::string& path, bool withIntermediates, const PlistDictionary& attributes,
                                  ErrorOut error) {
  return msg::NSFileManager::createDirectoryAtPath(this, path, withIntermediates, attributes, error);
}
bool FileManager::removeItem(const std::string& path, ErrorOut error) {
  return msg::NSFileManager::removeItemAtPath(this, path, error);
}
bool FileManager::moveItem(const std::string& from, const std::string& to, ErrorOut error) {
  return msg::NSFileManager::moveItemAtPath(this, from, to, error);
}
bool FileManager::copyItem(const std::string& from, const std::string& to, ErrorOut error) {
  return msg::NSFileManager::copyItemAtPath(this, from, to, error);
}
// An empty folder gives an empty list and a failure gives nullopt, so test the optional and not
// the size.
std::optional<std::vector<std::string>> FileManager::contentsOfDirectory(const std::string& path, ErrorOut error) {
  return msg::NSFileManager::contentsOfDirectoryAtPath(this, path, error);
}
std::optional<PlistDictionary> FileManager::attributesOfItem(const std::string& path, ErrorOut error) {
  return msg::NSFileManager::attributesOfItemAtPath(this, path, error);
}
bool FileManager::setAttributes(const PlistDictionary& attributes, const std::string& path, ErrorOut error) {
  return msg::NSFileManager::setAttributesOfItemAtPath(this, attributes, path, error);
}
Id FileManager::contentsAtPath(const std::string& path) { return msg::NSFileManager::contentsAtPath(this, path); }
// The registered method puts a slash after the path, so a file name can be appended as it is.
std::string FileManager::temporaryDirectory() { return msg::NSFileManager::temporaryDirectory(this); }
std::string FileManager::pathForDirectory(SearchPathDirectory directory) {
  // The directory crosses the message as a plain integer and is cast back by the registered
  // method, which is how values outside the enum can arrive there.
  return msg::NSFileManager::pathForDirectory(this, static_cast<std::int64_t>(directory));
}

Class* FileManager::runtimeClass() {
  using S = const std::string&;
  // A function-local static: the class is built once, at the first call, and later or concurrent
  // calls get the same pointer.
  static Class* cls =
      ClassBuilder("NSFileManager")
          .native<FileManager>()
          .method(msg::NSFileManager::defaultManager, [](Class*, Sel) { return sharedManager(); })
          .method(msg::NSFileManager::fileExistsAtPath,
                  [](FileManager*, Sel, S path) -> bool { return files::itemExists(path); })
          .method(
              msg::NSFileManager::fileExistsAtPathIsDirectory,
              [](FileManager*, Sel, S path, bool* isDirectory) -> bool { return files::itemExists(path, isDirectory); })
          .method(msg::NSFileManager::createFileAtPath,
                  [](FileManager*, Sel, S path, const Id& contents, const PlistDictionary& attrs) -> bool {
                    AttributeChanges changes;
                    // Checked before the file is made, so a bad attribute leaves no file behind.
                    // The message has no error argument, so the reason is lost to the caller.
                    if (!toChanges(attrs, changes)) return false;
                    // Null contents, or an object that is not Data, give a null pointer here and
                    // are passed on as empty bytes, not treated as a failure.
                    auto* data = dynamic_cast<Data*>(contents.get());
                    return files::createFile(path, data ? data->bytes() : ByteView(), changes).ok();
                  })
          .method(msg::NSFileManager::createDirectoryAtURL,
                  [](FileManager*, Sel, const URL& url, bool intermediates, const PlistDictionary& attrs,
                     ErrorOut error) -> bool {
                    // Must come before url.path() is used: the path of another kind of URL would
                    // otherwise be taken for a local folder.
                    if (!url.isFileURL()) return urlError(error, url);
                    AttributeChanges changes;
                    if (!toChanges(attrs, changes)) return invalidAttributes(error, url.path());
                    return succeeded(files::createDirectory(url.path(), intermediates, changes), error, url.path(),
                                     true);
                  })
          .method(
              msg::NSFileManager::createDirectoryAtPath,
              [](FileManager*, Sel, S path, bool intermediates, const PlistDictionary& attrs, ErrorOut error) -> bool {
                AttributeChanges changes;
                if (!toChanges(attrs, changes)) return invalidAttributes(error, path);
                return succeeded(files::createDirectory(path, intermediates, changes), error, path, true);
              })
          .method(msg::NSFileManager::removeItemAtPath,
                  [](FileManager*, Sel, S path, ErrorOut error) -> bool {
                    return succeeded(files::removeItem(path), error, path, true);
                  })
          .method(msg::NSFileManager::moveItemAtPath,
                  [](FileManager*, Sel, S from, S to, ErrorOut error) -> bool {
                    Status moved = files::moveItem(from, to);
                    // With EEXIST the item in the way is the destination, so the error names that:
                    // moving "/a" to an existing "/b" reports "/b". Other failures name the
                    // source.
                    return succeeded(moved, error, !moved && moved.error().systemError == EEXIST ? to : from, true);
                  })
          .method(msg::NSFileManager::copyItemAtPath,
                  [](FileManager*, Sel, S from, S to, ErrorOut error) -> bool {
                    Status copied = files::copyItem(from, to);
                    // Chooses the path to report as a move does.
                    return succeeded(copied, error, !copied && copied.error().systemError == EEXIST ? to : from, true);
                  })
          .method(msg::NSFileManager::contentsOfDirectoryAtPath,
                  [](FileManager*, Sel, S path, ErrorOut error) -> std::optional<std::vector<std::string>> {
                    auto names = files::contentsOfDirectory(path);
                    if (!names) {
                      fail(error, names.error(), path, false);
                      return std::nullopt;
                    }
                    return std::move(*names);
                  })
          .method(msg::NSFileManager::subpathsAtPath,
                  [](FileManager*, Sel, S path) -> std::optional<std::vector<std::string>> {
                    // This listing serves only as a check, and its names are dropped:
                    // appendSubpaths is silent on failure, so without it an unreadable path would
                    // give an empty list instead of nullopt.
                    if (!files::contentsOfDirectory(path)) return std::nullopt;
                    std::vector<std::string> subpaths;
                    appendSubpaths(path, "", subpaths);
                    return subpaths;
                  })
          .method(msg::NSFileManager::attributesOfItemAtPath,
                  [](FileManager*, Sel, S path, ErrorOut error) -> std::optional<PlistDictionary> {
                    auto attributes = files::attributesOfItem(path);
                    if (!attributes) {
                      fail(error, attributes.error(), path, false);
                      return std::nullopt;
                    }
                    return toDictionary(*attributes);
                  })
          .method(msg::NSFileManager::setAttributesOfItemAtPath,
                  [](FileManager*, Sel, const PlistDictionary& attrs, S path, ErrorOut error) -> bool {
                    AttributeChanges changes;
                    if (!toChanges(attrs, changes)) return invalidAttributes(error, path);
                    return succeeded(files::setAttributesOfItem(path, changes), error, path, true);
                  })
          .method(msg::NSFileManager::contentsAtPath,
                  [](FileManager*, Sel, S path) -> Id {
                    auto content = files::readFile(path);
                    // A file that cannot be read gives a null object, while an empty file still
                    // gives a Data object, so callers can tell them apart.
                    if (!content) return nullptr;
                    return make<Data>(std::move(*content));
                  })
          .method(msg::NSFileManager::temporaryDirectory,
                  [](FileManager*, Sel) -> std::string { return pf::temporaryDirectory().string() + "/"; })
          .method(msg::NSFileManager::pathForDirectory,
                  [](FileManager*, Sel, std::int64_t directory) -> std::string {
                    return searchPathForDirectory(static_cast<SearchPathDirectory>(directory));
                  })
          .method(msg::NSFileManager::URLsForDirectory,
                  [](FileManager*, Sel, std::int64_t directory, std::uint64_t domains) -> std::vector<URL> {
                    std::vector<URL> urls;
                    // The domains are a bit mask, and only the user bit leads to a folder here.
                    // Without it the list is empty; other bits set beside it change nothing.
                    if (!(domains & NSUserDomainMask)) return urls;
                    // Filters the integer before it is looked up: searchPathForDirectory would
                    // answer Documents for an unknown value, whereas this method must leave the
                    // list empty.
                    switch (static_cast<SearchPathDirectory>(directory)) {
                      case SearchPathDirectory::Library:
                      case SearchPathDirectory::Documents:
                      case SearchPathDirectory::Caches:
                      case SearchPathDirectory::ApplicationSupport:
                        urls.push_back(
                            URL::fileURL(searchPathForDirectory(static_cast<SearchPathDirectory>(directory)), true));
                        break;
                    }
                    return urls;
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSFileManager", &FileManager::runtimeClass);

}  // namespace pf
