/*
 * Manages the log folder: finds it, creates files in it, measures it and deletes old entries. The
 * path is worked out anew on each call and the sizes are read from disk, so no state but the
 * shared date formatter lives here. Rotation first measures the whole tree, then lists the top
 * level by creation date and removes from the old end. Failures are reported and mostly worked
 * around, so a caller learns of them from the system log and not from the results.
 */
#include "base/LWLogHelper.h"

#include <algorithm>
#include <vector>

#include "platform/app/FileManager.h"
#include "platform/app/PerProcess.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/SystemLog.h"
#include "platform/i18n/DateFormatter.h"

namespace {

namespace nsfm = pf::msg::NSFileManager;

constexpr const char* kLogsFolderName = "LanternwayLogs";

// Measuring and rotation both skip these names, so a hidden file neither counts towards the limit
// nor gets deleted.
bool isHidden(const std::string& name) { return !name.empty() && name.front() == '.'; }

// An empty folder gives the bare name, as a slash in front would turn it into a path from the
// root.
std::string joinPath(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

pf::URL fileURL(const std::string& path) { return pf::URL::fileURL(path); }

// One entry of the folder as rotation sees it.
struct FolderEntry {
  std::string path;
  std::optional<pf::Date> created;
  // Stays empty when the size can't be read; rotation then counts the entry as 0 bytes.
  std::optional<std::uint64_t> size;
};

std::optional<pf::PlistDictionary> attributesOf(const std::string& path, std::optional<pf::Error>* error) {
  return pf::FileManager::defaultManager()->attributesOfItem(path, error);
}

std::string errorDescription(const std::optional<pf::Error>& error) {
  return error ? error->description() : std::string("(null)");
}

// Answers the visible entries of the top level, oldest first. A subfolder is one entry and is not
// descended into. An entry with unreadable attributes stays in the list; an unreadable folder
// gives an empty one.
std::vector<FolderEntry> listForRotation(const std::string& folder) {
  std::vector<FolderEntry> entries;
  auto names = pf::FileManager::defaultManager()->contentsOfDirectory(folder);
  if (!names) return entries;
  for (const std::string& name : *names) {
    if (isHidden(name)) continue;
    FolderEntry entry{joinPath(folder, name), std::nullopt, std::nullopt};
    std::optional<pf::Error> error;
    auto attributes = attributesOf(entry.path, &error);
    const pf::Plist* created = attributes ? attributes->find(pf::NSFileCreationDate) : nullptr;
    if (created && created->asDate()) {
      entry.created = created->asDate();
    } else {
      LWLogHelper::reportFailure(pf::format("Error retrieving creationDate at URL %@. Error %@",
                                            fileURL(entry.path).absoluteString(), errorDescription(error)));
    }
    const pf::Plist* size = attributes ? attributes->find(pf::NSFileSize) : nullptr;
    if (size && size->asUInt64()) entry.size = size->asUInt64();
    entries.push_back(std::move(entry));
  }
  // Entries without a creation date compare as equal to every other; a
  // stable merge sort stays within bounds whatever the comparator says.
  std::stable_sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    if (!a.created || !b.created) return false;
    return *a.created < *b.created;
  });
  return entries;
}

}  // namespace

// Bypasses LWLog because its lines also go to the line sinks, the log file writer among them: a
// failure of the file work could then set off the same work again.
void LWLogHelper::reportFailure(std::string_view message) {
  pf::systemLog(pf::format("[Lanternway:Error]: %@", message));
}

std::shared_ptr<pf::DateFormatter> LWLogHelper::timestampDateFormatter() {
  // Never deleted, so the formatter's holder has no destructor that could run while another thread
  // still logs at exit.
  static auto* shared = new pf::PerProcess<pf::DateFormatter>();
  return shared->get([] {
    auto formatter = pf::make<pf::DateFormatter>();
    pf::msg::NSDateFormatter::setDateFormat(formatter, std::string("yyyy-MM-dd H.mm.ss.SSS"));
    return formatter;
  });
}

std::string LWLogHelper::appendDateToFileName(pf::Date date, std::string_view baseName) {
  const std::string stamp = pf::msg::NSDateFormatter::stringFromDate(timestampDateFormatter(), date);
  return std::string(baseName) + pf::format(" %@.log", stamp);
}

std::optional<pf::URL> LWLogHelper::lanternwayLogsFolderURL() {
  auto path = lanternwayLogsFolderPath();
  if (!path) return std::nullopt;
  return fileURL(*path);
}

std::optional<std::string> LWLogHelper::lanternwayLogsFolderPath() {
  if (!pf::AppProcess::current()) return std::nullopt;
  const std::vector<pf::URL> folders = nsfm::URLsForDirectory(
      pf::FileManager::defaultManager(), static_cast<std::int64_t>(pf::SearchPathDirectory::ApplicationSupport),
      pf::NSUserDomainMask);
  if (folders.empty()) return std::nullopt;
  return joinPath(folders.back().path(), kLogsFolderName);
}

std::uint64_t LWLogHelper::lanternwayLogsFolderSize() {
  auto path = lanternwayLogsFolderPath();
  return path ? sizeOfFolder(*path) : 0;
}

