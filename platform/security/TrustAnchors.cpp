#include "platform/security/TrustAnchors.h"

#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <mutex>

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

// Every trust evaluation reads the anchors again, and decoding a certificate
// costs far more than reading it: a certificate whose file still holds the
// same bytes is the one decoded before.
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
  std::vector<SecCertificateRef> anchors;
  AppProcess* process = AppProcess::current();
  if (!process) return anchors;
  Env& env = unconfinedEnv();
  std::filesystem::path folder = anchorsFolder(process->device());
  auto names = env.list(folder);
  if (!names) return anchors;
  for (const std::string& name : *names) {
    if (!name.ends_with(".der")) continue;
    auto bytes = env.readFile(folder / name);
    if (!bytes) continue;
    if (auto certificate = anchorFromBytes(folder / name, *bytes)) anchors.push_back(std::move(certificate));
  }
  return anchors;
}

}  // namespace pf
