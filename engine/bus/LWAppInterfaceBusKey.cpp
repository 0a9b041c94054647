#include "engine/bus/LWAppInterfaceBusKey.h"

#include "base/LWLog.h"
#include "keys/Tools/LWCryptoData.h"
#include "platform/app/Bundle.h"
#include "platform/app/FileManager.h"

namespace {
constexpr std::size_t kBusKeyLength = 32;
constexpr std::size_t kSharedSecretLength = 32;
}  // namespace

std::optional<LWSecretBytes> LWDeriveBusKey(const LWBusKeyInputs& inputs) {
  if (inputs.privateKey.empty() || inputs.clientPublicKey.empty() || inputs.salt.empty()) return std::nullopt;
  std::optional<LWSecretBytes> secret = LWECDHGenSecret(inputs.clientPublicKey, inputs.privateKey);
  if (!secret || secret->size() != kSharedSecretLength) return std::nullopt;
  std::optional<LWSecretBytes> intermediate = LWPBKDF2(secret->view(), inputs.salt, 1, kBusKeyLength);
  if (!intermediate || !inputs.appVerification) return intermediate;
  return LWSHA256HMAC(intermediate->view(), inputs.executableDigest);
}

std::optional<pf::Bytes> LWMainExecutableDigest() {
  std::shared_ptr<pf::Bundle> bundle = pf::Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  const std::string path = bundle->executablePath().string();
  if (path.empty() || !pf::FileManager::defaultManager()->fileExists(path)) return std::nullopt;
  std::optional<pf::Bytes> digest = bundle->executableDigest();
  if (!digest) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Cannot open main executable due to error: %@",
                        std::string("the file could not be read"));
  }
  return digest;
}