// Descends into subfolders: files of 100 and 50 bytes and a subfolder holding 30 give 180. A
// folder that can't be listed counts as 0, and so does a file whose size can't be read, which is
// also reported.
std::uint64_t LWLogHelper::sizeOfFolder(const std::string& path) {
  auto manager = pf::FileManager::defaultManager();
  auto names = manager->contentsOfDirectory(path);
  if (!names) return 0;
  std::uint64_t total = 0;
  for (const std::string& name : *names) {
    if (isHidden(name)) continue;
    const std::string entry = joinPath(path, name);
    bool isDirectory = false;
    if (manager->fileExists(entry, &isDirectory) && isDirectory) {
      total += sizeOfFolder(entry);
      continue;
    }
    auto attributes = attributesOf(entry, nullptr);
    const pf::Plist* size = attributes ? attributes->find(pf::NSFileSize) : nullptr;
    if (size && size->asUInt64()) {
      total += *size->asUInt64();
    } else {
      reportFailure(pf::format("Error retrieving fileSize at URL %@", fileURL(entry).absoluteString()));
    }
  }
  return total;
}

void LWLogHelper::rotateLogFiles() {
  auto folder = lanternwayLogsFolderPath();
  if (!folder) return;
  // Signed, so that a folder below the limit gives a negative excess where an unsigned difference
  // would wrap to a huge one.
  std::int64_t excess = static_cast<std::int64_t>(sizeOfFolder(*folder)) - LWLogFolderMaxSize;
  if (excess < 1) return;
  std::vector<FolderEntry> entries = listForRotation(*folder);
  auto manager = pf::FileManager::defaultManager();
  std::size_t oldest = 0;
  // At least two entries must remain before one is deleted, which keeps the last in the list. With
  // an excess of 300 and oldest files of 200 and 150 bytes, the excess falls to 100, then to -50,
  // and the loop ends.
  while (excess >= 1 && entries.size() - oldest >= 2) {
    const FolderEntry& entry = entries[oldest];
    const std::string url = fileURL(entry.path).absoluteString();
    if (!entry.size) reportFailure(pf::format("Error retrieving fileSize at URL %@. Error %@", url, "(null)"));
    std::optional<pf::Error> error;
    // A failed removal ends the rotation, so newer files are not deleted in place of one that is
    // stuck.
    if (!manager->removeItem(entry.path, &error)) {
      reportFailure(
          pf::format("Failed to remove file %@. Delta is %lld. Error %@", url, excess, errorDescription(error)));
      return;
    }
    // An unknown size takes nothing off the excess, so the loop goes on to the next entry.
    excess -= static_cast<std::int64_t>(entry.size.value_or(0));
    ++oldest;
  }
}

std::string LWLogHelper::createLogFileWithName(const std::string& name) {
  auto manager = pf::FileManager::defaultManager();
  const std::string folder = lanternwayLogsFolderPath().value_or(std::string());
  const pf::URL folderURL = fileURL(folder);
  bool isDirectory = false;
  bool exists = manager->fileExists(folder, &isDirectory);
  // A plain file with the folder's name has to go first, since no folder can be made in its place.
  if (exists && !isDirectory) {
    if (!manager->removeItem(folder)) {
      reportFailure(pf::format("Error removing file named same with the folder %@", folderURL.absoluteString()));
    }
    // Set even if the removal failed: the creation below is then tried anyway and reports its own
    // failure.
    exists = false;
  }
  if (!exists && !manager->createDirectory(folder, true)) {
    reportFailure(pf::format("Failed to create folder %@", folderURL.absoluteString()));
  }
  // The mark belongs to the folder itself, so it can only be set once the folder exists. It is set
  // again on each call.
  if (!pf::setResourceValue(folderURL, pf::NSURLIsExcludedFromBackupKey, pf::Plist(true))) {
    reportFailure(pf::format("Can't set attributes %@", folderURL.absoluteString()));
  }

  const std::string path = joinPath(folder, name);
  if (manager->fileExists(path, &isDirectory) && isDirectory) {
    if (!manager->removeItem(path)) {
      reportFailure(pf::format("Error removing folder named same with the file %@", fileURL(path).absoluteString()));
    }
  }
  // An existing file is not created again, which keeps the lines already in it.
  if (!manager->fileExists(path)) {
    // With this protection class the file stays accessible while the device is locked, once the
    // user has unlocked it after a restart. A stricter class would stop logging at each lock.
    const pf::PlistDictionary attributes{
        {pf::NSFileProtectionKey, pf::Plist(pf::NSFileProtectionCompleteUntilFirstUserAuthentication)}};
    if (!manager->createFile(path, pf::make<pf::Data>(pf::Bytes()), attributes)) {
      reportFailure("Failed to create lanternway log file.");
    }
  }
  return path;
}

// Full begins at the limit itself, while rotateLogFiles needs at least one byte more: at exactly
// 20971520 bytes this answers true and rotation deletes nothing.
bool LWLogHelper::isLogsStorageFull() {
  return lanternwayLogsFolderSize() >= static_cast<std::uint64_t>(LWLogFolderMaxSize);
}
