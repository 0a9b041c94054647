#pragma once

// A stand-in Secure Enclave: P-256 keys whose private half never leaves this
// OS process's memory, made, found and deleted by application tag like the
// OS's key items, and ECIES sealing to them (see detail/Ecies.h for the exact
// construction).
//
// Keys live as long as the app process that made them: a "permanent" key is
// found again by later lookups of the same app process, but every new app
// process starts with none, as if the enclave had been reset. Whether the
// device has an enclave is a device setting (present by default); biometric
// enrolment is the device's own setting (Device::biometricsSet).
//
//   pf::SecKeyAttributes attributes;
//   attributes.applicationTag = "com.example.key";
//   attributes.accessControl = pf::AccessControl{pf::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly,
//                                                 pf::kSecAccessControlPrivateKeyUsage};
//   pf::SecurityError error;
//   pf::SecKeyRef key = pf::secKeyCreateRandomKey(attributes, &error);
//   pf::SecKeyRef publicKey = pf::secKeyCopyPublicKey(key);
//   auto algorithm = pf::SecKeyAlgorithm::ECIESEncryptionCofactorX963SHA256AESGCM;
//   auto sealed = pf::secKeyCreateEncryptedData(publicKey, algorithm, bytes, &error);
//   pf::secKeyCreateDecryptedData(key, algorithm, *sealed, [](std::span<const std::uint8_t> plain) {...}, &error);

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/device/Device.h"
#include "platform/security/Key.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecStatus.h"

namespace pf {

// The algorithms the enclave's keys take (the only one the SDK uses).
enum class SecKeyAlgorithm {
  ECIESEncryptionCofactorX963SHA256AESGCM,  // kSecKeyAlgorithmECIESEncryptionCofactorX963SHA256AESGCM
};

enum class SecKeyOperationType { Encrypt, Decrypt };


// kSecAttrKeyTypeECSECPrimeRandom, 256 bits, kSecAttrTokenIDSecureEnclave.
struct PF_EXPORT SecKeyAttributes {
  std::string applicationTag;
  bool permanent = true;
  std::size_t keySizeInBits = 256;
  bool tokenSecureEnclave = true;
  std::optional<AccessControl> accessControl;
};

// SecKeyCreateRandomKey: a new enclave key; null with the error when the
// device has no enclave (errSecNotAvailable), the attributes ask for another
// key (errSecParam), or a failure was injected.
PF_EXPORT SecKeyRef secKeyCreateRandomKey(const SecKeyAttributes& attributes, SecurityError* error);
// SecItemCopyMatching for keys: the newest permanent key with the tag.
PF_EXPORT OSStatus secItemCopyMatchingKey(const std::string& applicationTag, SecKeyRef* result);
// SecItemDelete for keys: every permanent key with the tag.
PF_EXPORT OSStatus secItemDeleteKeys(const std::string& applicationTag);
PF_EXPORT SecKeyRef secKeyCopyPublicKey(const SecKeyRef& key);
PF_EXPORT bool secKeyIsAlgorithmSupported(const SecKeyRef& key, SecKeyOperationType operation,
                                          SecKeyAlgorithm algorithm);
// Seals PLAINTEXT to a public key.
PF_EXPORT std::optional<std::vector<std::uint8_t>> secKeyCreateEncryptedData(const SecKeyRef& publicKey,
                                                                             SecKeyAlgorithm algorithm,
                                                                             std::span<const std::uint8_t> plaintext,
                                                                             SecurityError* error);
// Opens CIPHERTEXT with a private key and hands the plaintext to SINK; the
// plaintext is cleansed when SINK returns. False with the error on failure.
PF_EXPORT bool secKeyCreateDecryptedData(const SecKeyRef& privateKey, SecKeyAlgorithm algorithm,
                                         std::span<const std::uint8_t> ciphertext,
                                         const std::function<void(std::span<const std::uint8_t>)>& sink,
                                         SecurityError* error);

enum class SecureEnclaveOperation { CreateKey, CopyKey, Encrypt, Decrypt };

// The enclave of the running app process (AppProcessError when none runs);
// it ends with the app process.
class PF_EXPORT SecureEnclave {
 public:
  static SecureEnclave& current();
  // The same, shared: a holder can tell a later app process's enclave apart.
  static std::shared_ptr<SecureEnclave> shared();

  // Device setting: whether the device has an enclave (default yes).
  static bool present(Device& device);
  static void setPresent(Device& device, bool present);

  // The next call of `operation` in this app process fails with `status`.
  void failNext(SecureEnclaveOperation operation, OSStatus status) { injected_.failNext(operation, status); }
  std::optional<OSStatus> takeInjectedFailure(SecureEnclaveOperation operation) { return injected_.take(operation); }

  // Key table (internal to the SecKey functions).
  void addPermanent(const SecKeyRef& key);
  SecKeyRef find(const std::string& tag) const;
  std::size_t remove(const std::string& tag);
  // Keys made so far in this app process (test inspection).
  std::size_t keysCreated() const;
  void countCreated();

  explicit SecureEnclave(Device& device) : device_(device) {}
  Device& device() const { return device_; }

 private:
  Device& device_;
  mutable Mutex mutex_;
  std::vector<SecKeyRef> keys_ PF_GUARDED_BY(mutex_);
  InjectedFailures<SecureEnclaveOperation> injected_;  // locks itself
  std::size_t created_ PF_GUARDED_BY(mutex_) = 0;
};

}  // namespace pf
