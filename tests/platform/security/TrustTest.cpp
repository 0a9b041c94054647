// Trust evaluation against the openssl command's own verdict on the same
// certificates, anchors, date and host name.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/objects/Data.h"
#include "platform/runtime/RootMessages.h"
#include "platform/security/Trust.h"
#include "platform/security/TrustAnchors.h"
#include "tests/platform/security/SecurityTestSupport.h"
#include "tests/support/CertificateFactory.h"

namespace {

using lwtest::CertificateFactory;
using lwtest::TestCertificate;
using lwtest::Validity;

// The null check is an EXPECT because gtest's ASSERT macros return without a value and so cannot
// be used here. On failure the test is marked failed and the caller still receives the null
// reference.
pf::SecCertificateRef secCertificate(const TestCertificate& certificate) {
  auto made = pf::SecCertificateCreateWithData(certificate.der());
  EXPECT_TRUE(made);
  return made;
}

// Keeps the order given. The tests put the certificate to be judged first and whatever is sent
// along with it after.
std::vector<pf::SecCertificateRef> secCertificates(const std::vector<TestCertificate>& certificates) {
  std::vector<pf::SecCertificateRef> out;
  for (const auto& certificate : certificates) out.push_back(secCertificate(certificate));
  return out;
}

// PEM blocks can simply be joined: openssl reads several certificates from one file, for the
// anchors as well as for the untrusted chain.
std::string pems(const std::vector<TestCertificate>& certificates) {
  std::string text;
  for (const auto& certificate : certificates) text += certificate.pem();
  return text;
}

// The openssl command's verdict: the effective anchors as the trusted set,
// anchors trusted as they stand (-partial_chain), for the purpose (none:
// the basic policy).
bool opensslTrusts(const TestCertificate& leaf, const std::vector<TestCertificate>& intermediates,
                   const std::vector<TestCertificate>& anchors, std::optional<std::time_t> at,
                   std::optional<std::string> host, const char* purpose = "sslserver") {
  // Reached by the case that has neither custom nor system anchors, whose effective list is empty.
  if (anchors.empty()) return false;  // openssl trusts its own store without -CAfile
  // Without -partial_chain, openssl accepts a chain only if it ends in a self-signed certificate,
  // so a pinned intermediate would fail. The two -no options keep the machine's default store out,
  // leaving anchors.pem to decide.
  std::vector<std::string> arguments = {"verify",      "-partial_chain", "-no-CApath",
                                        "-no-CAstore", "-CAfile",        "anchors.pem"};
  // The keys are the file names used in the arguments, so the two must be changed together.
  std::map<std::string, pf::Bytes> files = {{"anchors.pem", pf::Bytes::fromString(pems(anchors))},
                                            {"leaf.pem", pf::Bytes::fromString(leaf.pem())}};
  // Certificates given with -untrusted may help to build the path but lend it no trust of their
  // own.
  if (!intermediates.empty()) {
    arguments.insert(arguments.end(), {"-untrusted", "chain.pem"});
    files["chain.pem"] = pf::Bytes::fromString(pems(intermediates));
  }
  // -attime takes seconds since the epoch. Without it openssl judges at the present time.
  if (at) arguments.insert(arguments.end(), {"-attime", std::to_string(*at)});
  if (host)
    arguments.insert(
        arguments.end(),
        {host->find_first_not_of("0123456789.") == std::string::npos ? "-verify_ip" : "-verify_hostname", *host});
  if (purpose) arguments.insert(arguments.end(), {"-purpose", purpose});
  // The file to verify is a positional argument, so it goes after the options.
  arguments.push_back("leaf.pem");
  auto run = lwtest::runOpenSsl(arguments, files);
  return run.status == 0 && run.output.find(": OK") != std::string::npos;
}

// Gives each test a new chain of root, intermediate and leaf, and an unrelated root. The members
// are initialized in the order declared and each issuer must exist before what it signs, so that
// order matters. gtest builds a new fixture object for each test, so a test may reassign these
// members without affecting another.
class TrustTest : public sectest::RunningApp {
 protected:
  // The authorities outlive every leaf, so the leaves' dates decide.
  Validity longLived{std::time(nullptr) - 60 * 86400, std::time(nullptr) + 730 * 86400};
  // longLived runs from 60 days ago to 730 days ahead, which covers both shifted dates the tests
  // use, 10 days back and 400 days ahead. At either date the authorities are still valid.
  TestCertificate ca = CertificateFactory::authority("Trust Root", longLived);
  TestCertificate intermediate = CertificateFactory::authority("Trust Intermediate", longLived, &ca);
  // Uses the factory's default validity. The tests need it to cover the present and to have ended
  // 400 days from now.
  TestCertificate leaf = CertificateFactory::server(intermediate, "api.example.test");
  // Signs nothing in the chain, so anchoring on it alone has to fail.
  TestCertificate stranger = CertificateFactory::authority("Stranger Root");
};

// Each case is judged three ways: by the result type, by the error variant and by openssl. The
// expected values are written out too, so an error shared with openssl's setup would still show.
TEST_F(TrustTest, EvaluationAgreesWithOpenssl) {
  const std::time_t now = std::time(nullptr);
  // Both have the same issuer and host name as the good leaf, so the dates alone make the
  // difference.
  TestCertificate expired = CertificateFactory::server(intermediate, "api.example.test", Validity::expired());
  TestCertificate future = CertificateFactory::server(intermediate, "api.example.test", Validity::notYetValid());
  struct Case {
    const char* name;
    TestCertificate leaf;
    std::vector<TestCertificate> custom;  // none: system anchors only
    // Separates "no custom anchors were set" from "a custom list was set", which an empty vector
    // alone could not tell. When false, the anchor setter is not called.
    bool useCustom;
    // Three states: unset leaves the call out and tests the default that follows from the other
    // settings, while true and false make the call.
    std::optional<bool> anchorsOnly;  // set after the anchors
    std::vector<TestCertificate> system;
    std::optional<std::time_t> date;
    // Goes both into the SSL policy and to openssl. Unset means that no name is compared.
    std::optional<std::string> host;
    pf::SecTrustResultType expected;
    // The code expected in the error. Success is 0, which is also what the check below uses when
    // no error was set.
    pf::OSStatus status;
  };
  // Unspecified is the platform's ordinary "trusted" answer: the chain is valid and no explicit
  // user setting was involved.
  const auto ok = pf::kSecTrustResultUnspecified;
  const auto recoverable = pf::kSecTrustResultRecoverableTrustFailure;
  // Neighbouring cases differ in few inputs so that a failure points at its cause. With {stranger}
  // as custom and {ca} as system anchors, for example, anchors-only true must fail and false must
  // succeed.
  std::vector<Case> cases = {
      {"trusted chain", leaf, {ca}, true, {}, {}, {}, "api.example.test", ok, pf::errSecSuccess},
      {"host compared without case", leaf, {ca}, true, {}, {}, {}, "API.Example.Test", ok, pf::errSecSuccess},
      {"outside the anchors",
       leaf,
       {stranger},
       true,
       {},
       {},
       {},
       "api.example.test",
       recoverable,
       pf::errSecNotTrusted},
      {"anchors only keeps system anchors out",
       leaf,
       {stranger},
       true,
       true,
       {ca},
       {},
       {},
       recoverable,
       pf::errSecNotTrusted},
      {"anchors only off lets system anchors in", leaf, {stranger}, true, false, {ca}, {}, {}, ok, pf::errSecSuccess},
      {"system anchors by default", leaf, {}, false, {}, {ca}, {}, {}, ok, pf::errSecSuccess},
      {"no system anchors on the stand-in", leaf, {}, false, {}, {}, {}, {}, recoverable, pf::errSecNotTrusted},
      {"pinned intermediate anchors the chain", leaf, {intermediate}, true, {}, {}, {}, {}, ok, pf::errSecSuccess},
      {"expired", expired, {ca}, true, {}, {}, {}, {}, recoverable, pf::errSecCertificateExpired},
      {"expired judged at a date it was valid",
       expired,
       {ca},
       true,
       {},
       {},
       now - 10 * 86400,
       {},
       ok,
       pf::errSecSuccess},
      {"not yet valid", future, {ca}, true, {}, {}, {}, {}, recoverable, pf::errSecCertificateNotValidYet},
      {"valid leaf judged after it ends",
       leaf,
       {ca},
       true,
       {},
       {},
       now + 400 * 86400,
       {},
       recoverable,
       pf::errSecCertificateExpired},
      {"wrong host name", leaf, {ca}, true, {}, {}, {}, "other.example.test", recoverable, pf::errSecHostNameMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // System anchors stay on a device, so each case runs on a fresh one.
    lwtest::TempDevice caseDevice;
    EXPECT_TRUE((caseDevice->installApp({sectest::kHostApp, {"hostapp"}, {}})).ok());
    // The running process belongs to a device, so the current one has to end before the app can
    // start on the case's own device.
    pf::AppProcess::end();
    pf::AppProcess::start({caseDevice.shared(), sectest::kHostApp});
    // Installed before the trust object is evaluated, so that they count in that evaluation.
    for (const auto& anchor : c.system) ASSERT_TRUE(pf::addSystemTrustAnchor(*caseDevice, anchor.der()));

    pf::SecTrustRef trust;
    ASSERT_EQ(pf::SecTrustCreateWithCertificates(secCertificates({c.leaf, intermediate}),
                                                 {pf::SecPolicyCreateSSL(true, c.host)}, &trust),
              pf::errSecSuccess);
    if (c.useCustom) {
      ASSERT_EQ(pf::SecTrustSetAnchorCertificates(trust, secCertificates(c.custom)), pf::errSecSuccess);
    }
    if (c.anchorsOnly) {
      // Must come after the anchors are set: setting custom anchors itself shuts the system
      // anchors out, and a false here lets them back in.
      ASSERT_EQ(pf::SecTrustSetAnchorCertificatesOnly(trust, *c.anchorsOnly), pf::errSecSuccess);
    }
    // With fetching off the verdict rests on the certificates given, not on what a network might
    // supply.
    ASSERT_EQ(pf::SecTrustSetNetworkFetchAllowed(trust, false), pf::errSecSuccess);
    if (c.date) pf::SecTrustSetVerifyDate(trust, pf::Date{static_cast<double>(*c.date)});

    // Starts at a value no case expects, so an evaluation that leaves it unwritten cannot pass.
    pf::SecTrustResultType result = pf::kSecTrustResultInvalid;
    // The returned status says that the evaluation ran, not that the chain is trusted. It is
    // success for the failing cases too, and the verdict is in result.
    ASSERT_EQ(pf::SecTrustEvaluate(trust, &result), pf::errSecSuccess);
    EXPECT_EQ(result, c.expected);
    std::optional<pf::Error> error;
    EXPECT_EQ(pf::SecTrustEvaluateWithError(trust, &error), c.expected == ok);
    EXPECT_EQ(error ? error->code() : 0, c.status);

    // Works out the anchors that should count, for openssl. With custom {stranger} and system
    // {ca}, anchors-only false gives both and true gives the stranger alone. An unset optional
    // does not compare equal to false, so custom anchors then stand alone.
    std::vector<TestCertificate> effective = c.custom;
    if (!c.useCustom || c.anchorsOnly == false) effective.insert(effective.end(), c.system.begin(), c.system.end());
    EXPECT_EQ(opensslTrusts(c.leaf, {intermediate}, effective, c.date, c.host), c.expected == ok);
    // Ends the process while its device still exists, since caseDevice is destroyed at the end of
    // this iteration.
    pf::AppProcess::end();
  }
  // The loop leaves no process running, so the app is started again on the fixture's own device.
  pf::AppProcess::start({device.shared(), sectest::kHostApp});
}

TEST_F(TrustTest, ChainIsTheVerifiedPathToTheAnchor) {
  pf::SecTrustRef trust;
  // The stranger is sent along although it has no place in the chain, to show where unused
  // certificates end up.
  ASSERT_EQ(pf::SecTrustCreateWithCertificates(secCertificates({leaf, intermediate, stranger}),
                                               {pf::SecPolicyCreateSSL(true, "api.example.test")}, &trust),
            pf::errSecSuccess);
  EXPECT_EQ(pf::SecTrustGetCertificateCount(trust), 3);  // as given, before evaluation
  pf::SecTrustSetAnchorCertificates(trust, secCertificates({ca}));
  EXPECT_TRUE(pf::SecTrustEvaluateWithError(trust, nullptr));
  // The path to the anchor, then what was sent but not used.
  ASSERT_EQ(pf::SecTrustGetCertificateCount(trust), 4);
  EXPECT_EQ(pf::SecTrustGetCertificateAtIndex(trust, 0)->der(), leaf.der());
  EXPECT_EQ(pf::SecTrustGetCertificateAtIndex(trust, 1)->der(), intermediate.der());
  // The root was not among the certificates sent. It enters the chain from the anchors, which is
  // why the count grows from 3 to 4.
  EXPECT_EQ(pf::SecTrustGetCertificateAtIndex(trust, 2)->der(), ca.der());
  EXPECT_EQ(pf::SecTrustGetCertificateAtIndex(trust, 3)->der(), stranger.der());
  // Valid indexes are 0 to 3, and one past the end answers null.
  EXPECT_EQ(pf::SecTrustGetCertificateAtIndex(trust, 4), nullptr);
  // The trust's key is the leaf's. The two are compared by their encoded public keys, as they come
  // from separately made certificate objects.
  EXPECT_EQ(pf::SecKeyCopySubjectPublicKeyInfo(pf::SecTrustCopyKey(trust)),
            pf::SecKeyCopySubjectPublicKeyInfo(pf::SecCertificateCopyKey(secCertificate(leaf))));

  // A pinned self-signed certificate alone is a chain of one, sent with an
  // intermediate a chain of two; a leaf it issued is a chain of two.
  TestCertificate pinned = CertificateFactory::selfSignedServer("gw.example.test");
  pf::SecTrustRef self;
  pf::SecTrustCreateWithCertificates(secCertificate(pinned), pf::SecPolicyCreateBasicX509(), &self);
  pf::SecTrustSetAnchorCertificates(self, secCertificates({pinned}));
  pf::SecTrustResultType result;
  pf::SecTrustEvaluate(self, &result);
  EXPECT_EQ(result, pf::kSecTrustResultUnspecified);
  // The certificate is both leaf and anchor but is listed once.
  EXPECT_EQ(pf::SecTrustGetCertificateCount(self), 1);

  pf::SecTrustRef withExtra;
  pf::SecTrustCreateWithCertificates(secCertificates({pinned, intermediate}), {pf::SecPolicyCreateBasicX509()},
                                     &withExtra);
  pf::SecTrustSetAnchorCertificates(withExtra, secCertificates({pinned}));
  EXPECT_TRUE(pf::SecTrustEvaluateWithError(withExtra, nullptr));
  // One for the path and one for the intermediate, which was sent but not needed and so follows
  // the path.
  ASSERT_EQ(pf::SecTrustGetCertificateCount(withExtra), 2);
  EXPECT_EQ(pf::SecTrustGetCertificateAtIndex(withExtra, 0)->der(), pinned.der());

  TestCertificate pinnedCa = CertificateFactory::authority("Pinned Gateway Root");
  pf::SecTrustRef issued;
  pf::SecTrustCreateWithCertificates(secCertificate(CertificateFactory::server(pinnedCa, "gw.example.test")),
                                     pf::SecPolicyCreateSSL(true, "gw.example.test"), &issued);
  pf::SecTrustSetAnchorCertificates(issued, secCertificates({pinnedCa}));
  EXPECT_TRUE(pf::SecTrustEvaluateWithError(issued, nullptr));
  // Only the leaf was sent; its issuer comes from the anchors and makes the second.
  EXPECT_EQ(pf::SecTrustGetCertificateCount(issued), 2);
}

// Anchors installed in any order, at any pace, count at the next evaluation:
// at once after an earlier one, and long after the folder was last changed
// (its stamps set back an hour).
TEST_F(TrustTest, EachEvaluationSeesTheAnchorsInstalledBeforeIt) {
  // Makes a new trust object on each call, so no answer can come from a result kept in an earlier
  // object. It captures the fixture, so reassigning leaf and intermediate below changes what it
  // judges.
  auto trusted = [&] {
    pf::SecTrustRef trust;
    pf::SecTrustCreateWithCertificates(secCertificates({leaf, intermediate}),
                                       {pf::SecPolicyCreateSSL(true, "api.example.test")}, &trust);
    return pf::SecTrustEvaluateWithError(trust, nullptr);
  };
  const std::filesystem::path folder = device->root() / "trust" / "anchors";
  const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // Backdates the anchor files and their folder, so that nothing looks recently changed and the
  // next change has to be noticed against old stamps.
  auto ageFolder = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      std::filesystem::last_write_time(entry.path(), hourAgo);
    std::filesystem::last_write_time(folder, hourAgo);
  };
  TestCertificate otherCa = CertificateFactory::authority("Other Root", longLived);
  TestCertificate otherLeaf = CertificateFactory::server(otherCa, "api.example.test");

  // An unrelated anchor comes first, so that the store has already been read once when the real
  // root arrives right after.
  ASSERT_TRUE(pf::addSystemTrustAnchor(*device, stranger.der()));
  EXPECT_FALSE(trusted());
  ASSERT_TRUE(pf::addSystemTrustAnchor(*device, ca.der()));
  EXPECT_TRUE(trusted());

  ageFolder();
  EXPECT_TRUE(trusted());
  EXPECT_TRUE(trusted());  // answered from what the last look read
  // Switches to a chain whose root is not installed. The root is sent along as the intermediate,
  // which must not make it trusted, nor may the earlier yes be reused.
  leaf = otherLeaf;
  intermediate = otherCa;
  EXPECT_FALSE(trusted());
  ASSERT_TRUE(pf::addSystemTrustAnchor(*device, otherCa.der()));
  EXPECT_TRUE(trusted());

  // An anchor file rewritten in place, its folder untouched.
  ageFolder();
  EXPECT_TRUE(trusted());
  // Kept in variables because begin and end below must come from the same object.
  const pf::Bytes otherDer = otherCa.der(), strangerDer = stranger.der();
  const std::string otherCaBytes(otherDer.begin(), otherDer.end());
  // Finds the anchor's file by its content, so the test does not depend on how the files are
  // named.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    if (bytes != otherCaBytes) continue;
    // Overwrites the existing file, so no entry is added to or removed from the folder.
    std::ofstream out(entry.path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(strangerDer.data()), static_cast<std::streamsize>(strangerDer.size()));
  }
  // Puts the folder's stamp at the value it had before the rewrite, so only the file itself shows
  // the change. The other root is now gone, and its leaf must no longer be trusted.
  std::filesystem::last_write_time(folder, hourAgo);
  EXPECT_FALSE(trusted());
}

