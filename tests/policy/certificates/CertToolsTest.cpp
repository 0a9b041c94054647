/*
 * Checks client certificates from the bundle to the credential: opening PKCS#12 data made by the
 * openssl command, scoring a rule against a request, and choosing a credential for a URL. The
 * fixture writes its files to the app container's tmp folder and hands back the bundle's bytes.
 * The last test feeds such a bundle, base64 encoded, to the shared LWCertTools through an app
 * configuration, then asks for credentials and reads the log to tell which step refused.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "keys/Tools/LWBase64.h"
#include "platform/app/AppProcess.h"
#include "platform/host/Env.h"
#include "platform/security/Identity.h"
#include "policy/LWCertTools.h"
#include "tests/policy/configurations/ConfigurationTestSupport.h"

namespace {

using configtest::ConfigurationTest;

class CertTools : public ConfigurationTest {
 protected:
  std::filesystem::path folder() { return pf::AppProcess::current()->container().tmp; }

  // A key and self-signed certificate bundled by the openssl command.
  pf::Bytes bundle(const std::string& password, bool legacy) {
    // Each call overwrites key.pem and cert.pem, and the bundle of the same kind, so only the
    // returned bytes outlast the next call.
    const auto dir = folder();
    const std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string(),
                      out = (dir / (legacy ? "legacy.p12" : "modern.p12")).string();
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=client -keyout '" + key +
                             "' -out '" + cert + "' >/dev/null 2>&1 && openssl pkcs12 -export " +
                             (legacy ? "-legacy " : "") + "-inkey '" + key + "' -in '" + cert + "' -out '" + out +
                             "' -passout pass:" + password + " >/dev/null 2>&1";
    EXPECT_EQ(0, std::system(make.c_str())) << make;
    return pf::Env::current().readFile(out).value();
  }
};

TEST_F(CertTools, Pkcs12ImportModernLegacyWrongAndEmptyPasswords) {
  struct Case {
    const char* name;
    bool legacy;
    std::string made, given;
    pf::OSStatus status;
  };
  // made is the password the bundle is written with and given the one it is opened with. Only the
  // third row has them differ, and the empty password counts as a real one.
  const Case cases[] = {
      {"modern", false, "s3cret", "s3cret", 0},
      {"legacy ciphers", true, "s3cret", "s3cret", 0},
      {"wrong password", false, "s3cret", "other", -26275},
      {"empty password", false, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pf::Bytes p12 = bundle(c.made, c.legacy);
    pf::SecIdentityRef identity;
    pf::SecTrustRef trust;
    EXPECT_EQ(c.status, qvlw_extractIdentityAndTrust(p12, &c.given, &identity, &trust));
    // Both outputs must be filled exactly when the status is 0; a failure leaves them null.
    EXPECT_EQ(c.status == 0, identity != nullptr);
    EXPECT_EQ(c.status == 0, trust != nullptr);
  }
  pf::SecIdentityRef untouched;
  // Bytes that are no bundle give the same status as a wrong password. The call also shows that
  // the password and the trust output may be null.
  EXPECT_EQ(-26275, qvlw_extractIdentityAndTrust(pf::Bytes{1, 2, 3}, nullptr, &untouched, nullptr));
  EXPECT_FALSE(untouched);
}

TEST_F(CertTools, Scores) {
  // D = "example.com" (n = 11), host w.D = "w.example.com" (13).
  struct Case {
    const char* rule;
    const char* scheme;
    const char* path;
    std::uint64_t score;
  };
  const Case cases[] = {
      {"*.example.com", "https", "/api/list", 13 + 1},
      {"https://*.example.com/api", "https", "/api/list", 13 + 4},
      {"w.example.com/api", "https", "/apiary", 0},
      {"w.example.com/api", "https", "/api/x", 13 + 4},
      {"w.example.com/api", "https", "/api", 13 + 4},
      {"w.example.com/api/", "https", "/api/x", 13 + 4},  // a URL path drops the final slash
      {"http://w.example.com", "https", "/", 0},
      {"w.example.com", "http", "/", 0},
      {"example.com", "https", "/", 0},
      {"*example.com", "https", "/", 13 + 1},
      {"W.EXAMPLE.COM", "https", "/", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.score, LWCertTools::scoreMatchBetweenRequestScheme(c.scheme, "w.example.com", c.path, c.rule))
        << c.rule << " " << c.scheme << " " << c.path;
}

TEST_F(CertTools, BestRuleByPathThenCertificateNumberAndCachedCredential) {
  const std::string encoded = qvlwBase64Encode(bundle("pw", false));
  // Number 10 stands first here, and as text "10" would also sort before "2"; the expected order
  // 2, 3, 10 therefore needs a comparison by number.
  pf::PlistDictionary config{
      {"QV_LW_CLIENT_CERT_10", pf::Plist(encoded)},
      {"QV_LW_CLIENT_CERT_10_RULE", pf::Plist("*.example.com")},
      {"QV_LW_CLIENT_CERT_10_QV_CERT_PW", pf::Plist("pw")},
      {"QV_LW_CLIENT_CERT_2", pf::Plist(std::string("bm90IGEgYnVuZGxl"))},  // not PKCS#12
      {"QV_LW_CLIENT_CERT_2_RULE", pf::Plist("*.example.com")},
      {"QV_LW_CLIENT_CERT_3", pf::Plist(encoded)},
      {"QV_LW_CLIENT_CERT_3_RULE", pf::Plist("w.example.com/secure")},
      {"QV_LW_CLIENT_CERT_3_QV_CERT_PW", pf::Plist("pw")},
  };
  LWCertTools& tools = LWCertTools::sharedInstance();
  tools.receiveNewInternalAppConfig(pf::Plist(config));
  ASSERT_EQ(3u, tools.certRules()->size());
  EXPECT_EQ(encoded, (*tools.certRules())[2]->encodedCert());  // ordered 2, 3, 10

  // The longest path wins.
  auto secure = tools.credentialForURLRequest(pf::URL::parse("https://w.example.com/secure/x"));
  // Rule 3 scores 13 + 7 = 20 for this URL, the two wildcard rules 13 + 1 = 14.
  ASSERT_TRUE(secure);
  EXPECT_TRUE(secure->identity);
  EXPECT_TRUE(secure->certificates.empty());
  // Another URL under the same rule must give the very same credential object, not a second one
  // made from the bundle.
  EXPECT_EQ(secure, tools.credentialForURLRequest(pf::URL::parse("https://w.example.com/secure")));

  // Equal scores: the lower certificate number (2) wins, whose bundle fails.
  EXPECT_FALSE(tools.credentialForURLRequest(pf::URL::parse("https://w.example.com/other")));
  // The failure ends the search: rule 10 has the same score and a bundle that opens, yet it is not
  // tried.
  EXPECT_TRUE(log_.contains("(-[LWCertTools credentialForURLRequest:]) Failed to extract identity and trust: -26275"));
  EXPECT_FALSE(tools.credentialForURLRequest(pf::URL::parse("https://elsewhere.org/")));
  EXPECT_TRUE(log_.contains("No matching client cert rules found"));
  EXPECT_FALSE(tools.credentialForURLRequest(std::nullopt));
  EXPECT_TRUE(log_.contains("Invalid URL, so no client cert rule found"));

  // An empty configuration must drop the rules and also the credential cached above, which was
  // given out for this same URL.
  tools.receiveNewInternalAppConfig(pf::Plist(pf::PlistDictionary{}));
  EXPECT_FALSE(tools.credentialForURLRequest(pf::URL::parse("https://w.example.com/secure")));
  EXPECT_TRUE(log_.contains("No client cert rules to match against"));
}

}  // namespace
