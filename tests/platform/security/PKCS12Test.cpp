// PKCS#12 bundles made by the openssl command, modern and legacy, imported.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "platform/security/PKCS12.h"
#include "tests/support/CertificateFactory.h"

namespace {

using lwtest::CertificateFactory;
using lwtest::TestCertificate;

pf::SecPKCS12ImportOptions withPassphrase(const std::string& passphrase) {
  pf::SecPKCS12ImportOptions options;
  options.passphrase = pf::SecretBytes(pf::ByteView(passphrase));
  return options;
}

// GoogleTest builds a new fixture for each test, so a test gets its own CA and client identity,
// while loop passes inside one test share them. The order of the two members matters: identity is
// signed by ca in its initializer, so ca has to be declared first.
class PKCS12Test : public ::testing::Test {
 protected:
  // The openssl command's export of the identity with its CA.
  pf::Bytes exported(const std::string& passphrase, bool legacy) {
    // The -certfile argument puts the CA beside the leaf, which gives the importer a chain of two,
    // and -name sets the friendly name that comes back as the item's label. An empty passphrase
    // becomes a bare "pass:", which openssl takes as an empty password instead of prompting.
    std::vector<std::string> arguments = {"pkcs12", "-export",  "-inkey",    "key.pem",
                                          "-in",    "cert.pem", "-certfile", "ca.pem",
                                          "-name",  "device-9", "-passout",  "pass:" + passphrase,
                                          "-out",   "id.p12"};
    // This flag makes openssl load its legacy provider and protect the bundle with older
    // algorithms than its present defaults.
    if (legacy) arguments.push_back("-legacy");
    auto run = lwtest::runOpenSsl(arguments, {{"key.pem", pf::Bytes::fromString(identity.keyPem())},
                                              {"cert.pem", pf::Bytes::fromString(identity.pem())},
                                              {"ca.pem", pf::Bytes::fromString(ca.pem())}});
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed export is
    // recorded here and the calling test carries on.
    EXPECT_EQ(run.status, 0) << run.output;
    return run.files["id.p12"];
  }

  TestCertificate ca = CertificateFactory::authority("Client Root");
  TestCertificate identity =
      CertificateFactory::client(ca, "device-9", lwtest::Validity::current(), lwtest::KeyKind::Rsa2048);
};

TEST_F(PKCS12Test, ImportsModernAndLegacyBundlesFromTheOpensslCommand) {
  struct Case {
    const char* name;
    bool legacy;
    std::string passphrase;
  } cases[] = {{"modern", false, "correct horse"}, {"legacy", true, "correct horse"}, {"empty passphrase", false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pf::Bytes bundle = exported(c.passphrase, c.legacy);
    std::vector<pf::SecPKCS12ImportItem> items;
    ASSERT_EQ(pf::SecPKCS12Import(bundle, withPassphrase(c.passphrase), &items), pf::errSecSuccess);
    // Items count identities, not certificates: the bundle holds two certificates but only the
    // leaf has a key, so the CA shows up in certChain instead of as a second item.
    ASSERT_EQ(items.size(), 1u);
    const auto& item = items[0];
    EXPECT_EQ(item.label, "device-9");

    pf::SecCertificateRef certificate;
    ASSERT_EQ(pf::SecIdentityCopyCertificate(item.identity, &certificate), pf::errSecSuccess);
    EXPECT_EQ(certificate->der(), identity.der());
    pf::SecKeyRef key;
    ASSERT_EQ(pf::SecIdentityCopyPrivateKey(item.identity, &key), pf::errSecSuccess);
    EXPECT_TRUE(key->isPrivate());
    // EVP_PKEY_eq answers 1 for equal keys, 0 for different ones and a negative value when they
    // cannot be compared, so the result is compared with 1 and not taken as a truth value.
    EXPECT_EQ(EVP_PKEY_eq(key->evpKey(), identity.key()), 1);
    EXPECT_TRUE(pf::SecKeyCopySubjectPublicKeyInfo(key).empty());

    ASSERT_EQ(item.certChain.size(), 2u);
    EXPECT_EQ(item.certChain[1]->der(), ca.der());
    // The CA was made for this test, so it is set as an anchor before evaluation; the chain is
    // then judged against it.
    pf::SecTrustSetAnchorCertificates(item.trust, std::vector{item.certChain[1]});
    EXPECT_TRUE(pf::SecTrustEvaluateWithError(item.trust, nullptr));
  }
}

TEST_F(PKCS12Test, WrongPassphraseAndDamagedBundlesAnswerTheirStatus) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "modern");
    pf::Bytes bundle = exported("right", legacy);
    std::vector<pf::SecPKCS12ImportItem> items;
    EXPECT_EQ(pf::SecPKCS12Import(bundle, withPassphrase("wrong"), &items), pf::errSecAuthFailed);
    // Default options carry no passphrase at all. That has to give the same status as a wrong one,
    // not a decoding error.
    EXPECT_EQ(pf::SecPKCS12Import(bundle, {}, &items), pf::errSecAuthFailed);
    EXPECT_TRUE(items.empty());

    // Half of the bundle ends before the length its outer DER header announces, while the other
    // copy is complete but has a byte after its end. Both are refused, so the input must be
    // exactly one whole bundle.
    pf::Bytes truncated(pf::ByteView(bundle).subview(0, bundle.size() / 2));
    pf::Bytes trailing = bundle;
    trailing.append(pf::Bytes{0});
    // The right passphrase is given throughout, so the damage alone decides the status; empty
    // input counts as undecodable too.
    for (const pf::Bytes& damaged : {truncated, trailing, pf::Bytes{}, pf::Bytes::fromString("not a bundle")})
      EXPECT_EQ(pf::SecPKCS12Import(damaged, withPassphrase("right"), &items), pf::errSecDecode);
  }
}

TEST_F(PKCS12Test, FactoryBundlesImportToo) {
  for (auto ciphers : {lwtest::Pkcs12Ciphers::Modern, lwtest::Pkcs12Ciphers::Legacy}) {
    pf::Bytes bundle = CertificateFactory::pkcs12(identity, {ca}, "pw", ciphers);
    std::vector<pf::SecPKCS12ImportItem> items;
    ASSERT_EQ(pf::SecPKCS12Import(bundle, withPassphrase("pw"), &items), pf::errSecSuccess);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].identity->certificate()->der(), identity.der());
  }
}

TEST_F(PKCS12Test, BundleOfCertificatesOnlyGivesNoIdentity) {
  // With -nokeys there is no private key to pair with the certificate. The import still succeeds
  // and leaves the list empty, so a caller must check the item count as well as the status before
  // using the first item.
  auto run =
      lwtest::runOpenSsl({"pkcs12", "-export", "-nokeys", "-in", "ca.pem", "-passout", "pass:pw", "-out", "c.p12"},
                         {{"ca.pem", pf::Bytes::fromString(ca.pem())}});
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<pf::SecPKCS12ImportItem> items;
  EXPECT_EQ(pf::SecPKCS12Import(run.files["c.p12"], withPassphrase("pw"), &items), pf::errSecSuccess);
  EXPECT_TRUE(items.empty());
}

}  // namespace
