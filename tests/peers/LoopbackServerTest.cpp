// The loopback servers answer clients they were not written with: libcurl
// (verifying against the factory's CA) and OpenSSL's own TLS client.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "tests/support/CertificateFactory.h"
#include "tests/support/LoopbackServer.h"

namespace {

using lwtest::CertificateFactory;
using lwtest::LoopbackGateway;
using lwtest::LoopbackOrigin;
using lwtest::LoopbackResponse;
using lwtest::TestCertificate;

// The defaults describe a GET without a body or client certificate. fetch() sends a body only if
// it is not empty, and presents an identity only if clientIdentity tests true.
struct Fetch {
  std::string method = "GET";
  std::string body{};
  std::string trustedPem{};  // the CA the client trusts
  TestCertificate clientIdentity{};
  long timeoutMs = 20000;
};

// A transport or TLS failure shows in code, with status left at 0 if no response came. An HTTP
// error such as 404 still has CURLE_OK, so the tests check the two separately.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;
};

// Serves libcurl as both body and header callback, with target being the string set for each. It
// must return the full size * count, since libcurl takes any other number as an error and aborts
// the transfer.
std::size_t append(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// CURL_BLOB_COPY makes libcurl copy the bytes within curl_easy_setopt, so the text has to live
// only until that call returns.
curl_blob blobOf(const std::string& text) { return {const_cast<char*>(text.data()), text.size(), CURL_BLOB_COPY}; }

// Uses a new handle for each call, so no connection or TLS session is reused and each fetch goes
// through a full handshake, with its own trust and identity.
Reply fetch(const std::string& url, const Fetch& request) {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Replaces only the method word. The post fields below would otherwise make libcurl send a POST,
  // and the gateway test needs a PUT with a body.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (!request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
    // Without an explicit size libcurl would measure the body with strlen and stop at the first
    // zero byte. The body itself is not copied, so request has to outlive curl_easy_perform, as it
    // does here.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  curl_blob ca = blobOf(request.trustedPem);
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
  // Switches off libcurl's default directory of system roots, which leaves the blob as the one
  // source of trust. The tests then do not depend on what the machine trusts.
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  std::string certificatePem, keyPem;
  curl_blob certificate{}, key{};
  if (request.clientIdentity) {
    certificatePem = request.clientIdentity.pem();
    keyPem = request.clientIdentity.keyPem();
    certificate = blobOf(certificatePem);
    key = blobOf(keyPem);
    curl_easy_setopt(curl, CURLOPT_SSLCERT_BLOB, &certificate);
    curl_easy_setopt(curl, CURLOPT_SSLKEY_BLOB, &key);
  }
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeoutMs);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_cleanup(curl);
  return reply;
}

class LoopbackServerTest : public ::testing::Test {
 protected:
  // Must stay above leaf: members are initialised in the order of declaration, and leaf is signed
  // with ca.
  TestCertificate ca = CertificateFactory::authority("Loopback Root");
  TestCertificate leaf = CertificateFactory::server(ca, "127.0.0.1");
  Fetch trusting() const { return Fetch{.trustedPem = ca.pem()}; }
};

TEST_F(LoopbackServerTest, OriginServesRoutesToLibcurlAndRecordsThem) {
  LoopbackOrigin origin({.identity = leaf});
  origin.respond("GET", "/hello", 200, "hi there");
  origin.echo("POST", "/echo");

  Reply hello = fetch(origin.url("/hello?x=1"), trusting());
  ASSERT_EQ(hello.code, CURLE_OK) << curl_easy_strerror(hello.code);
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.body, "hi there");

  Fetch post = trusting();
  post.method = "POST";
  post.body = "payload bytes";
  Reply echoed = fetch(origin.url("/echo"), post);
  ASSERT_EQ(echoed.code, CURLE_OK);
  EXPECT_NE(echoed.body.find("POST /echo\n"), std::string::npos);
  EXPECT_NE(echoed.body.find("\n\npayload bytes"), std::string::npos);

  EXPECT_EQ(fetch(origin.url("/missing"), trusting()).status, 404);

  auto received = origin.received();
  // A request that matches no route is recorded as well: /hello, /echo and /missing make 3.
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].path, "/hello");
  EXPECT_EQ(received[0].target, "/hello?x=1");
  EXPECT_EQ(received[1].method, "POST");
  EXPECT_EQ(received[1].body, "payload bytes");
  // The test does not set this header; libcurl adds it by itself when post fields are used. The
  // lower-case name shows that the lookup ignores case.
  EXPECT_EQ(received[1].header("content-type").value_or(""), "application/x-www-form-urlencoded");
}

