#include "platform/foundation/URL.h"

#include <filesystem>

#include "platform/host/Env.h"

// A file URL is the one URL that asks the host (whether its path is a
// folder), so it is made beside the door rather than with the other URLs.

namespace pf {

URL URL::fileURL(std::string_view path, std::optional<bool> isDirectory) {
  std::string full(path);
  if (full.empty() || full[0] != '/') {
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    full = cwd + full;
  }
  bool directory = isDirectory.value_or(false);
  if (!isDirectory) {
    auto info = Env::current().stat(full);
    directory = info && info->kind == FileKind::Directory;
  }
  if (directory && full.back() != '/') full += '/';
  std::string text = "file://";
  text += percentEncode(full, URLCharacterSet::Path);
  return *parse(text);
}

}  // namespace pf