TEST_F(TrustTest, ResettingAnchorsDiscardsTheResultAndRestoresSystemTrust) {
  // The right root is a system anchor from the start, yet the custom stranger set below keeps it
  // out until the reset.
  ASSERT_TRUE(pf::addSystemTrustAnchor(*device, ca.der()));
  pf::SecTrustRef trust;
  pf::SecTrustCreateWithCertificates(secCertificates({leaf, intermediate}),
                                     {pf::SecPolicyCreateSSL(true, "api.example.test")}, &trust);
  pf::SecTrustSetAnchorCertificates(trust, secCertificates({stranger}));
  pf::SecTrustResultType result;
  pf::SecTrustEvaluate(trust, &result);
  EXPECT_EQ(result, pf::kSecTrustResultRecoverableTrustFailure);
  // Without a path to an anchor, the count covers just the two certificates sent.
  EXPECT_EQ(pf::SecTrustGetCertificateCount(trust), 2);

  // The reset the OS's callers do: no custom anchors, anchors-only off,
  // network fetch back on.
  pf::SecTrustSetAnchorCertificates(trust, std::nullopt);
  // Clearing the custom anchors also turns anchors-only off, without a call of its own.
  EXPECT_FALSE(trust->anchorsOnly());
  pf::SecTrustGetTrustResult(trust, &result);
  // The earlier failure is dropped and not kept as a stale answer: the result reads as invalid
  // until the next evaluation.
  EXPECT_EQ(result, pf::kSecTrustResultInvalid);
  pf::SecTrustSetNetworkFetchAllowed(trust, true);
  // Starts false, so the true expected below has to come from the getter.
  bool fetch = false;
  pf::SecTrustGetNetworkFetchAllowed(trust, &fetch);
  EXPECT_TRUE(fetch);
  pf::SecTrustEvaluate(trust, &result);
  EXPECT_EQ(result, pf::kSecTrustResultUnspecified);
}

