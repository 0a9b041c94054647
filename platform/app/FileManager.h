#pragma once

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

// File attribute keys and values of the OS.
inline constexpr const char* NSFileSize = "NSFileSize";
inline constexpr const char* NSFileType = "NSFileType";
inline constexpr const char* NSFileTypeRegular = "NSFileTypeRegular";
inline constexpr const char* NSFileTypeDirectory = "NSFileTypeDirectory";
inline constexpr const char* NSFileTypeSymbolicLink = "NSFileTypeSymbolicLink";
inline constexpr const char* NSFileCreationDate = "NSFileCreationDate";
inline constexpr const char* NSFileModificationDate = "NSFileModificationDate";
inline constexpr const char* NSFilePosixPermissions = "NSFilePosixPermissions";
inline constexpr const char* NSFileImmutable = "NSFileImmutable";
inline constexpr const char* NSFileProtectionKey = "NSFileProtectionKey";
inline constexpr const char* NSFileProtectionNone = "NSFileProtectionNone";
inline constexpr const char* NSFileProtectionComplete = "NSFileProtectionComplete";
inline constexpr const char* NSFileProtectionCompleteUnlessOpen = "NSFileProtectionCompleteUnlessOpen";
inline constexpr const char* NSFileProtectionCompleteUntilFirstUserAuthentication =
    "NSFileProtectionCompleteUntilFirstUserAuthentication";
// The backup-exclusion mark, a URL resource value on the OS; here it is also
// read and written as an attribute of this name.
inline constexpr const char* NSURLIsExcludedFromBackupKey = "NSURLIsExcludedFromBackupKey";

// Folders of the search-path functions, with the OS's values.
enum class SearchPathDirectory : std::int64_t { Library = 5, Documents = 9, Caches = 13, ApplicationSupport = 14 };
inline constexpr std::uint64_t NSUserDomainMask = 1;

// URL resource keys that setResourceValue/resourceValue understand.
inline constexpr const char* NSURLFileProtectionKey = "NSURLFileProtectionKey";
inline constexpr const char* NSURLCreationDateKey = "NSURLCreationDateKey";
inline constexpr const char* NSURLIsDirectoryKey = "NSURLIsDirectoryKey";

// The runtime class "NSFileManager" (messages below; path arguments are
// absolute paths, attributes use the keys above). The SDK and the wrapper
// exchange its methods by selector, so the C++ entry points send through the
// runtime.
//
// A protection value other than the four classes, or an attribute of the
// wrong type, fails with NSFileWriteUnknownError and changes nothing. Paths
// outside what the app's sandbox reaches fail with NSFileRead/
// WriteNoPermissionError over POSIX EPERM (see detail/Sandbox.h); new files are 0600.
class PF_EXPORT FileManager : public Object {
 public:
  static Class* runtimeClass();
  // The shared manager (one per app process), through +defaultManager.
  static std::shared_ptr<FileManager> defaultManager();

  bool fileExists(const std::string& path, bool* isDirectory = nullptr);
  bool createFile(const std::string& path, const Id& contents, const PlistDictionary& attributes = {});
  bool createDirectory(const std::string& path, bool withIntermediates, const PlistDictionary& attributes = {},
                       ErrorOut error = nullptr);
  bool removeItem(const std::string& path, ErrorOut error = nullptr);
  bool moveItem(const std::string& from, const std::string& to, ErrorOut error = nullptr);
  bool copyItem(const std::string& from, const std::string& to, ErrorOut error = nullptr);
  std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path, ErrorOut error = nullptr);
  std::optional<PlistDictionary> attributesOfItem(const std::string& path, ErrorOut error = nullptr);
  bool setAttributes(const PlistDictionary& attributes, const std::string& path, ErrorOut error = nullptr);
  Id contentsAtPath(const std::string& path);
  std::string temporaryDirectory();
  std::string pathForDirectory(SearchPathDirectory directory);
};

// The attributes setAttributes:ofItemAtPath:error: takes, set on the file
// open at FD instead of an item looked up by name, with that method's errors
// (PATH names the file in them): what was opened is what changes, whatever a
// link put at its name meanwhile leads to.
PF_EXPORT bool setAttributesOfOpenFile(const PlistDictionary& attributes, int fd, const std::string& path,
                                       ErrorOut error = nullptr);

// URL resource values of a file URL (NSURL's setResourceValue:forKey:error:
// and getResourceValue:forKey:error:): the backup-exclusion mark, the
// protection class, the creation date; "NSURLIsDirectoryKey" can be read.
PF_EXPORT bool setResourceValue(const URL& url, const std::string& key, const Plist& value, ErrorOut error = nullptr);
PF_EXPORT Plist resourceValue(const URL& url, const std::string& key, ErrorOut error = nullptr);

// The folder of the running app's container (AppProcessError when no app
// process runs): NSSearchPathForDirectoriesInDomains for the user domain.
PF_EXPORT std::string searchPathForDirectory(SearchPathDirectory directory);

}  // namespace pf

namespace pf::msg::NSFileManager {
using S = const std::string&;
inline constinit const ClassMessage<Id()> defaultManager{"defaultManager"};
inline constinit const Message<bool(S)> fileExistsAtPath{"fileExistsAtPath:"};
inline constinit const Message<bool(S, bool*)> fileExistsAtPathIsDirectory{"fileExistsAtPath:isDirectory:"};
inline constinit const Message<bool(S, const Id& data, const PlistDictionary&)> createFileAtPath{
    "createFileAtPath:contents:attributes:"};
inline constinit const Message<bool(const URL&, bool, const PlistDictionary&, ErrorOut)> createDirectoryAtURL{
    "createDirectoryAtURL:withIntermediateDirectories:attributes:error:"};
inline constinit const Message<bool(S, bool, const PlistDictionary&, ErrorOut)> createDirectoryAtPath{
    "createDirectoryAtPath:withIntermediateDirectories:attributes:error:"};
inline constinit const Message<bool(S, ErrorOut)> removeItemAtPath{"removeItemAtPath:error:"};
inline constinit const Message<bool(S, S, ErrorOut)> moveItemAtPath{"moveItemAtPath:toPath:error:"};
inline constinit const Message<bool(S, S, ErrorOut)> copyItemAtPath{"copyItemAtPath:toPath:error:"};
inline constinit const Message<std::optional<std::vector<std::string>>(S, ErrorOut)> contentsOfDirectoryAtPath{
    "contentsOfDirectoryAtPath:error:"};
// Every item below the folder as a path relative to it, each folder before
// its contents; a symbolic link is listed, never followed. Nil when the
// folder cannot be listed.
inline constinit const Message<std::optional<std::vector<std::string>>(S)> subpathsAtPath{"subpathsAtPath:"};
inline constinit const Message<std::optional<PlistDictionary>(S, ErrorOut)> attributesOfItemAtPath{
    "attributesOfItemAtPath:error:"};
inline constinit const Message<bool(const PlistDictionary&, S, ErrorOut)> setAttributesOfItemAtPath{
    "setAttributes:ofItemAtPath:error:"};
// An NSData, nil when the file cannot be read.
inline constinit const Message<Id(S)> contentsAtPath{"contentsAtPath:"};
inline constinit const Message<std::string()> temporaryDirectory{"temporaryDirectory"};
// A SearchPathDirectory.
inline constinit const Message<std::string(std::int64_t)> pathForDirectory{"pathForDirectory:"};
inline constinit const Message<std::vector<URL>(std::int64_t, std::uint64_t)> URLsForDirectory{
    "URLsForDirectory:inDomains:"};
}  // namespace pf::msg::NSFileManager
