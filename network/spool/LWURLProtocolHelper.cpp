/*
 * Makes spool files in one folder of the app's temporary directory and removes that folder as a
 * whole. A creation first ensures the folder, then joins the prefix and a unique string into a
 * name, and returns the path once the empty file exists; a failure of either disk step comes back
 * as no path. Cleanup deletes the folder with its contents, so the folder has to be ensured at
 * every creation.
 */
#include "network/spool/LWURLProtocolHelper.h"

#include "base/LWDirectory.h"
#include "platform/foundation/Format.h"
#include "platform/app/FileManager.h"
#include "platform/app/ProcessInfo.h"
#include "platform/runtime/Runtime.h"

namespace {
namespace fm = pf::msg::NSFileManager;

pf::Id fileManager() { return fm::defaultManager(pf::FileManager::runtimeClass()); }

// Adds a slash just where the folder lacks one: "/tmp/" and "a" give "/tmp/a", and so do "/tmp"
// and "a".
std::string joined(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}
}  // namespace

std::string LWURLProtocolHelper::spoolFolder() {
  return joined(fm::temporaryDirectory(fileManager()), kLWSpoolFolderName);
}

pf::Class* LWURLProtocolHelper::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWURLProtocolHelper")
          .method(lw::msg::LWURLProtocolHelper::createTemporaryFileWithPrefix,
                  [](pf::Class*, pf::Sel, const std::string& prefix) -> std::optional<std::string> {
                    const std::string folder = spoolFolder();
                    if (!Directory::createDirectory(folder)) return std::nullopt;
                    const std::string unique = pf::msg::NSProcessInfo::globallyUniqueString(
                        pf::msg::NSProcessInfo::processInfo(pf::ProcessInfo::runtimeClass()));
                    const std::string path = joined(folder, pf::format("%@-%@", prefix, unique));
                    const pf::PlistDictionary attributes{
                        {pf::NSFileProtectionKey, pf::Plist(std::string(pf::NSFileProtectionComplete))}};
                    if (!fm::createFileAtPath(fileManager(), path, nullptr, attributes)) return std::nullopt;
                    return path;
                  })
          .method(lw::msg::LWURLProtocolHelper::cleanup,
                  [](pf::Class*, pf::Sel) { fm::removeItemAtPath(fileManager(), spoolFolder(), nullptr); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWURLProtocolHelper", &LWURLProtocolHelper::runtimeClass);
