#include "platform/security/KeychainStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include <openssl/crypto.h>

namespace pf::detail {
namespace {

namespace fs = std::filesystem;

constexpr char kMagic[] = "PFKC1\n";
constexpr std::size_t kMagicLength = sizeof(kMagic) - 1;

// One mutex for every store in this OS process: flock excludes other
// processes, this keeps threads of this one from racing on the temp file.
std::mutex& storeMutex() {
  static std::mutex m;
  return m;
}

void putBlob(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size) {
  const auto n = static_cast<std::uint32_t>(size);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), data, data + size);
}
void putString(std::vector<std::uint8_t>& out, const std::string& s) {
  putBlob(out, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

struct Reader {
  const std::vector<std::uint8_t>& in;
  std::size_t at = 0;
  bool blob(std::vector<std::uint8_t>& out) {
    if (in.size() - at < 4) return false;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
    at += 4;
    if (in.size() - at < n) return false;
    out.assign(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return true;
  }
  bool string(std::string& out) {
    std::vector<std::uint8_t> bytes;
    if (!blob(bytes)) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
  }
  bool byte(std::uint8_t& out) {
    if (at >= in.size()) return false;
    out = in[at++];
    return true;
  }
};

std::vector<std::uint8_t> readFile(const fs::path& path) {
  std::vector<std::uint8_t> bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

void writeAll(int fd, const std::vector<std::uint8_t>& bytes, const fs::path& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("keychain: cannot write " + path.string() + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

// Holds the exclusive lock of the keychain folder.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& directory) {
    fs::create_directories(directory);
    ::chmod(directory.c_str(), 0700);
    fd_ = ::open((directory / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error("keychain: cannot open the lock in " + directory.string());
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

void wipe(std::vector<std::uint8_t>& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace

std::vector<std::uint8_t> encodeKeychainItems(const std::vector<KeychainItem>& items) {
  std::vector<std::uint8_t> out(kMagic, kMagic + kMagicLength);
  for (const auto& item : items) {
    putString(out, item.service);
    putString(out, item.account);
    putString(out, item.accessGroup);
    putBlob(out, item.data.data(), item.data.size());
    out.push_back(static_cast<std::uint8_t>(item.accessibility));
    out.push_back(item.userPresence ? 1 : 0);
    out.push_back(item.synchronizable ? 1 : 0);
  }
  return out;
}

bool decodeKeychainItems(const std::vector<std::uint8_t>& bytes, std::vector<KeychainItem>& items) {
  if (bytes.size() < kMagicLength || std::memcmp(bytes.data(), kMagic, kMagicLength) != 0) return false;
  Reader r{bytes, kMagicLength};
  std::vector<KeychainItem> decoded;
  while (r.at < bytes.size()) {
    KeychainItem item;
    std::uint8_t accessibility = 0, presence = 0, sync = 0;
    if (!r.string(item.service) || !r.string(item.account) || !r.string(item.accessGroup) || !r.blob(item.data) ||
        !r.byte(accessibility) || !r.byte(presence) || !r.byte(sync))
      return false;
    if (accessibility < static_cast<std::uint8_t>(Accessibility::WhenUnlocked) ||
        accessibility > static_cast<std::uint8_t>(Accessibility::AlwaysThisDeviceOnly) || presence > 1 || sync > 1)
      return false;
    item.accessibility = static_cast<Accessibility>(accessibility);
    item.userPresence = presence == 1;
    item.synchronizable = sync == 1;
    decoded.push_back(std::move(item));
  }
  items = std::move(decoded);
  return true;
}

// The items on disk; the caller holds both locks. The file's bytes hold
// secrets and are wiped once decoded.
std::vector<KeychainItem> KeychainStore::readLocked() const {
  std::vector<std::uint8_t> bytes = readFile(itemsPath());
  std::vector<KeychainItem> items;
  decodeKeychainItems(bytes, items);
  wipe(bytes);
  return items;
}

std::vector<KeychainItem> KeychainStore::read() const {
  std::lock_guard<std::mutex> guard(storeMutex());
  FolderLock lock(directory_);
  return readLocked();
}

bool KeychainStore::update(const std::function<bool(std::vector<KeychainItem>&)>& change) const {
  std::lock_guard<std::mutex> guard(storeMutex());
  FolderLock lock(directory_);
  std::vector<KeychainItem> items = readLocked();
  if (!change(items)) return false;

  std::vector<std::uint8_t> encoded = encodeKeychainItems(items);
  const fs::path temp = directory_ / "items.db.tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    wipe(encoded);
    throw std::runtime_error("keychain: cannot create " + temp.string() + ": " + std::strerror(errno));
  }
  ::fchmod(fd, 0600);
  try {
    writeAll(fd, encoded, temp);
  } catch (...) {
    ::close(fd);
    wipe(encoded);
    throw;
  }
  ::fsync(fd);
  ::close(fd);
  wipe(encoded);
  if (::rename(temp.c_str(), itemsPath().c_str()) != 0)
    throw std::runtime_error("keychain: cannot replace " + itemsPath().string() + ": " + std::strerror(errno));
  return true;
}

}  // namespace pf::detail
