#pragma once

// The Secure Enclave container: the material encrypted with the public half
// of this process's enclave key (the OS's "ECIES encryption, cofactor, X9.63
// SHA-256, AES-GCM": cofactor ECDH, the X9.63 KDF with SHA-256 giving the
// AES-128 key, a zero IV); opening needs the enclave's private key, which
// dies with the process.

#include <memory>
#include <optional>

#include "base/LWExport.h"
#include "keys/keymaster/LWSensitiveDataContainer.h"
#include "keys/Tools/LWCryptoTypes.h"
#include "platform/security/SecureEnclave.h"

class LW_EXPORT LWSecureEnclaveContainer final : public LWSensitiveDataContainer {
 public:
  // The sealing used by the container and tested by isSupported().
  static constexpr pf::SecKeyAlgorithm kAlgorithm = pf::SecKeyAlgorithm::ECIESEncryptionCofactorX963SHA256AESGCM;

  // Null when the enclave cannot seal (its failure is logged).
  static std::shared_ptr<LWSecureEnclaveContainer> containerWithData(pf::ByteView data);

  // +isSupported: system 10 or later, biometrics available and enrolled,
  // and the enclave key encrypts and decrypts with the container's algorithm.
  static bool isSupported();

  std::shared_ptr<LWSensitiveData> data() const override;
  Kind kind() const override { return Kind::SecureEnclave; }
  const pf::Bytes& encryptedData() const { return encryptedData_; }

  explicit LWSecureEnclaveContainer(pf::Bytes sealed) : encryptedData_(std::move(sealed)) {}

 private:
  pf::Bytes encryptedData_;
};

// The enclave key of this process, tag "com.quorvane.ios.lanternway.ephemeral_key".
// The first call of each app process deletes the keys the tag finds and makes
// a new one; every call then looks the key up. Null (with the failure logged)
// when the enclave refuses.
class LW_EXPORT LWSecureEnclaveKey {
 public:
  LWSecureEnclaveKey() = delete;
  static constexpr const char* kApplicationTag = "com.quorvane.ios.lanternway.ephemeral_key";
  static pf::SecKeyRef key();
};
