#pragma once

// Certificates, keys and PKCS#12 bundles made with OpenSSL for tests: a CA,
// intermediates, server leaves for a host (subject alternative name), client
// identities, expired and not-yet-valid ones. Independent of the platform's
// own certificate code so that tests can check one against the other.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Bytes.h"

namespace lwtest {

// Validity window in Unix seconds.
struct Validity {
  std::time_t notBefore = 0;
  std::time_t notAfter = 0;

  static Validity current();      // a day ago to a year ahead
  static Validity expired();      // thirty days ago to a day ago
  static Validity notYetValid();  // a day ahead to thirty days ahead
};

enum class KeyKind { EcP256, Rsa2048 };

// A certificate with its private key; copies share the OpenSSL objects.
class TestCertificate {
 public:
  TestCertificate() = default;
  TestCertificate(X509* certificate, EVP_PKEY* key);  // takes both references

  X509* x509() const { return certificate_.get(); }
  EVP_PKEY* key() const { return key_.get(); }
  explicit operator bool() const { return certificate_ != nullptr; }

  pf::Bytes der() const;
  std::string pem() const;
  std::string keyPem() const;  // PKCS#8, unencrypted
  std::string commonName() const;

 private:
  std::shared_ptr<X509> certificate_;
  std::shared_ptr<EVP_PKEY> key_;
};

enum class Pkcs12Ciphers {
  Modern,  // AES-256-CBC with PBKDF2 (HMAC-SHA256), SHA-256 MAC
  Legacy,  // RC2-40 for certificates, 3DES for the key, SHA-1 MAC
};

class CertificateFactory {
 public:
  // A CA: self-signed when no issuer is given, else an intermediate.
  static TestCertificate authority(const std::string& name, Validity validity = Validity::current(),
                                   const TestCertificate* issuer = nullptr, KeyKind kind = KeyKind::EcP256);
  // A server leaf for a DNS name or an IP address (subject alternative name).
  static TestCertificate server(const TestCertificate& issuer, const std::string& host,
                                Validity validity = Validity::current(), KeyKind kind = KeyKind::EcP256);
  // A self-signed server certificate that is its own anchor (a pinned gateway).
  static TestCertificate selfSignedServer(const std::string& host, Validity validity = Validity::current(),
                                          KeyKind kind = KeyKind::EcP256);
  // A client-authentication leaf.
  static TestCertificate client(const TestCertificate& issuer, const std::string& name,
                                Validity validity = Validity::current(), KeyKind kind = KeyKind::EcP256);

  // The identity with its chain as a PKCS#12 bundle under the password.
  static pf::Bytes pkcs12(const TestCertificate& identity, const std::vector<TestCertificate>& chain,
                          const std::string& password, Pkcs12Ciphers ciphers = Pkcs12Ciphers::Modern);
};

// The `openssl` command as a peer: runs it with the arguments in a fresh
// directory holding the given files and answers what it printed (standard
// output and error) and every file the directory holds afterwards.
struct OpenSslRun {
  int status = -1;
  std::string output;
  std::map<std::string, pf::Bytes> files;
};
OpenSslRun runOpenSsl(const std::vector<std::string>& arguments, const std::map<std::string, pf::Bytes>& files = {});

}  // namespace lwtest
