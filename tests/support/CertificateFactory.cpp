/*
 * Makes test certificates, keys and PKCS#12 bundles through OpenSSL, and runs the openssl command
 * on files in a temporary directory. The factory methods describe a certificate as a Profile and
 * leave the work to issue, which generates a key, fills in names and extensions and signs with the
 * issuer's key or its own. The results share ownership of their OpenSSL objects, so an issuer can
 * be used again for further leaves and chains. Failures caught by check surface as
 * std::runtime_error.
 */
#include "tests/support/CertificateFactory.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/AppProcessRunner.h"

namespace lwtest {
namespace {

constexpr std::time_t kDay = 24 * 60 * 60;

[[noreturn]] void failCertificate(const char* what) {
  throw std::runtime_error(std::string("CertificateFactory: ") + what);
}

// Turns an OpenSSL result into an exception. Callers that hold raw OpenSSL memory release it
// before calling this, since a throw skips the lines after it.
void check(bool ok, const char* what) {
  if (!ok) failCertificate(what);
}

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// The BIO keeps ownership of the memory, so the text is copied out before the caller's BioPtr
// frees it.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

EVP_PKEY* makeKey(KeyKind kind) {
  EVP_PKEY* key = kind == KeyKind::EcP256 ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048);
  check(key != nullptr, "key generation");
  return key;
}

bool isIpAddress(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context supplies the certificates that computed values draw on: "hash" reads the subject's
  // public key and "keyid:always" the issuer's key identifier.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

// What sets one kind of certificate apart from another. An empty extendedKeyUsage or
// subjectAltName leaves that extension out; keyUsage is added in each case and so must be filled.
struct Profile {
  std::string commonName;
  Validity validity;
  bool authority = false;
  std::string keyUsage;
  std::string extendedKeyUsage;
  std::string subjectAltName;
};

// Issues a certificate for a fresh key; a null issuer makes it self-signed.
TestCertificate issue(const Profile& profile, const TestCertificate* issuer, KeyKind kind) {
  EVP_PKEY* key = makeKey(kind);
  X509* certificate = X509_new();
  TestCertificate result(certificate, key);  // owns both from here on

  X509_set_version(certificate, X509_VERSION_3);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clears the top bit so that the serial fits 16 bytes in DER without a leading zero byte: a
  // first byte of FF becomes 7F.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
  BN_free(number);

  // OpenSSL takes the times through non-const pointers, and the profile is const.
  Validity validity = profile.validity;
  X509_time_adj_ex(X509_getm_notBefore(certificate), 0, 0, &validity.notBefore);
  X509_time_adj_ex(X509_getm_notAfter(certificate), 0, 0, &validity.notAfter);

  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Lanternway Tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(profile.commonName.c_str()), -1, -1, 0);
  // Without an issuer the certificate signs itself. Its subject name must be complete by now,
  // because the next lines copy it as the issuer name.
  X509* signer = issuer ? issuer->x509() : certificate;
  EVP_PKEY* signingKey = issuer ? issuer->key() : key;
  X509_set_issuer_name(certificate, X509_get_subject_name(signer));
  // Has to precede the extensions, as the subject key identifier is a hash of this key.
  X509_set_pubkey(certificate, key);

  addExtension(certificate, signer, NID_basic_constraints,
               profile.authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  addExtension(certificate, signer, NID_key_usage, profile.keyUsage);
  if (!profile.extendedKeyUsage.empty()) addExtension(certificate, signer, NID_ext_key_usage, profile.extendedKeyUsage);
  if (!profile.subjectAltName.empty()) addExtension(certificate, signer, NID_subject_alt_name, profile.subjectAltName);
  addExtension(certificate, signer, NID_subject_key_identifier, "hash");
  // "keyid:always" fails for an issuer without a subject key identifier; certificates made here
  // carry one from the line above.
  if (issuer) addExtension(certificate, signer, NID_authority_key_identifier, "keyid:always");

  // Comes last because the signature covers everything set before. X509_sign answers the
  // signature's length, or 0 on failure.
  check(X509_sign(certificate, signingKey, EVP_sha256()) > 0, "signing");
  return result;
}

// Inside single quotes the shell leaves all but the quote itself alone, so each quote closes the
// string, adds an escaped one and reopens it: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string altNameFor(const std::string& host) { return (isIpAddress(host) ? "IP:" : "DNS:") + host; }

// Default and legacy providers, so the old RC2 and 3DES bundles can be made.
OSSL_LIB_CTX* legacyContext() {
  // Made on first use and kept until the process ends; if loading throws, the next call tries
  // again. The default provider is named too, because loading one explicitly stops OpenSSL from
  // loading it by itself. A separate context leaves the process-wide one unchanged.
  static OSSL_LIB_CTX* context = [] {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    check(made && OSSL_PROVIDER_load(made, "default") && OSSL_PROVIDER_load(made, "legacy"), "legacy provider");
    return made;
  }();
  return context;
}

}  // namespace

// The clock is read at each call, also where this is a default argument, so a long test run still
// gets fresh windows.
Validity Validity::current() {
  std::time_t now = std::time(nullptr);
  return {now - kDay, now + 365 * kDay};
}

Validity Validity::expired() {
  std::time_t now = std::time(nullptr);
  return {now - 30 * kDay, now - kDay};
}

Validity Validity::notYetValid() {
  std::time_t now = std::time(nullptr);
  return {now + kDay, now + 30 * kDay};
}

// The deleters accept null, so a failed X509_new does not upset the destructor.
TestCertificate::TestCertificate(X509* certificate, EVP_PKEY* key)
    : certificate_(certificate, X509_free), key_(key, EVP_PKEY_free) {}

pf::Bytes TestCertificate::der() const {
  unsigned char* data = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, which is why it is freed below
  // after the copy.
  int size = i2d_X509(x509(), &data);
  check(size > 0, "DER encoding");
  pf::Bytes bytes(data, static_cast<std::size_t>(size));
  OPENSSL_free(data);
  return bytes;
}

std::string TestCertificate::pem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), x509()) == 1, "PEM encoding");
  return bioText(bio.get());
}