TEST_F(TrustTest, DefaultDateIsThePlatformClock) {
  pf::SecTrustRef trust;
  pf::SecTrustCreateWithCertificates(secCertificates({leaf, intermediate}), {}, &trust);
  pf::SecTrustSetAnchorCertificates(trust, secCertificates({ca}));
  // No verify date is set, so the clock decides. 400 days ahead the leaf has expired, while the
  // authorities, valid for 730 days, have not.
  pf::Clock::useVirtual(static_cast<double>(std::time(nullptr)) + 400 * 86400.0);
  pf::SecTrustResultType result;
  pf::SecTrustEvaluate(trust, &result);
  // The clock setting is global, so it is put back before the check; otherwise later tests would
  // run in the future.
  pf::Clock::useReal();
  EXPECT_EQ(result, pf::kSecTrustResultRecoverableTrustFailure);
}

TEST_F(TrustTest, BadInputIsRefusedWithoutACrash) {
  pf::Bytes der = leaf.der();
  EXPECT_EQ(pf::SecCertificateCreateWithData(pf::ByteView()), nullptr);
  // One byte short of a complete certificate.
  EXPECT_EQ(pf::SecCertificateCreateWithData(pf::ByteView(der).subview(0, der.size() - 1)), nullptr);
  // The input must be exactly one DER certificate, so even a single extra zero byte after it is
  // refused.
  pf::Bytes trailing = der;
  trailing.append(pf::Bytes{0});
  EXPECT_EQ(pf::SecCertificateCreateWithData(trailing), nullptr);
  EXPECT_EQ(pf::SecCertificateCreateWithData(pf::Bytes::fromString(leaf.pem())), nullptr);

  pf::SecTrustRef trust;
  // An empty list has no leaf to judge. A list holding a null reference is refused in the same
  // way.
  EXPECT_EQ(pf::SecTrustCreateWithCertificates(std::vector<pf::SecCertificateRef>{}, {}, &trust), pf::errSecParam);
  EXPECT_EQ(pf::SecTrustCreateWithCertificates(std::vector<pf::SecCertificateRef>{nullptr}, {}, &trust),
            pf::errSecParam);
  pf::SecTrustResultType result;
  // On a null trust, functions that return a status answer errSecParam, and the count answers 0.
  EXPECT_EQ(pf::SecTrustEvaluate(nullptr, &result), pf::errSecParam);
  EXPECT_EQ(pf::SecTrustSetAnchorCertificates(nullptr, std::nullopt), pf::errSecParam);
  EXPECT_EQ(pf::SecTrustGetCertificateCount(nullptr), 0);
  // Bytes that are not a certificate are turned away at installation and not left for a later
  // evaluation to meet.
  EXPECT_FALSE(pf::addSystemTrustAnchor(*device, pf::Bytes{1, 2, 3}));
}

