#include "share-extension/Classes/SharedFileNames.h"

#include <cerrno>
#include <cmath>

#include "platform/app/FileOps.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Format.h"

namespace handvelle {
namespace {

constexpr std::size_t kMaxExtensionLength = 16;
// How many numbers after the current second are tried before giving up.
constexpr int kMaxNameTries = 1000;

}  // namespace

std::string pathExtensionOf(const pf::URL& url) {
  std::string path = url.path();
  auto slash = path.find_last_of('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = last.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string extension = last.substr(dot + 1);
  if (extension.size() > kMaxExtensionLength || extension.find('\0') != std::string::npos) return {};
  return extension;
}

std::string sharedFileName(const char* format, std::int64_t number, const std::string& extension) {
  return pf::formatTrusted(format, {static_cast<int>(number), extension});
}

std::optional<std::filesystem::path> reserveSharedFile(const std::filesystem::path& folder, const char* format,
                                                       const std::string& extension) {
  auto seconds = static_cast<std::int64_t>(std::floor(pf::Clock::now()));
  pf::files::WriteOptions exclusive;
  exclusive.withoutOverwriting = true;
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    std::filesystem::path candidate = folder / sharedFileName(format, seconds + attempt, extension);
    pf::Status made = pf::files::writeFile(candidate, {}, exclusive);
    if (made) return candidate;
    if (made.error().posixError() != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace handvelle