std::string TestCertificate::keyPem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM encoding");
  return bioText(bio.get());
}

// Answers an empty string when there is no common name, and cuts one longer than 255 bytes.
std::string TestCertificate::commonName() const {
  char buffer[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(x509()), NID_commonName, buffer, sizeof buffer);
  return buffer;
}

TestCertificate CertificateFactory::authority(const std::string& name, Validity validity, const TestCertificate* issuer,
                                              KeyKind kind) {
  return issue({name, validity, true, "critical,keyCertSign,cRLSign,digitalSignature", "", ""}, issuer, kind);
}

TestCertificate CertificateFactory::server(const TestCertificate& issuer, const std::string& host, Validity validity,
                                           KeyKind kind) {
  return issue({host, validity, false, "critical,digitalSignature,keyEncipherment", "serverAuth", altNameFor(host)},
               &issuer, kind);
}

TestCertificate CertificateFactory::selfSignedServer(const std::string& host, Validity validity, KeyKind kind) {
  // The null issuer makes issue sign with the new key. The certificate is marked as no CA, but
  // keyCertSign is included since its key signs a certificate, its own.
  return issue(
      {host, validity, false, "critical,digitalSignature,keyEncipherment,keyCertSign", "serverAuth", altNameFor(host)},
      nullptr, kind);
}

TestCertificate CertificateFactory::client(const TestCertificate& issuer, const std::string& name, Validity validity,
                                           KeyKind kind) {
  // Client names are not hosts, so the name goes into the common name and no alternative name is
  // added.
  return issue({name, validity, false, "critical,digitalSignature,keyEncipherment", "clientAuth", ""}, &issuer, kind);
}

pf::Bytes CertificateFactory::pkcs12(const TestCertificate& identity, const std::vector<TestCertificate>& chain,
                                     const std::string& password, Pkcs12Ciphers ciphers) {
  STACK_OF(X509)* others = sk_X509_new_null();
  // The stack borrows these pointers without taking references, so sk_X509_free below releases the
  // stack alone and the certificates stay with CHAIN.
  for (const TestCertificate& certificate : chain) sk_X509_push(others, certificate.x509());
  const bool modern = ciphers == Pkcs12Ciphers::Modern;
  const int certificateCipher = modern ? NID_aes_256_cbc : NID_pbe_WithSHA1And40BitRC2_CBC;
  const int keyCipher = modern ? NID_aes_256_cbc : NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
  // No MAC from the constructor: it is added below with the digest asked for.
  PKCS12* bundle = PKCS12_create_ex(password.c_str(), "identity", identity.key(), identity.x509(), others, keyCipher,
                                    certificateCipher, 2048, -1, 0, legacyContext(), nullptr);
  sk_X509_free(others);
  check(bundle != nullptr, "PKCS#12 creation");
  const EVP_MD* digest = modern ? EVP_sha256() : EVP_sha1();
  int macSet = PKCS12_set_mac(bundle, password.c_str(), -1, nullptr, 0, 2048, digest);
  unsigned char* data = nullptr;
  // A failed MAC counts as size 0, so the bundle is freed before check throws.
  int size = macSet == 1 ? i2d_PKCS12(bundle, &data) : 0;
  PKCS12_free(bundle);
  check(size > 0, "PKCS#12 encoding");
  pf::Bytes bytes(data, static_cast<std::size_t>(size));
  OPENSSL_free(data);
  return bytes;
}

OpenSslRun runOpenSsl(const std::vector<std::string>& arguments, const std::map<std::string, pf::Bytes>& files) {
  namespace fs = std::filesystem;
  fs::path dir = makeTempDirectory("lw-openssl");
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before the command starts.
  for (const auto& [name, bytes] : files)
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::string command = "cd ";
  command += shellQuoted(dir.string());
  command += " && openssl";
  for (const auto& argument : arguments) {
    command += ' ';
    command += shellQuoted(argument);
  }
  // An empty standard input makes a password prompt fail instead of waiting forever.
  command += " 2>&1 </dev/null";
  OpenSslRun run;
  // When the pipe cannot be opened the status keeps its initial -1. Otherwise the output is read
  // to its end before pclose, so the command cannot block on a full pipe.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
    int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Collects the input files as well, with any changes the command made to them.
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    run.files[entry.path().filename().string()] = pf::Bytes(std::move(bytes));
  }
  fs::remove_all(dir);
  return run;
}

}  // namespace lwtest
