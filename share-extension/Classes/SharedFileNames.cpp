#include "share-extension/Classes/SharedFileNames.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "platform/base/ThreadAnnotations.h"
#include "platform/dispatch/Clock.h"
#include "platform/files/FileOps.h"
#include "platform/foundation/Format.h"
#include "share-extension/Classes/ShareRun.h"

namespace handvelle {
namespace {

constexpr std::size_t kMaxExtensionLength = 16;

// The last number taken per folder and format in this process: the next name
// starts after it, so a share of many files of one kind does not walk over
// every name it took already.
struct TakenNumbers {
  pf::Mutex mutex;
  std::map<std::pair<std::string, std::string>, std::int64_t> last PF_GUARDED_BY(mutex);
};
TakenNumbers& takenNumbers() {
  static auto* taken = new TakenNumbers();
  return *taken;
}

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
  TakenNumbers& taken = takenNumbers();
  pf::MutexLock lock(taken.mutex);
  std::int64_t& last = taken.last[{folder.string(), format}];
  auto number = std::max(static_cast<std::int64_t>(std::floor(pf::Clock::now())), last + 1);
  pf::files::WriteOptions exclusive;
  exclusive.withoutOverwriting = true;
  // Every number up to the name's limit is tried; the folder holds finitely
  // many names, so one is free unless the numbers run out.
  for (; number <= std::numeric_limits<int>::max(); ++number) {
    std::filesystem::path candidate = folder / sharedFileName(format, number, extension);
    pf::Status made = pf::files::writeFile(candidate, {}, exclusive);
    if (made) {
      last = number;
      recordReserved(candidate);  // a run killed from here on leaves it to the next run
      return candidate;
    }
    if (made.error().posixError() != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace handvelle
