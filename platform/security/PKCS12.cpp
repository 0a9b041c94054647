#include "platform/security/PKCS12.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstring>

namespace pf {
namespace {

constexpr std::size_t kMaximumBundleSize = 16u << 20;

// The platform's library context: the default provider and, when OpenSSL
// has it, the legacy one (RC2, 3DES, ...).
OSSL_LIB_CTX* importContext() {
  static OSSL_LIB_CTX* context = [] {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    if (made) {
      OSSL_PROVIDER_load(made, "default");
      OSSL_PROVIDER_load(made, "legacy");
    }
    ERR_clear_error();
    return made;
  }();
  return context;
}

// Makes the platform's context this thread's default for the import, so
// that every algorithm the bundle names is fetched from it.
class ScopedDefaultContext {
 public:
  explicit ScopedDefaultContext(OSSL_LIB_CTX* context)
      : previous_(context ? OSSL_LIB_CTX_set0_default(context) : nullptr) {}
  ~ScopedDefaultContext() {
    if (previous_) OSSL_LIB_CTX_set0_default(previous_);
    ERR_clear_error();
  }
  ScopedDefaultContext(const ScopedDefaultContext&) = delete;
  ScopedDefaultContext& operator=(const ScopedDefaultContext&) = delete;

 private:
  OSSL_LIB_CTX* previous_;
};

struct Parsed {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  STACK_OF(X509) * others = nullptr;
  ~Parsed() {
    EVP_PKEY_free(key);
    X509_free(certificate);
    sk_X509_pop_free(others, X509_free);
  }
};

struct BundleFree {
  void operator()(PKCS12* bundle) const { PKCS12_free(bundle); }
};

// Whether the passphrase opens the bundle's MAC; an empty one may also be
// stored as no password at all.
bool macAccepts(PKCS12* bundle, const char* passphrase, std::size_t length) {
  if (PKCS12_verify_mac(bundle, passphrase, static_cast<int>(length)) == 1) return true;
  return length == 0 && PKCS12_verify_mac(bundle, nullptr, 0) == 1;
}

bool parseBundle(PKCS12* bundle, const char* passphrase, std::size_t length, Parsed& parsed) {
  if (PKCS12_parse(bundle, passphrase, &parsed.key, &parsed.certificate, &parsed.others) == 1) return true;
  return length == 0 && PKCS12_parse(bundle, nullptr, &parsed.key, &parsed.certificate, &parsed.others) == 1;
}

SecCertificateRef adopt(X509* certificate) {
  X509_up_ref(certificate);
  return make<SecCertificate>(certificate);
}

}  // namespace

OSStatus SecPKCS12Import(ByteView data, const SecPKCS12ImportOptions& options,
                         std::vector<SecPKCS12ImportItem>* items) {
  if (!items) return errSecParam;
  items->clear();
  if (data.empty() || data.size() > kMaximumBundleSize) return errSecDecode;

  // OpenSSL takes a C string: the passphrase plus a terminator, in a secret buffer.
  ByteView given = options.passphrase ? options.passphrase->view() : ByteView();
  if (!given.empty() && std::memchr(given.data(), 0, given.size())) return errSecAuthFailed;
  SecretBytes passphrase(given.size() + 1);
  if (!given.empty()) std::memcpy(passphrase.data(), given.data(), given.size());
  const char* text = reinterpret_cast<const char*>(passphrase.data());

  ScopedDefaultContext scope(importContext());
  const unsigned char* cursor = data.data();
  std::unique_ptr<PKCS12, BundleFree> bundle(d2i_PKCS12(nullptr, &cursor, static_cast<long>(data.size())));
  if (!bundle || cursor != data.data() + data.size()) return errSecDecode;
  const bool hasMac = PKCS12_mac_present(bundle.get()) == 1;
  if (hasMac && !macAccepts(bundle.get(), text, given.size())) return errSecAuthFailed;

  Parsed parsed;
  // Without a MAC, a wrong passphrase shows only as contents that do not decrypt.
  if (!parseBundle(bundle.get(), text, given.size(), parsed)) return hasMac ? errSecDecode : errSecAuthFailed;
  if (!parsed.key || !parsed.certificate) return errSecSuccess;
  if (X509_check_private_key(parsed.certificate, parsed.key) != 1) return errSecDecode;

  SecPKCS12ImportItem item;
  SecCertificateRef leaf = adopt(parsed.certificate);
  EVP_PKEY_up_ref(parsed.key);
  item.identity = make<SecIdentity>(leaf, make<SecKey>(parsed.key, true));
  item.certChain.push_back(leaf);
  for (int i = 0; i < sk_X509_num(parsed.others); ++i) item.certChain.push_back(adopt(sk_X509_value(parsed.others, i)));
  SecTrustCreateWithCertificates(item.certChain, {SecPolicyCreateBasicX509()}, &item.trust);
  int length = 0;
  if (const unsigned char* alias = X509_alias_get0(parsed.certificate, &length))
    item.label.assign(reinterpret_cast<const char*>(alias), static_cast<std::size_t>(length));
  if (const unsigned char* keyID = X509_keyid_get0(parsed.certificate, &length))
    item.keyID = Bytes(keyID, static_cast<std::size_t>(length));
  items->push_back(std::move(item));
  return errSecSuccess;
}

}  // namespace pf
