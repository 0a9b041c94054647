/*
 * Seals key material with ECIES under a key pair made in the Secure Enclave. Sealing uses the
 * public key and opening uses the private one. Both start at LWSecureEnclaveKey::key(), which
 * makes a pair when this process has none on record for the current enclave and then looks it up
 * by its application tag. A container holds only ciphertext, so once the pair is replaced, what
 * was sealed under the earlier one can no longer be opened.
 */
#include "keys/keymaster/LWSecureEnclaveContainer.h"

#include <mutex>

#include "base/LWLog.h"
#include "platform/app/AppProcess.h"
#include "platform/app/LocalAuthentication.h"
#include "platform/runtime/Object.h"

namespace {

constexpr const char* kSupportName = "BOOL LWIsEncryptionSupported()";

pf::Mutex& enclaveKeyMutex() {
  static pf::Mutex m;
  return m;
}
// The enclave in which this process made its key.
std::weak_ptr<pf::SecureEnclave> gKeyEnclave PF_GUARDED_BY(enclaveKeyMutex());

// Describes a Security failure: its reason and its user information.
std::string describeSecurityError(const pf::SecurityError& error) { return error.description(); }

// Replaces any earlier key of the tag with a new one.
bool makeKey() PF_REQUIRES(enclaveKeyMutex()) {
  // Deleted first, so that the lookup by tag in key() cannot meet an older key beside the new one.
  pf::secItemDeleteKeys(LWSecureEnclaveKey::kApplicationTag);
  pf::SecurityError error;
  auto accessControl = pf::secAccessControlCreateWithFlags(pf::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly,
                                                           pf::kSecAccessControlPrivateKeyUsage, &error);
  if (!accessControl) {
    LWLog::lwLogAtLevel(LWLogLevelError, "*** SecAccessControlCreateWithFlags() failed: %@",
                        describeSecurityError(error));
    return false;
  }
  pf::SecKeyAttributes attributes;
  attributes.applicationTag = LWSecureEnclaveKey::kApplicationTag;
  attributes.permanent = true;
  attributes.keySizeInBits = 256;
  attributes.tokenSecureEnclave = true;
  attributes.accessControl = accessControl;
  // The returned reference is not kept: the key is permanent, and key() finds it again by its tag.
  if (!pf::secKeyCreateRandomKey(attributes, &error)) {
    LWLog::lwLogAtLevel(LWLogLevelError, "*** SecKeyCreateRandomKey() failed: %@", describeSecurityError(error));
    return false;
  }
  return true;
}

}  // namespace

pf::SecKeyRef LWSecureEnclaveKey::key() {
  // Each app process has its own enclave, which starts without keys: the key
  // is made once per enclave.
  std::shared_ptr<pf::SecureEnclave> enclave;
  if (pf::AppProcess::current()) enclave = pf::SecureEnclave::shared();
  {
    // The check and the making share one hold of the mutex; otherwise two threads could both make
    // a key, and the second would delete the one the first is about to use.
    pf::MutexLock lock(enclaveKeyMutex());
    // An enclave that has gone locks to null and so differs from a live one, which brings a new
    // key.
    if (!enclave || gKeyEnclave.lock() != enclave) {
      // Forgotten before the attempt, so a failure leaves no enclave on record and the next call
      // tries again.
      gKeyEnclave.reset();
      if (!makeKey()) return nullptr;
      gKeyEnclave = enclave;
    }
  }
  pf::SecKeyRef key;
  const pf::OSStatus status = pf::secItemCopyMatchingKey(kApplicationTag, &key);
  if (status != pf::errSecSuccess) {
    LWLog::lwLogAtLevel(LWLogLevelError, "*** SecItemCopyMatching() failed: %@",
                        describeSecurityError(pf::SecurityError{status, pf::secStatusName(status)}));
    return nullptr;
  }
  return key;
}

// The version and biometrics checks come first because the algorithm check needs a real key: past
// them, this call may create the pair as a side effect.
bool LWSecureEnclaveContainer::isSupported() {
  pf::AppProcess* app = pf::AppProcess::current();
  if (!app || !app->device().systemVersionAtLeast("10")) return false;
  auto context = pf::make<pf::AuthenticationContext>();
  if (!context->canEvaluatePolicy(pf::LAPolicyDeviceOwnerAuthenticationWithBiometrics)) return false;

  pf::SecKeyRef key = LWSecureEnclaveKey::key();
  pf::SecKeyRef publicKey = pf::secKeyCopyPublicKey(key);
  const bool encrypts = pf::secKeyIsAlgorithmSupported(publicKey, pf::SecKeyOperationType::Encrypt, kAlgorithm);
  const bool decrypts = pf::secKeyIsAlgorithmSupported(key, pf::SecKeyOperationType::Decrypt, kAlgorithm);
  if (!encrypts) LWLog::lwLogAtLevel(LWLogLevelWarning, "(%s) ECIES ecryption is not supported", kSupportName);
  if (!decrypts) LWLog::lwLogAtLevel(LWLogLevelWarning, "(%s) ECIES decryption is not supported", kSupportName);
  return encrypts && decrypts;
}

std::shared_ptr<LWSecureEnclaveContainer> LWSecureEnclaveContainer::containerWithData(pf::ByteView data) {
  pf::SecKeyRef key = LWSecureEnclaveKey::key();
  pf::SecKeyRef publicKey = pf::secKeyCopyPublicKey(key);
  if (!publicKey) return nullptr;
  pf::SecurityError error;
  auto sealed = pf::secKeyCreateEncryptedData(publicKey, kAlgorithm, data.span(), &error);
  if (!sealed) {
    LWLog::lwLogAtLevel(LWLogLevelError, "*** SecKeyCreateEncryptedData() failed: %@", describeSecurityError(error));
    return nullptr;
  }
  return std::make_shared<LWSecureEnclaveContainer>(pf::Bytes(std::move(*sealed)));
}

std::shared_ptr<LWSensitiveData> LWSecureEnclaveContainer::data() const {
  pf::SecKeyRef key = LWSecureEnclaveKey::key();
  if (!key) return nullptr;
  std::shared_ptr<LWSensitiveData> plain;
  pf::SecurityError error;
  // The opened bytes are put into sensitive data inside the callback, because the span only
  // borrows them and must not be kept after it.
  if (!pf::secKeyCreateDecryptedData(
          key, kAlgorithm, encryptedData_,
          [&](std::span<const std::uint8_t> bytes) {
            plain = LWSensitiveData::dataWithBytes(bytes.data(), bytes.size());
          },
          &error)) {
    LWLog::lwLogAtLevel(LWLogLevelError, "*** SecKeyCreateDecryptedData() failed: %@", describeSecurityError(error));
    return nullptr;
  }
  return plain;
}