TEST_F(LoopbackServerTest, ClientTrustingAnotherAuthorityRefusesTheServer) {
  LoopbackOrigin origin({.identity = leaf});
  origin.respond("GET", "/", 200, "never");
  TestCertificate stranger = CertificateFactory::authority("Unrelated Root");
  Reply reply = fetch(origin.url("/"), Fetch{.trustedPem = stranger.pem()});
  EXPECT_EQ(reply.code, CURLE_PEER_FAILED_VERIFICATION);
  // The client breaks off during the TLS handshake, before it sends any HTTP, so the origin has no
  // request to count.
  EXPECT_EQ(origin.requestCount(), 0u);
}

TEST_F(LoopbackServerTest, ServerSendsItsChainForAnIntermediateLeaf) {
  TestCertificate intermediate =
      CertificateFactory::authority("Loopback Intermediate", lwtest::Validity::current(), &ca);
  TestCertificate chained = CertificateFactory::server(intermediate, "127.0.0.1");
  // The client trusts only the root, so the server has to send the intermediate along. Without the
  // chain entry the client could not link the leaf to the root.
  LoopbackOrigin origin({.identity = chained, .chain = {intermediate}});
  origin.respond("GET", "/", 200, "chained");
  Reply reply = fetch(origin.url("/"), trusting());
  ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.body, "chained");
}

