/*
 * Wraps an OpenSSL X509 in a runtime object and offers C-style functions that create one from DER
 * and read its bytes, subject summary and public key. Creation parses the input and hands the X509
 * to the object, which keeps the re-encoded DER beside it and frees the X509 at the end. The
 * accessors take a null certificate and answer null or an empty string, so the result of a failed
 * creation can be passed straight on.
 */
#include "platform/security/Certificate.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/foundation/Format.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {
namespace {

// Returns the first entry of this kind as UTF-8, or an empty string when there is none or the
// conversion fails; later entries of the same kind are ignored. OpenSSL allocates the converted
// buffer, so it is freed after the copy.
std::string nameEntry(X509_NAME* name, int nid) {
  int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return {};
  std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

// Stops at the first non-empty DNS or e-mail name in the certificate's order; other kinds, such as
// IP addresses, are skipped. A missing extension gives a null list, which the loop condition and
// GENERAL_NAMES_free both accept.
std::string firstAltName(X509* certificate) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  std::string found;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && found.empty(); ++i) {
    GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS || name->type == GEN_EMAIL) {
      const ASN1_IA5STRING* text = name->d.ia5;
      found.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                   static_cast<std::size_t>(ASN1_STRING_length(text)));
    }
  }
  GENERAL_NAMES_free(names);
  return found;
}

Bytes derOf(X509* certificate) {
  unsigned char* data = nullptr;
  int length = i2d_X509(certificate, &data);
  if (length <= 0) return {};
  Bytes bytes(data, static_cast<std::size_t>(length));
  OPENSSL_free(data);
  return bytes;
}

}  // namespace

SecCertificate::SecCertificate(X509* certificate) : certificate_(certificate), der_(derOf(certificate)) {
  // OpenSSL fills a certificate's cache of decoded extensions on first use.
  // Filled here, so that trust evaluations on several threads sharing one
  // certificate (an anchor) only ever read it.
  X509_check_purpose(certificate_, -1, 0);
}

SecCertificate::~SecCertificate() { X509_free(certificate_); }

Class* SecCertificate::runtimeClass() {
  static Class* cls = ClassBuilder("SecCertificate")
                          .native<SecCertificate>()
                          .method(msg::NSObject::description,
                                  [](SecCertificate* self, Sel) -> std::string {
                                    auto summary = SecCertificateCopySubjectSummary(
                                        std::static_pointer_cast<SecCertificate>(retain(self)));
                                    return format("<cert(%p) s: %s>", static_cast<const void*>(self), summary);
                                  })
                          .build();
  return cls;
}

PF_REGISTER_CLASS("SecCertificate", &SecCertificate::runtimeClass);

SecCertificateRef SecCertificateCreateWithData(ByteView der) {
  // Input above 16 MiB (1 << 24 bytes) is refused before parsing, which also keeps the size within
  // a long.
  if (der.empty() || der.size() > (1u << 24)) return nullptr;
  const unsigned char* cursor = der.data();
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  if (!certificate) return nullptr;
  if (cursor != der.data() + der.size()) {  // trailing bytes: not one certificate
    X509_free(certificate);
    return nullptr;
  }
  return make<SecCertificate>(certificate);
}

Id SecCertificateCopyData(const SecCertificateRef& certificate) {
  if (!certificate) return nullptr;
  return make<Data>(certificate->der());
}

std::string SecCertificateCopySubjectSummary(const SecCertificateRef& certificate) {
  if (!certificate) return {};
  X509_NAME* subject = X509_get_subject_name(certificate->x509());
  // Each step runs only if the one before gave an empty string: a subject with no common name but
  // an organization is still summarized by its DNS name if it has one.
  if (auto name = nameEntry(subject, NID_commonName); !name.empty()) return name;
  if (auto name = firstAltName(certificate->x509()); !name.empty()) return name;
  if (auto name = nameEntry(subject, NID_pkcs9_emailAddress); !name.empty()) return name;
  return nameEntry(subject, NID_organizationName);
}

SecKeyRef SecCertificateCopyKey(const SecCertificateRef& certificate) {
  if (!certificate) return nullptr;
  // X509_get_pubkey returns a new reference, which the SecKey takes over and frees.
  EVP_PKEY* key = X509_get_pubkey(certificate->x509());
  return key ? make<SecKey>(key, false) : nullptr;
}

}  // namespace pf
