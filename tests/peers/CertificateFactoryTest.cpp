// What the certificate factory makes, as the openssl command sees it.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/CertificateFactory.h"

namespace {

using lwtest::CertificateFactory;
using lwtest::runOpenSsl;
using lwtest::TestCertificate;
using lwtest::Validity;

pf::Bytes textBytes(const std::string& text) { return pf::Bytes::fromString(text); }

// The intermediate is signed by the root, and the leaves by the intermediate, so openssl has to
// build a chain of three. The root goes in as trusted and the intermediate as merely untrusted
// help, which means a leaf passes only if both signatures hold.
TEST(CertificateFactoryTest, OpensslVerifiesChainsAndValidity) {
  TestCertificate ca = CertificateFactory::authority("Factory Root");
  TestCertificate intermediate = CertificateFactory::authority("Factory Intermediate", Validity::current(), &ca);
  struct Case {
    const char* name;
    TestCertificate leaf;
    const char* expected;
  } cases[] = {
      {"current", CertificateFactory::server(intermediate, "api.example.test"), ": OK"},
      {"expired", CertificateFactory::server(intermediate, "api.example.test", Validity::expired()),
       "certificate has expired"},
      {"not yet valid", CertificateFactory::server(intermediate, "api.example.test", Validity::notYetValid()),
       "certificate is not yet valid"},
      {"client", CertificateFactory::client(intermediate, "device"), ": OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = runOpenSsl({"verify", "-CAfile", "ca.pem", "-untrusted", "mid.pem", "leaf.pem"},
                          {{"ca.pem", textBytes(ca.pem())},
                           {"mid.pem", textBytes(intermediate.pem())},
                           {"leaf.pem", textBytes(c.leaf.pem())}});
    // The match is on the message and not on the exit status, so the expired leaf has to fail
    // because of its date; a broken chain would fail too, but with other words.
    EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
  }
  // The trust file now holds a root that did not sign the leaf, so verify has to exit with a
  // status other than 0.
  TestCertificate stranger = CertificateFactory::authority("Stranger Root");
  auto refused = runOpenSsl(
      {"verify", "-CAfile", "ca.pem", "leaf.pem"},
      {{"ca.pem", textBytes(stranger.pem())}, {"leaf.pem", textBytes(CertificateFactory::server(ca, "x.test").pem())}});
  EXPECT_NE(refused.status, 0);
}

TEST(CertificateFactoryTest, ServerNamesAreSubjectAlternativeNames) {
  TestCertificate ca = CertificateFactory::authority("Factory Root");
  for (auto [host, shown] :
       {std::pair{"gw.example.test", "DNS:gw.example.test"}, {"127.0.0.1", "IP Address:127.0.0.1"}}) {
    auto run = runOpenSsl({"x509", "-in", "leaf.der", "-inform", "DER", "-noout", "-ext", "subjectAltName"},
                          {{"leaf.der", CertificateFactory::server(ca, host).der()}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(shown), std::string::npos) << run.output;
  }
  // A self-signed certificate is its own issuer, which is why one PEM file serves as both the
  // trust file and the certificate under test.
  auto self = CertificateFactory::selfSignedServer("pinned.example.test");
  auto run = runOpenSsl({"verify", "-CAfile", "self.pem", "self.pem"}, {{"self.pem", textBytes(self.pem())}});
  EXPECT_NE(run.output.find(": OK"), std::string::npos) << run.output;
}

TEST(CertificateFactoryTest, Pkcs12BundlesUseTheAskedCiphers) {
  TestCertificate ca =
      CertificateFactory::authority("Factory Root", Validity::current(), nullptr, lwtest::KeyKind::Rsa2048);
  TestCertificate identity = CertificateFactory::client(ca, "device-7", Validity::current(), lwtest::KeyKind::Rsa2048);
  struct Case {
    lwtest::Pkcs12Ciphers ciphers;
    std::vector<std::string> extra;
    const char* shown;
  } cases[] = {
      {lwtest::Pkcs12Ciphers::Modern, {}, "PBES2, PBKDF2, AES-256-CBC"},
      {lwtest::Pkcs12Ciphers::Legacy, {"-legacy"}, "pbeWithSHA1And40BitRC2-CBC"},
  };
  for (const Case& c : cases) {
    pf::Bytes bundle = CertificateFactory::pkcs12(identity, {ca}, "s3cret", c.ciphers);
    std::vector<std::string> arguments = {"pkcs12", "-in", "id.p12", "-info", "-nokeys", "-passin", "pass:s3cret"};
    // OpenSSL keeps 40-bit RC2 in its legacy provider, so the Legacy bundle can be read only with
    // the extra flag.
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    auto run = runOpenSsl(arguments, {{"id.p12", bundle}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("CN = device-7"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("CN = Factory Root"), std::string::npos) << run.output;

    // Index 6 is the value after -passin, counting pkcs12 as 0. The extra flags were appended
    // behind it, so the index is right for both cases, and the password is the one thing that
    // differs from the run that succeeded.
    arguments[6] = "pass:wrong";
    EXPECT_NE(runOpenSsl(arguments, {{"id.p12", bundle}}).status, 0);
  }
}

}  // namespace
