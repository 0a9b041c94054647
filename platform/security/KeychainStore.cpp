#include "platform/security/KeychainStore.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <openssl/evp.h>

#include "platform/host/Env.h"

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
// The only places that touch the store's files, all through the door.

// Holds the exclusive lock of the keychain folder, made (private to its
// owner) when missing; held() is false when the folder or lock cannot be had.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& directory) {
    Env& env = Env::current();
    if (!env.makeDirectories(directory, 0700)) return;
    // Takes group and other access away, but never adds any for the owner.
    if (auto info = env.stat(directory); info && (info->mode & 077) != 0) {
      if (!env.setMode(directory, info->mode & 0700)) return;
    }
    auto lock = env.lock(directory / ".lock", LockMode::Exclusive);
    if (!lock) return;
    lock_ = std::move(*lock);
    held_ = true;
  }

  bool held() const { return held_; }

 private:
  FileLock lock_;
  bool held_ = false;
};

// The file's bytes, read straight into a secret buffer: errSecSuccess,
// errSecItemNotFound when there is no file, errSecIO when it cannot be read.
OSStatus readStoreFile(const fs::path& path, SecretBytes& bytes) {
  Env& env = Env::current();
  auto fd = env.open(path, O_RDONLY);
  if (!fd) return fd.error().isNotFound() ? errSecItemNotFound : errSecIO;
  OSStatus status = errSecSuccess;
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(std::max<std::size_t>(4096, 2 * got));
    auto n = env.readAt(*fd, std::span<std::uint8_t>(bytes.data() + got, bytes.size() - got), got);
    if (!n) status = errSecIO;
    if (!n || *n == 0) break;
    got += *n;
  }
  if (!env.close(*fd)) status = errSecIO;
  bytes.resize(got);
  return status;
}

// Replaces the file with `bytes` atomically (a reader sees the old file or
// the new one whole). False, with the file as it was, when any step fails (a
// full disk, a folder in the file's place).
bool writeStoreFile(const fs::path& path, ByteView bytes) { return Env::current().writeFileAtomically(path, bytes).ok(); }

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
