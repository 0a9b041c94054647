/*
 * Makes, finds, deletes and uses P-256 keys on behalf of the running app process. The free
 * functions first fetch that process's enclave object, let a planned test failure take effect,
 * then check their arguments and do the work. The enclave object holds the table of permanent keys
 * and a creation counter, both under one mutex. Encryption and decryption work on the key object
 * they are given and never consult the table, so they also run when there is no app process.
 */
#include "platform/security/SecureEnclave.h"

#include <openssl/evp.h>

#include <algorithm>

#include "platform/app/AppProcess.h"
#include "platform/app/PerProcess.h"
#include "platform/device/detail/DeviceState.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/SystemLog.h"
#include "platform/security/detail/Ecies.h"

namespace pf {
namespace {

constexpr const char* kPresentSetting = "secureEnclavePresent";

std::shared_ptr<SecureEnclave> currentEnclave() {
  // Never deleted, so the holder stays usable while other static objects are destroyed at exit.
  static auto* current = new PerProcess<SecureEnclave>();
  Device& device = AppProcess::require().device();  // never under the instance's lock
  return current->get([&] { return std::make_shared<SecureEnclave>(device); });
}

// The enclave when an app process runs, else null.
std::shared_ptr<SecureEnclave> enclaveIfRunning() {
  if (!AppProcess::current()) return nullptr;
  return currentEnclave();
}

// Always returns false, so callers can fail in one statement: bool functions return it directly,
// and those returning a key write "setError(...), nullptr" to discard it. A null error pointer is
// allowed.
bool setError(SecurityError* error, OSStatus status, std::string reason) {
  if (error) *error = SecurityError{status, std::move(reason)};
  return false;
}

// Taking the failure uses it up, so it hits one call only. Without an enclave there is nothing to
// inject and the operation goes on.
bool injected(const std::shared_ptr<SecureEnclave>& enclave, SecureEnclaveOperation op, SecurityError* error) {
  if (!enclave) return false;
  if (auto status = enclave->takeInjectedFailure(op)) {
    setError(error, *status, "injected failure");
    return true;
  }
  return false;
}

}  // namespace

SecKeyRef secKeyCreateRandomKey(const SecKeyAttributes& attributes, SecurityError* error) {
  auto enclave = enclaveIfRunning();
  if (!enclave) return setError(error, errSecNotAvailable, "no app process"), nullptr;
  // Comes before the attribute checks, so a planned failure is used up and reported even when the
  // request itself is invalid.
  if (injected(enclave, SecureEnclaveOperation::CreateKey, error)) return nullptr;
  if (!attributes.tokenSecureEnclave || attributes.keySizeInBits != 256)
    return setError(error, errSecParam, "only 256-bit elliptic-curve keys in the Secure Enclave"), nullptr;
  if (!SecureEnclave::present(enclave->device()))
    return setError(error, errSecNotAvailable, "the device has no Secure Enclave"), nullptr;
  // Only this accessibility class depends on a passcode; a request without access control skips
  // the check.
  if (attributes.accessControl &&
      attributes.accessControl->accessibility == Accessibility::WhenPasscodeSetThisDeviceOnly &&
      !enclave->device().passcodeSet())
    return setError(error, errSecAuthFailed, "the device has no passcode"), nullptr;

  EVP_PKEY* pkey = detail::generateP256Key();
  if (!pkey) return setError(error, errSecParam, "key generation failed"), nullptr;
  std::vector<std::uint8_t> point = detail::p256PublicPoint(pkey);
  auto key = make<SecKey>(pkey, true, attributes.applicationTag, std::move(point));
  enclave->countCreated();
  // A key that is not permanent is counted too, but lookups by tag never find it; it is reachable
  // only through the returned reference.
  if (attributes.permanent) enclave->addPermanent(key);
  return key;
}

OSStatus secItemCopyMatchingKey(const std::string& applicationTag, SecKeyRef* result) {
  auto enclave = enclaveIfRunning();
  if (!enclave) return errSecNotAvailable;
  SecurityError error;
  if (injected(enclave, SecureEnclaveOperation::CopyKey, &error)) return error.code;
  SecKeyRef key = enclave->find(applicationTag);
  // On failure the caller's result stays untouched. A null result pointer turns the call into a
  // test for existence.
  if (!key) return errSecItemNotFound;
  if (result) *result = key;
  return errSecSuccess;
}

OSStatus secItemDeleteKeys(const std::string& applicationTag) {
  auto enclave = enclaveIfRunning();
  if (!enclave) return errSecNotAvailable;
  // One success covers any number of removed keys; only a count of zero becomes
  // errSecItemNotFound.
  return enclave->remove(applicationTag) ? errSecSuccess : errSecItemNotFound;
}

SecKeyRef secKeyCopyPublicKey(const SecKeyRef& key) {
  if (!key || key->publicPoint().empty()) return nullptr;
  // A public key is its own public half, so the same object comes back. For a private key, a new
  // key is built from the stored point alone and carries no private part.
  if (!key->isPrivate()) return key;
  EVP_PKEY* pub = detail::p256PublicKeyFromPoint(key->publicPoint());
  if (!pub) return nullptr;
  return make<SecKey>(pub, false, key->applicationTag(), key->publicPoint());
}

// The algorithm is ignored: the answer depends only on which half the key is. The false for a null
// key also protects the encrypt and decrypt functions, which dereference the key after this check.
bool secKeyIsAlgorithmSupported(const SecKeyRef& key, SecKeyOperationType operation, SecKeyAlgorithm) {
  if (!key) return false;
  // Public keys encrypt, private keys decrypt.
  return operation == SecKeyOperationType::Encrypt ? !key->isPrivate() : key->isPrivate();
}

std::optional<std::vector<std::uint8_t>> secKeyCreateEncryptedData(const SecKeyRef& publicKey,
                                                                   SecKeyAlgorithm algorithm,
                                                                   std::span<const std::uint8_t> plaintext,
                                                                   SecurityError* error) {
  if (injected(enclaveIfRunning(), SecureEnclaveOperation::Encrypt, error)) return std::nullopt;
  if (!secKeyIsAlgorithmSupported(publicKey, SecKeyOperationType::Encrypt, algorithm)) {
    setError(error, errSecParam, "algorithm not supported by the key");
    return std::nullopt;
  }
  std::vector<std::uint8_t> sealed;
  if (!detail::eciesEncrypt(publicKey->evpKey(), plaintext, sealed)) {
    setError(error, errSecParam, "ECIES encryption failed");
    return std::nullopt;
  }
  return sealed;
}

bool secKeyCreateDecryptedData(const SecKeyRef& privateKey, SecKeyAlgorithm algorithm,
                               std::span<const std::uint8_t> ciphertext,
                               const std::function<void(std::span<const std::uint8_t>)>& sink, SecurityError* error) {
  if (injected(enclaveIfRunning(), SecureEnclaveOperation::Decrypt, error)) return false;
  if (!secKeyIsAlgorithmSupported(privateKey, SecKeyOperationType::Decrypt, algorithm))
    return setError(error, errSecParam, "algorithm not supported by the key");
  SecretBytes plain;
  if (!detail::eciesDecrypt(privateKey->evpKey(), ciphertext, plain))
    return setError(error, errSecDecode, "ECIES decryption failed");
  // Reached only after successful decryption, so the sink never sees partial output. The span
  // points into a local buffer and is invalid once the sink returns; a sink that needs the bytes
  // longer must copy them.
  sink(plain.span());
  return true;
}

// --- SecureEnclave -------------------------------------------------------------

SecureEnclave& SecureEnclave::current() {
  // The object stays alive until the app process ends.
  return *currentEnclave();
}

std::shared_ptr<SecureEnclave> SecureEnclave::shared() { return currentEnclave(); }

bool SecureEnclave::present(Device& device) {
  // An absent setting counts as "1", and any stored value other than "1" means no enclave. The
  // state is read on each call, so a change applies to the next key creation; keys already in the
  // table can still be found.
  return detail::DeviceState::read(device.root()).get(kPresentSetting, "1") == "1";
}

void SecureEnclave::setPresent(Device& device, bool present) {
  const std::string value = present ? "1" : "0";
  Status saved = detail::DeviceState::update(
      device.root(), [&](detail::DeviceState& s) { s.settings.insert_or_assign(kPresentSetting, value); });
  // A failed save reaches the log only; the caller gets no result.
  if (!saved) systemLog(format("SecureEnclave: cannot record presence: %@", saved.description()));
}

void SecureEnclave::addPermanent(const SecKeyRef& key) {
  MutexLock lock(mutex_);
  keys_.push_back(key);
}

SecKeyRef SecureEnclave::find(const std::string& tag) const {
  MutexLock lock(mutex_);
  // Tags need not be unique, since adding never checks for one. Walking backwards returns the
  // newest match: with tags a, b, a, looking up a gives the third key.
  for (auto it = keys_.rbegin(); it != keys_.rend(); ++it)
    if ((*it)->applicationTag() == tag) return *it;
  return nullptr;
}

std::size_t SecureEnclave::remove(const std::string& tag) {
  MutexLock lock(mutex_);
  auto end = std::remove_if(keys_.begin(), keys_.end(), [&](const SecKeyRef& k) { return k->applicationTag() == tag; });
  // Must be computed before the erase, which invalidates the iterator. With tags a, b, a and a
  // removed, one key is kept, so the count is 3 - 1 = 2.
  std::size_t n = static_cast<std::size_t>(keys_.end() - end);
  keys_.erase(end, keys_.end());
  return n;
}

std::size_t SecureEnclave::keysCreated() const {
  MutexLock lock(mutex_);
  return created_;
}

// Counts creations, not keys held: removing a key never lowers it.
void SecureEnclave::countCreated() {
  MutexLock lock(mutex_);
  ++created_;
}

}  // namespace pf