TEST_F(LoopbackServerTest, HostileAnswers) {
  LoopbackOrigin origin({.identity = leaf});
  origin.redirect("/old", 302, "/new");
  origin.respond("GET", "/truncated", LoopbackResponse{.body = std::string(4000, 't'), .truncateAfter = 1000});
  origin.respond("GET", "/huge", LoopbackResponse{.headers = {{"X-Huge", std::string(60000, 'h')}}, .body = "ok"});
  // One byte every 20 ms stretches 200 bytes over about 4 seconds. The 300 ms limit of the
  // impatient client below runs out after some 15 bytes.
  origin.respond(
      "GET", "/drip",
      LoopbackResponse{.body = std::string(200, 'd'), .dripInterval = std::chrono::milliseconds(20), .dripChunk = 1});

  // fetch() does not ask libcurl to follow redirects, so the 302 itself comes back with its
  // Location header.
  Reply moved = fetch(origin.url("/old"), trusting());
  EXPECT_EQ(moved.status, 302);
  EXPECT_NE(moved.headers.find("Location: /new"), std::string::npos);

  // The client is promised 4000 bytes and gets 1000 before the connection ends, which libcurl
  // reports as a partial file while keeping what arrived.
  Reply truncated = fetch(origin.url("/truncated"), trusting());
  EXPECT_EQ(truncated.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(truncated.body.size(), 1000u);

  Reply huge = fetch(origin.url("/huge"), trusting());
  ASSERT_EQ(huge.code, CURLE_OK);
  EXPECT_NE(huge.headers.find("X-Huge: " + std::string(60000, 'h')), std::string::npos);

  Fetch impatient = trusting();
  impatient.timeoutMs = 300;
  Reply drip = fetch(origin.url("/drip"), impatient);
  EXPECT_EQ(drip.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_LT(drip.body.size(), 200u);
}

TEST_F(LoopbackServerTest, RequestBudgetAnswers503AndStops) {
  // With a budget of 2 the third request is answered with 503 and left out of requestCount(). The
  // server still listens at that point; only stop() makes connecting fail.
  LoopbackOrigin origin({.identity = leaf, .maxRequests = 2});
  origin.respond("GET", "/", 200, "fine");
  EXPECT_EQ(fetch(origin.url("/"), trusting()).status, 200);
  EXPECT_EQ(fetch(origin.url("/"), trusting()).status, 200);
  EXPECT_EQ(fetch(origin.url("/"), trusting()).status, 503);
  EXPECT_EQ(origin.requestCount(), 2u);
  origin.stop();
  EXPECT_FALSE(origin.running());
  EXPECT_EQ(fetch(origin.url("/"), trusting()).code, CURLE_COULDNT_CONNECT);
}

TEST_F(LoopbackServerTest, GatewayScriptsItsAnswerAndDemandsAClientCertificate) {
  TestCertificate clientCa = CertificateFactory::authority("Client Root");
  TestCertificate identity = CertificateFactory::client(clientCa, "device-42");
  // This identity is well formed but signed by a root other than clientCa, so it tests the
  // gateway's check of the issuer and not just the presence of a certificate.
  TestCertificate outsider = CertificateFactory::client(CertificateFactory::authority("Other Root"), "intruder");
  LoopbackGateway gateway({.identity = leaf, .clientAuthority = clientCa});

  Fetch withIdentity = trusting();
  withIdentity.clientIdentity = identity;
  withIdentity.method = "PUT";
  withIdentity.body = "tunnelled";
  Reply ok = fetch(gateway.url("/tunnel"), withIdentity);
  ASSERT_EQ(ok.code, CURLE_OK) << curl_easy_strerror(ok.code);
  EXPECT_EQ(ok.status, 200);

  for (int status : {503, 403}) {
    gateway.answer(status, "no");
    EXPECT_EQ(fetch(gateway.url("/tunnel"), withIdentity).status, status);
  }

  // With TLS 1.3 a client can finish its handshake before the server has judged its certificate,
  // so the refusal may surface as a connect, send or receive error. The test therefore asks only
  // for something other than CURLE_OK.
  EXPECT_NE(fetch(gateway.url("/tunnel"), trusting()).code, CURLE_OK);
  Fetch withOutsider = trusting();
  withOutsider.clientIdentity = outsider;
  EXPECT_NE(fetch(gateway.url("/tunnel"), withOutsider).code, CURLE_OK);

  auto received = gateway.received();
  // The three are the PUTs answered with 200, 503 and 403. The two refused clients never got as
  // far as a request.
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].method, "PUT");
  EXPECT_EQ(received[0].path, "/tunnel");
  EXPECT_EQ(received[0].body, "tunnelled");
  EXPECT_EQ(received[0].clientCommonName, "device-42");
}

// OpenSSL's client with host-name checking, speaking HTTP by hand.
TEST_F(LoopbackServerTest, AnswersOpenSslsOwnClient) {
  LoopbackOrigin origin({.identity = leaf});
  origin.respond("GET", "/raw", 201, "raw body");

  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  X509_STORE_add_cert(SSL_CTX_get_cert_store(context), ca.x509());
  // An OpenSSL client does not insist on a valid chain by default; this makes a failed
  // verification end the handshake.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  BIO* connection = BIO_new_ssl_connect(context);
  BIO_set_conn_hostname(connection, ("127.0.0.1:" + std::to_string(origin.port())).c_str());
  SSL* ssl = nullptr;
  // Only lends the SSL object: the BIO chain owns it, and BIO_free_all below frees it, so ssl must
  // not be used after that.
  BIO_get_ssl(connection, &ssl);
  // Has to come before BIO_do_connect, because the handshake and the verification run inside that
  // call. The address is compared with the certificate's IP entries.
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
  ASSERT_EQ(BIO_do_connect(connection), 1);
  EXPECT_EQ(SSL_get_verify_result(ssl), X509_V_OK);
  // Connection: close is what ends the read loop below: the server closes after its answer, and
  // BIO_read then returns 0 or less.
  std::string request = "GET /raw HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  BIO_write(connection, request.data(), static_cast<int>(request.size()));
  std::string answer;
  char buffer[1024];
  int n;
  while ((n = BIO_read(connection, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  BIO_free_all(connection);
  SSL_CTX_free(context);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(answer.rfind("HTTP/1.1 201", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\n\r\nraw body"), std::string::npos);
}

}  // namespace
