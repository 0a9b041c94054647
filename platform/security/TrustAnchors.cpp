#include "platform/security/TrustAnchors.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/app/AppProcess.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"

namespace pf {
namespace {

std::filesystem::path anchorsFolder(const Device& device) { return device.root() / "trust" / "anchors"; }

std::string sha256Hex(ByteView bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// Decoding a certificate costs far more than reading it: a certificate whose
// file still holds the same bytes is the one decoded before.
SecCertificateRef anchorFromBytes(const std::filesystem::path& file, const Bytes& bytes) {
  // Leaked: a transfer thread may still evaluate a trust while the process exits.
  static auto* mutex = new Mutex();
  static auto* decoded PF_PT_GUARDED_BY(*mutex) = new std::map<std::filesystem::path, SecCertificateRef>();
  MutexLock lock(*mutex);
  auto it = decoded->find(file);
  if (it != decoded->end() && it->second->der() == bytes) return it->second;
  SecCertificateRef made = SecCertificateCreateWithData(bytes);
  if (made) {
    (*decoded)[file] = made;
  } else {
    decoded->erase(file);
  }
  return made;
}

// Every trust evaluation (each TLS handshake) asks for the anchors, and
// listing and reading the folder cost more than the verification: the
// anchors read last answer again while the folder and each file keep the
// version they had. Only versions well older than the look count: the host
// stamps changes in coarse steps, so a change just after the look could keep
// the stamp it saw.
constexpr std::int64_t kSettledNs = 1'000'000'000;

std::int64_t hostNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct AnchorListing {
  FileInfo folder;
  std::int64_t takenNs = 0;  // host time before the folder was looked at
  std::vector<std::pair<std::string, FileInfo>> files;
  std::vector<SecCertificateRef> anchors;

  bool settled(const FileInfo& info) const { return info.modifiedNs < takenNs - kSettledNs; }
};

struct AnchorListings {
  Mutex mutex;
  std::map<std::filesystem::path, AnchorListing> byFolder PF_GUARDED_BY(mutex);
};

// Leaked: a transfer thread may still evaluate a trust while the process exits.
AnchorListings& listings() {
  static auto* all = new AnchorListings();
  return *all;
}

// The anchors read last from FOLDER when neither it nor any of its files
// changed since; nullopt when they must be read again.
std::optional<std::vector<SecCertificateRef>> unchangedListing(Env& env, const std::filesystem::path& folder,
                                                               const FileInfo& folderInfo) {
  AnchorListing known;
  {
    AnchorListings& all = listings();
    MutexLock lock(all.mutex);
    auto it = all.byFolder.find(folder);
    if (it == all.byFolder.end()) return std::nullopt;
    known = it->second;
  }
  if (!known.folder.sameVersionAs(folderInfo) || !known.settled(folderInfo)) return std::nullopt;
  for (const auto& [name, info] : known.files) {
    auto now = env.stat(folder / name);
    if (!now || !now->sameVersionAs(info) || !known.settled(*now)) return std::nullopt;
  }
  return known.anchors;
}

void remember(const std::filesystem::path& folder, const AnchorListing& listing) {
  AnchorListings& all = listings();
  MutexLock lock(all.mutex);
  all.byFolder.insert_or_assign(folder, listing);
}

}  // namespace

// The anchors are the device's: its trust service reads and writes them
// through the unconfined door.
Status addSystemTrustAnchor(Device& device, ByteView der) {
  if (!SecCertificateCreateWithData(der)) return Failure::make(StatusCode::IllegalArgument, "not a DER certificate");
  Env& env = unconfinedEnv();
  std::filesystem::path folder = anchorsFolder(device);
  if (Status made = env.makeDirectories(folder); !made) return made;
  return env.writeFileAtomically(folder / (sha256Hex(der) + ".der"), der);
}

std::vector<SecCertificateRef> systemTrustAnchors() {
  AppProcess* process = AppProcess::current();
  if (!process) return {};
  std::filesystem::path folder = anchorsFolder(process->device());
  const std::int64_t now = hostNowNs();
  Env& env = unconfinedEnv();
  auto folderInfo = env.stat(folder);
  if (!folderInfo) return {};
  if (auto known = unchangedListing(env, folder, *folderInfo)) return *known;

  AnchorListing listing;
  listing.folder = *folderInfo;
  listing.takenNs = now;
  bool complete = true;
  auto names = env.list(folder);
  if (!names) return {};
  for (const std::string& name : *names) {
    if (!name.ends_with(".der")) continue;
    // Looked at before it is read: a change after the look shows at the next one.
    auto info = env.stat(folder / name);
    auto bytes = env.readFile(folder / name);
    if (!info || !bytes) {
      complete = false;  // looked at again next time
      continue;
    }
    listing.files.emplace_back(name, *info);
    if (auto certificate = anchorFromBytes(folder / name, *bytes)) listing.anchors.push_back(std::move(certificate));
  }
  if (complete) remember(folder, listing);
  return listing.anchors;
}

}  // namespace pf
