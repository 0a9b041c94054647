#include "platform/security/KeychainStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <openssl/evp.h>

namespace pf::detail {
namespace {

namespace fs = std::filesystem;

constexpr char kMagic[] = "PFKC2\n";
constexpr std::size_t kMagicLength = sizeof(kMagic) - 1;
constexpr std::size_t kChecksumLength = 8;

using Checksum = std::array<std::uint8_t, kChecksumLength>;

// One mutex for every store in this OS process: flock excludes other
// processes, this keeps threads of this one from racing on the temp file.
std::mutex& storeMutex() {
  static std::mutex m;
  return m;
}

// The first bytes of SHA-256 over one record; false when OpenSSL fails.
bool checksum(ByteView record, Checksum& out) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(record.data(), record.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length < kChecksumLength)
    return false;
  std::copy_n(digest.begin(), kChecksumLength, out.begin());
  return true;
}

void putBlob(SecretBytes& out, ByteView bytes) {
  const auto n = static_cast<std::uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.append(bytes);
}

struct Reader {
  ByteView in;
  std::size_t at = 0;

  bool blob(ByteView& out) {
    if (in.size() - at < 4) return false;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
    at += 4;
    if (in.size() - at < n) return false;
    out = in.subview(at, n);
    at += n;
    return true;
  }
  bool string(std::string& out) {
    ByteView bytes;
    if (!blob(bytes)) return false;
    out.assign(bytes.asStringView());
    return true;
  }
  bool byte(std::uint8_t& out) {
    if (at >= in.size()) return false;
    out = in[at++];
    return true;
  }
};

// One record at the reader's position; false when it does not decode.
bool decodeRecord(Reader& r, KeychainItem& item) {
  const std::size_t start = r.at;
  ByteView data;
  std::uint8_t accessibility = 0, presence = 0, sync = 0;
  if (!r.string(item.service) || !r.string(item.account) || !r.string(item.accessGroup) || !r.blob(data) ||
      !r.byte(accessibility) || !r.byte(presence) || !r.byte(sync))
    return false;
  Checksum expected;
  if (r.in.size() - r.at < kChecksumLength || !checksum(r.in.subview(start, r.at - start), expected) ||
      std::memcmp(expected.data(), r.in.data() + r.at, kChecksumLength) != 0)
    return false;
  r.at += kChecksumLength;
  if (accessibility < static_cast<std::uint8_t>(Accessibility::WhenUnlocked) ||
      accessibility > static_cast<std::uint8_t>(Accessibility::AlwaysThisDeviceOnly) || presence > 1 || sync > 1)
    return false;
  item.data.assign(data);
  item.accessibility = static_cast<Accessibility>(accessibility);
  item.userPresence = presence == 1;
  item.synchronizable = sync == 1;
  return true;
}

// --- The file ------------------------------------------------------------------
// The only places that touch the store's files.

// Holds the exclusive lock of the keychain folder, made (private to its
// owner) when missing; held() is false when the folder or lock cannot be had.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& directory) {
    std::error_code error;
    fs::create_directories(directory, error);
    if (error) return;
    // Takes group and other access away, but never adds any for the owner.
    struct stat st {};
    if (::stat(directory.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(directory.c_str(), st.st_mode & 0700);
    fd_ = ::open((directory / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~FolderLock() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The file's bytes: errSecSuccess, errSecItemNotFound when there is no file,
// errSecIO when it cannot be read.
OSStatus readStoreFile(const fs::path& path, SecretBytes& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? errSecItemNotFound : errSecIO;
  OSStatus status = errSecSuccess;
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(std::max<std::size_t>(4096, 2 * got));
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) status = errSecIO;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return status;
}

// Replaces the file with `bytes` through a temporary file and a rename, so a
// reader sees the old file or the new one whole. False, with the file as it
// was, when any step fails (a full disk, a folder in the file's place).
bool writeStoreFile(const fs::path& path, ByteView bytes) {
  const fs::path temp = path.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = ::fchmod(fd, 0600) == 0;
  for (std::size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) written = false;
    else done += static_cast<std::size_t>(n);
  }
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  if (written && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());  // a partial copy of the items must not stay behind
  return false;
}

}  // namespace

std::optional<SecretBytes> encodeKeychainItems(const std::vector<KeychainItem>& items) {
  SecretBytes out(ByteView(std::string_view(kMagic, kMagicLength)));
  for (const auto& item : items) {
    const std::size_t start = out.size();
    putBlob(out, ByteView(std::string_view(item.service)));
    putBlob(out, ByteView(std::string_view(item.account)));
    putBlob(out, ByteView(std::string_view(item.accessGroup)));
    putBlob(out, item.data);
    out.push_back(static_cast<std::uint8_t>(item.accessibility));
    out.push_back(item.userPresence ? 1 : 0);
    out.push_back(item.synchronizable ? 1 : 0);
    Checksum sum;
    if (!checksum(out.view().subview(start), sum)) return std::nullopt;
    out.append(ByteView(sum));
  }
  return out;
}

KeychainContents decodeKeychainItems(ByteView bytes) {
  KeychainContents contents;
  if (bytes.size() < kMagicLength || std::memcmp(bytes.data(), kMagic, kMagicLength) != 0) {
    contents.damage = errSecDecode;
    return contents;
  }
  Reader r{bytes, kMagicLength};
  while (r.at < bytes.size()) {
    KeychainItem item;
    if (!decodeRecord(r, item)) {
      contents.damage = errSecDecode;
      break;
    }
    contents.items.push_back(std::move(item));
  }
  return contents;
}

// The caller holds both locks.
KeychainContents KeychainStore::readLocked() const {
  SecretBytes bytes;
  switch (readStoreFile(itemsPath(), bytes)) {
    case errSecSuccess: return decodeKeychainItems(bytes);
    case errSecItemNotFound: return {};
    default: return {{}, errSecIO};
  }
}

KeychainContents KeychainStore::read() const {
  std::lock_guard<std::mutex> guard(storeMutex());
  FolderLock lock(directory_);
  if (!lock.held()) return {{}, errSecIO};
  return readLocked();
}

OSStatus KeychainStore::update(const std::function<OSStatus(std::vector<KeychainItem>&)>& change) const {
  std::lock_guard<std::mutex> guard(storeMutex());
  FolderLock lock(directory_);
  if (!lock.held()) return errSecIO;
  KeychainContents contents = readLocked();
  if (contents.damage != errSecSuccess) return contents.damage;
  const OSStatus status = change(contents.items);
  if (status != errSecSuccess) return status;
  const std::optional<SecretBytes> encoded = encodeKeychainItems(contents.items);
  return encoded && writeStoreFile(itemsPath(), *encoded) ? errSecSuccess : errSecIO;
}

}  // namespace pf::detail