TEST_F(TrustTest, CertificateDataSummaryAndDescription) {
  auto certificate = secCertificate(leaf);
  pf::Id data = pf::SecCertificateCopyData(certificate);
  auto bytes = pf::objectAs<pf::Data>(data);
  ASSERT_TRUE(bytes);
  // The data must be the input byte for byte, not a fresh encoding of it.
  EXPECT_EQ(bytes->bytes(), pf::ByteView(leaf.der()));
  EXPECT_EQ(pf::SecCertificateCopySubjectSummary(certificate), "api.example.test");
  pf::Id object = certificate;
  EXPECT_NE(pf::msg::NSObject::description(object).find("api.example.test"), std::string::npos);
}

}  // namespace

namespace {

// The self-check a pin runs on a policy's certificate: the certificate
// alone, anchored on itself, under the basic policy.
TEST_F(TrustTest, CertificateAnchoredOnItself) {
  // The client leaf is issued by ca, which is not among the anchors. It is trusted because it is
  // itself the anchor, so its issuer is not needed, but being an anchor does not excuse wrong
  // dates.
  struct Case {
    const char* name;
    TestCertificate certificate;
    bool trusted;
  } cases[] = {
      {"self-signed server", CertificateFactory::selfSignedServer("gw.example.test"), true},
      {"issued client leaf", CertificateFactory::client(ca, "device-1"), true},
      {"expired", CertificateFactory::selfSignedServer("gw.example.test", Validity::expired()), false},
      {"not yet valid", CertificateFactory::client(ca, "device-2", Validity::notYetValid()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto certificate = secCertificate(c.certificate);
    pf::SecTrustRef trust;
    ASSERT_EQ(pf::SecTrustCreateWithCertificates(certificate, pf::SecPolicyCreateBasicX509(), &trust),
              pf::errSecSuccess);
    pf::SecTrustSetAnchorCertificates(trust, std::vector{certificate});
    pf::SecTrustSetAnchorCertificatesOnly(trust, true);
    pf::SecTrustSetNetworkFetchAllowed(trust, false);
    pf::SecTrustResultType result = pf::kSecTrustResultInvalid;
    ASSERT_EQ(pf::SecTrustEvaluate(trust, &result), pf::errSecSuccess);
    EXPECT_EQ(result, c.trusted ? pf::kSecTrustResultUnspecified : pf::kSecTrustResultRecoverableTrustFailure);
    // The null purpose leaves out -purpose, to match the basic policy. The empty intermediates and
    // the missing host likewise mirror what the trust object was given.
    EXPECT_EQ(opensslTrusts(c.certificate, {}, {c.certificate}, std::nullopt, std::nullopt, nullptr), c.trusted);
  }
}

// One trust object evaluated and read from several threads, its anchors
// changing underneath: every answer is one of the two consistent ones.
TEST_F(TrustTest, ConcurrentEvaluationsSeeConsistentResults) {
  pf::SecTrustRef trust;
  pf::SecTrustCreateWithCertificates(secCertificates({leaf, intermediate}), {}, &trust);
  auto good = secCertificates({ca});
  auto bad = secCertificates({stranger});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Thread 0 alone changes the anchors, the stranger on even rounds and the root on odd
        // ones, while the other three evaluate and read.
        if (t == 0) pf::SecTrustSetAnchorCertificates(trust, i % 2 ? good : bad);
        pf::SecTrustResultType result;
        pf::SecTrustEvaluate(trust, &result);
        auto count = pf::SecTrustGetCertificateCount(trust);
        if (result != pf::kSecTrustResultUnspecified && result != pf::kSecTrustResultRecoverableTrustFailure) ++wrong;
        // 2 is the pair as sent, 3 the path with the root. The count is not matched against the
        // result, because the anchors may change between the two calls.
        if (count < 2 || count > 3) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Trust objects on several threads sharing one anchor that no evaluation
// has used yet: each trusts its chain, and (under ThreadSanitizer, which
// runs this test) the shared certificate is only read.
TEST_F(TrustTest, EvaluationsOnSeveralThreadsShareOneFreshAnchor) {
  // Each round makes new certificate objects, so anything an anchor works out on first use is met
  // for the first time by four threads at once.
  for (int round = 0; round < 10; ++round) {
    const auto anchors = secCertificates({ca});
    std::atomic<int> trusted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        // Each thread has its own trust object and its own leaf objects; the anchors are what they
        // share.
        pf::SecTrustRef trust;
        pf::SecTrustCreateWithCertificates(secCertificates({leaf, intermediate}), {}, &trust);
        pf::SecTrustSetAnchorCertificates(trust, anchors);
        pf::SecTrustResultType result;
        if (pf::SecTrustEvaluate(trust, &result) == pf::errSecSuccess && result == pf::kSecTrustResultUnspecified)
          ++trusted;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(trusted.load(), 4);
  }
}

}  // namespace
