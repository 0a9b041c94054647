#include "platform/device/DeviceState.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace pf::detail {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStateFile = "device.state";
constexpr const char* kLockFile = "device.lock";

// Holds an flock on the device's lock file for its lifetime.
class FileLock {
 public:
  FileLock(const fs::path& root, int operation) {
    fd_ = ::open((root / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "device lock");
    while (::flock(fd_, operation) != 0) {
      if (errno != EINTR) {
        int err = errno;
        ::close(fd_);
        throw std::system_error(err, std::generic_category(), "device lock");
      }
    }
  }
  ~FileLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

std::string join(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Values never hold tabs or newlines: identifiers, schemes, versions, flags.
void checkField(const std::string& value) {
  if (value.find_first_of("\t\n\r,") != std::string::npos)
    throw std::invalid_argument("device setting holds a tab, comma or line break: " + value);
}

DeviceState readUnlocked(const fs::path& root) {
  DeviceState state;
  std::ifstream in(root / kStateFile);
  std::string line;
  while (std::getline(in, line)) {
    auto fields = split(line, '\t');
    if (fields.empty()) continue;
    if (fields[0] == "set" && fields.size() >= 2) {
      state.settings[fields[1]] = fields.size() > 2 ? fields[2] : "";
    } else if (fields[0] == "app" && fields.size() >= 3) {
      InstalledApp app;
      app.bundleIdentifier = fields[1];
      app.present = fields[2] == "1";
      if (fields.size() > 3) app.urlSchemes = split(fields[3], ',');
      if (fields.size() > 4) app.appGroups = split(fields[4], ',');
      if (fields.size() > 5) app.keychainAccessGroups = split(fields[5], ',');
      state.apps[app.bundleIdentifier] = app;
    }
  }
  return state;
}

void writeUnlocked(const fs::path& root, const DeviceState& state) {
  std::ostringstream out;
  for (const auto& [key, value] : state.settings) {
    checkField(key);
    checkField(value);
    out << "set\t" << key << '\t' << value << '\n';
  }
  for (const auto& [id, app] : state.apps) {
    checkField(id);
    for (const auto& s : app.urlSchemes) checkField(s);
    for (const auto& g : app.appGroups) checkField(g);
    for (const auto& g : app.keychainAccessGroups) checkField(g);
    out << "app\t" << id << '\t' << (app.present ? "1" : "0") << '\t' << join(app.urlSchemes, ',') << '\t'
        << join(app.appGroups, ',') << '\t' << join(app.keychainAccessGroups, ',') << '\n';
  }
  fs::path tmp = root / (std::string(kStateFile) + ".tmp");
  {
    std::ofstream file(tmp, std::ios::trunc);
    file << out.str();
    file.flush();
    if (!file) throw std::runtime_error("cannot write device state in " + root.string());
  }
  fs::rename(tmp, root / kStateFile);
}

}  // namespace

std::string DeviceState::get(const std::string& key, const std::string& fallback) const {
  auto it = settings.find(key);
  return it == settings.end() ? fallback : it->second;
}

DeviceState DeviceState::read(const fs::path& root) {
  FileLock lock(root, LOCK_SH);
  return readUnlocked(root);
}

void DeviceState::update(const fs::path& root, const std::function<void(DeviceState&)>& change) {
  FileLock lock(root, LOCK_EX);
  DeviceState state = readUnlocked(root);
  change(state);
  writeUnlocked(root, state);
}

}  // namespace pf::detail
