#include "platform/network/detail/CurlTransfer.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>

#include "platform/dispatch/Clock.h"
#include "platform/network/HTTPCookie.h"
#include "platform/network/HostScript.h"
#include "platform/network/Stream.h"
#include "platform/network/URLAuthentication.h"
#include "platform/network/URLCache.h"
#include "platform/network/URLProtocol.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLResponse.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/network/detail/HTTPCaching.h"
#include "platform/network/detail/HeaderFieldText.h"
#include "platform/foundation/detail/SocketAddress.h"
#include "platform/network/detail/TaskEngine.h"
#include "platform/network/detail/TransferThreads.h"
#include "platform/objects/Data.h"
#include "platform/runtime/RootMessages.h"
#include "platform/security/Identity.h"
#include "platform/security/Key.h"
#include "platform/security/Trust.h"

namespace pf::detail {

namespace {
namespace cl = msg::NSURLProtocolClient;
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;         // a hostile server's headers end the load
constexpr std::size_t kMaxHeldChallengeBody = 1024 * 1024;  // of a 401 held while its challenge is asked
}  // namespace

// An HTTP authentication scheme the loading system answers: its protection
// space's method and libcurl's switch for it.
struct AuthScheme {
  const char* token;
  const char* method;
  unsigned long curlAuth;
};

// The first challenge of a WWW-Authenticate value: its scheme and realm.
struct AuthChallenge {
  const AuthScheme* scheme = nullptr;
  std::optional<std::string> realm;
};

namespace {
constexpr AuthScheme kAuthSchemes[] = {
    {"Basic", kNSURLAuthenticationMethodHTTPBasic, CURLAUTH_BASIC},
    {"Digest", kNSURLAuthenticationMethodHTTPDigest, CURLAUTH_DIGEST},
    {"NTLM", kNSURLAuthenticationMethodNTLM, CURLAUTH_NTLM},
    {"Negotiate", kNSURLAuthenticationMethodNegotiate, CURLAUTH_NEGOTIATE},
};

AuthChallenge parseAuthenticate(std::string_view value) {
  AuthChallenge out;
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  std::size_t end = value.find_first_of(" ,");
  std::string_view token = value.substr(0, end);
  for (const AuthScheme& scheme : kAuthSchemes)
    if (equalsIgnoringCase(std::string(token), scheme.token)) out.scheme = &scheme;
  if (!out.scheme || end == std::string_view::npos) return out;
  std::string_view rest = value.substr(end);
  std::string lower = lowercased(std::string(rest));
  std::size_t at = lower.find("realm=");
  if (at == std::string::npos) return out;
  std::string_view realm = rest.substr(at + 6);
  if (!realm.empty() && realm.front() == '"') {
    realm.remove_prefix(1);
    realm = realm.substr(0, realm.find('"'));
  } else {
    realm = realm.substr(0, realm.find_first_of(", "));
  }
  out.realm = std::string(realm);
  return out;
}

// Scheme, host and port, as a browser compares origins.
bool sameOrigin(const URL& a, const URL& b) {
  auto scheme = [](const URL& u) { return lowercased(u.scheme().value_or("")); };
  auto port = [&](const URL& u) { return u.port().value_or(scheme(u) == "https" ? 443 : 80); };
  return scheme(a) == scheme(b) && lowercased(a.host().value_or("")) == lowercased(b.host().value_or("")) &&
         port(a) == port(b);
}

// How a challenge was answered.
enum class Verdict { Accept, Refuse, Cancel };

Id dataOf(const char* bytes, std::size_t size) {
  return make<Data>(Bytes(reinterpret_cast<const std::uint8_t*>(bytes), size));
}

std::int64_t errorCodeFor(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return NSURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT: return NSURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return NSURLErrorTimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: return NSURLErrorNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING: return NSURLErrorBadServerResponse;
    case CURLE_READ_ERROR: return NSURLErrorRequestBodyStreamExhausted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM: return NSURLErrorSecureConnectionFailed;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return NSURLErrorUnsupportedURL;
    default: return NSURLErrorUnknown;
  }
}
}  // namespace

struct CurlTransfer::Impl {
  CurlTransfer::Setup setup;
  std::optional<URL> url;
  std::string method;
  std::string host;
  std::int64_t port = 0;
  bool secure = false;
  double requestTimeout = 60;
  double resourceDeadline = kDistantFuture;
  std::atomic<double> idleDeadline{kDistantFuture};

  // Challenge answers and cancel, under the condition's lock.
  Condition condition;
  bool cancelled = false;
  std::optional<std::pair<std::int64_t, Id>> answer;

  // Why the transfer ended early, set on the worker.
  std::optional<Error> failure;
  bool stoppedByUs = false;  // redirect or cached answer reported
  bool clientCertificateOffered = false;

  // Suspension: asked from any thread, acted on by libcurl's callbacks.
  CURL* curl = nullptr;
  std::atomic<bool> pauseWanted{false};
  bool paused = false;  // on the worker

  // Response parsing.
  std::int64_t status = 0;
  std::string version = "HTTP/1.1";
  HTTPHeaderFields headers;
  std::size_t headerBytes = 0;
  bool responseSent = false;
  bool revalidating = false;
  bool rangeAsked = false;  // the request asks for a part of the body

  // A 401 whose scheme the loading system answers is held (with its body)
  // until the transfer ends; only the last answer's challenge is asked.
  AuthChallenge heldAuth;
  Id heldResponse;
  std::string heldBody;

  Id bodyStream;
  std::int64_t bodyLength = -1;
  std::int64_t lastSent = 0;
  std::int64_t bodySent = 0;  // body bytes, without chunk framing

  bool isCancelled() {
    condition.lock();
    bool c = cancelled;
    condition.unlock();
    return c;
  }

  void send(const std::function<void(const Id& client, const Id& protocol)>& f) {
    if (isCancelled()) return;
    f(setup.client, setup.protocol);
  }

  void touch() { idleDeadline = Clock::now() + requestTimeout; }

  // Raises a challenge for SPACE and waits for its answer on this thread.
  std::pair<std::int64_t, Id> challenge(const Id& space, const Id& failureResponse = nullptr) {
    {
      condition.lock();
      answer.reset();
      condition.unlock();
    }
    std::weak_ptr<Impl> weak;  // the sender may outlive the transfer
    auto self = selfRef.lock();
    weak = self;
    auto sender = URLChallengeBlockSender::make([weak](std::int64_t disposition, const Id& credential) {
      if (auto impl = weak.lock()) {
        impl->condition.lock();
        impl->answer = {disposition, credential};
        impl->condition.broadcast();
        impl->condition.unlock();
      }
    });
    Id challenge = URLAuthenticationChallenge::make(space, nullptr, 0, failureResponse, std::nullopt, sender);
    double deadline = Clock::now() + requestTimeout;
    send([&](const Id& client, const Id& protocol) {
      cl::didReceiveAuthenticationChallenge(client, protocol, challenge);
    });
    condition.lock();
    while (!answer && !cancelled) {
      if (!condition.waitUntilDate(deadline) && !answer && !cancelled) break;
    }
    std::pair<std::int64_t, Id> result{NSURLSessionAuthChallengeCancelAuthenticationChallenge, nullptr};
    bool timedOut = !answer && !cancelled;
    if (answer) result = *answer;
    condition.unlock();
    if (timedOut) failure = urlError(NSURLErrorTimedOut, url, "The request timed out.");
    touch();
    return result;
  }

  Verdict judgeServerTrust(X509_STORE_CTX* store) {
    std::vector<SecCertificateRef> chain;
    if (STACK_OF(X509)* peer = X509_STORE_CTX_get0_untrusted(store)) {
      // The handshake has parsed the peer's certificates already; the trust
      // object shares them instead of decoding their bytes again.
      for (int i = 0; i < sk_X509_num(peer); ++i) {
        X509* cert = sk_X509_value(peer, i);
        if (cert && X509_up_ref(cert) == 1) chain.push_back(make<SecCertificate>(cert));
      }
    }
    if (chain.empty()) return Verdict::Refuse;
    SecTrustRef trust;
    if (SecTrustCreateWithCertificates(chain, {SecPolicyCreateSSL(true, host)}, &trust) != errSecSuccess) {
      return Verdict::Refuse;
    }
    auto space = URLProtectionSpace::make(host, port, "https", std::nullopt, kNSURLAuthenticationMethodServerTrust);
    space->serverTrust = trust;
    auto [disposition, credential] = challenge(space);
    if (failure) return Verdict::Cancel;
    switch (disposition) {
      case NSURLSessionAuthChallengeUseCredential:
        if (credential) return Verdict::Accept;  // the delegate vouches for this trust
        [[fallthrough]];
      case NSURLSessionAuthChallengePerformDefaultHandling:
      case NSURLSessionAuthChallengeRejectProtectionSpace: {
        SecTrustResultType result = kSecTrustResultInvalid;
        SecTrustEvaluate(trust, &result);
        if (result == kSecTrustResultUnspecified || result == kSecTrustResultProceed) return Verdict::Accept;
        failure = urlError(NSURLErrorServerCertificateUntrusted, url, "The certificate for this server is invalid.");
        return Verdict::Refuse;
      }
      default: failure = urlError(NSURLErrorCancelled, url, "cancelled"); return Verdict::Cancel;
    }
  }

  // The identity of the answer, when the delegate gave one.
  bool supplyClientCertificate(SSL* ssl, X509** x509, EVP_PKEY** pkey) {
    auto space =
        URLProtectionSpace::make(host, port, "https", std::nullopt, kNSURLAuthenticationMethodClientCertificate);
    if (STACK_OF(X509_NAME)* names = SSL_get_client_CA_list(ssl)) {
      for (int i = 0; i < sk_X509_NAME_num(names); ++i) {
        unsigned char* der = nullptr;
        int n = i2d_X509_NAME(sk_X509_NAME_value(names, i), &der);
        if (n > 0) space->distinguishedNames.emplace_back(ByteView(der, static_cast<std::size_t>(n)));
        OPENSSL_free(der);
      }
    }
    auto [disposition, credential] = challenge(space);
    if (failure) return false;
    if (disposition == NSURLSessionAuthChallengeCancelAuthenticationChallenge) {
      failure = urlError(NSURLErrorCancelled, url, "cancelled");
      return false;
    }
    auto* cred = objectAs<URLCredential>(credential.get());
    auto* identity = cred ? objectAs<SecIdentity>(cred->identity.get()) : nullptr;
    if (disposition != NSURLSessionAuthChallengeUseCredential || !identity || !identity->certificate() ||
        !identity->privateKey()) {
      return false;  // no certificate; the server decides
    }
    X509* cert = identity->certificate()->x509();
    EVP_PKEY* key = identity->privateKey()->evpKey();
    if (!cert || !key || X509_up_ref(cert) != 1) return false;
    if (EVP_PKEY_up_ref(key) != 1) {
      X509_free(cert);
      return false;
    }
    for (const Id& extra : cred->certificates) {
      if (auto* c = objectAs<SecCertificate>(extra.get())) SSL_add1_chain_cert(ssl, c->x509());
    }
    *x509 = cert;
    *pkey = key;
    clientCertificateOffered = true;
    return true;
  }

  void endOfHeaders() {
    if (status >= 100 && status < 200) {  // an interim answer; the real one follows
      status = 0;
      headers.clear();
      return;
    }
    auto response = HTTPURLResponse::make(*url, status, version, headers);
    if (!response) {
      failure = urlError(NSURLErrorBadServerResponse, url, "bad server response");
      stoppedByUs = true;
      return;
    }
    if (handlesCookies()) {
      auto* config = objectAs<URLSessionConfiguration>(setup.configuration.get());
      auto cookies = msg::NSHTTPCookie::cookiesWithResponseHeaderFields(HTTPCookie::runtimeClass(), headers, *url);
      if (!cookies.empty()) {
        msg::NSHTTPCookieStorage::setCookiesForURL(config->cookieStorage, cookies, url,
                                                   msg::NSURLRequest::mainDocumentURL(setup.request));
      }
    }
    if (revalidating && status == 304) {
      stoppedByUs = true;
      answerFromCache();
      return;
    }
    if (status == 401) {
      AuthChallenge auth = parseAuthenticate(response->header("WWW-Authenticate").value_or(""));
      if (auth.scheme) {
        heldAuth = auth;
        heldResponse = response;
        return;
      }
    }
    auto location = response->header("Location");
    bool redirect = location && (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
    if (redirect) {
      if (auto next = redirectedRequest(*location, status)) {
        stoppedByUs = true;
        send([&](const Id& client, const Id& protocol) {
          cl::wasRedirectedToRequest(client, protocol, next, response);
        });
        return;
      }
    }
    responseSent = true;
    std::uint64_t policy = storagePolicyFor(method, rangeAsked, response);
    send([&](const Id& client, const Id& protocol) { cl::didReceiveResponse(client, protocol, response, policy); });
  }

  // The cached response answers the load. A permanent redirect (301, 308)
  // with a Location is followed, as the OS's loading system follows a cached
  // redirect; anything else is the load's answer.
  void answerFromCache() {
    const Id& cached = setup.cachedResponse;
    Id response = msg::NSCachedURLResponse::response(cached);
    auto* http = objectAs<HTTPURLResponse>(response.get());
    if (http && (http->statusCode == 301 || http->statusCode == 308)) {
      auto location = http->header("Location");
      if (Id next = location ? redirectedRequest(*location, http->statusCode) : nullptr) {
        send([&](const Id& client, const Id& protocol) {
          cl::wasRedirectedToRequest(client, protocol, next, response);
        });
        return;
      }
    }
    send([&](const Id& client, const Id& protocol) { cl::cachedResponseIsValid(client, protocol, cached); });
  }

  // The request a redirect of status CODE to LOCATION leads to.
  Id redirectedRequest(const std::string& location, std::int64_t code) {
    auto target = URL::parse(location, *url);
    if (!target) return nullptr;
    auto next = mutableCopyOf(setup.request);
    if (!next) return nullptr;
    msg::NSMutableURLRequest::setURL(next, target);
    if (!sameOrigin(*url, *target)) {
      // The first origin's credentials and cookies stay with it; the cookie
      // storage supplies the new origin's own.
      for (const char* field : {"Authorization", "Proxy-Authorization", "Cookie"})
        msg::NSMutableURLRequest::setValueForHTTPHeaderField(next, std::nullopt, field);
    }
    bool toGet = code == 303 ? method != "HEAD" : ((code == 301 || code == 302) && method == "POST");
    if (toGet) {
      msg::NSMutableURLRequest::setHTTPMethod(next, "GET");
      msg::NSMutableURLRequest::setHTTPBody(next, nullptr);
      msg::NSMutableURLRequest::setHTTPBodyStream(next, nullptr);
      msg::NSMutableURLRequest::setValueForHTTPHeaderField(next, std::nullopt, "Content-Type");
      msg::NSMutableURLRequest::setValueForHTTPHeaderField(next, std::nullopt, "Content-Length");
    }
    return next;
  }

  // Whether this load sends and stores cookies: the configuration's switch
  // and storage, and the request's own switch.
  bool handlesCookies() const {
    auto* config = objectAs<URLSessionConfiguration>(setup.configuration.get());
    return config && config->shouldSetCookies && config->cookieStorage &&
           msg::NSURLRequest::HTTPShouldHandleCookies(setup.request);
  }

  // Forgets what the last attempt received, before the next one.
  void resetForRetry() {
    status = 0;
    headers.clear();
    headerBytes = 0;
    heldAuth = {};
    heldResponse = nullptr;
    heldBody.clear();
    bodySent = 0;
    lastSent = 0;
  }

  // Asks the held 401's challenge. True with CURL set up to send the
  // credential's user and password; false when the 401 stands (default
  // handling, no credential) or the load fails (cancel, timeout).
  bool answerHeldAuthentication(CURL* curl, std::string& user, std::string& password) {
    auto space = URLProtectionSpace::make(host, port, secure ? kNSURLProtectionSpaceHTTPS : kNSURLProtectionSpaceHTTP,
                                          heldAuth.realm, heldAuth.scheme->method);
    auto [disposition, credential] = challenge(space, heldResponse);
    if (failure) return false;
    if (disposition == NSURLSessionAuthChallengeCancelAuthenticationChallenge) {
      failure = urlError(NSURLErrorCancelled, url, "cancelled");
      return false;
    }
    auto* cred = objectAs<URLCredential>(credential.get());
    if (disposition != NSURLSessionAuthChallengeUseCredential || !cred || !cred->user || !cred->password) {
      return false;
    }
    user = *cred->user;
    password.assign(reinterpret_cast<const char*>(cred->password->view().data()), cred->password->view().size());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, heldAuth.scheme->curlAuth);
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    return true;
  }

  // The held 401 goes to the client as the answer, with its body.
  void deliverHeldResponse() {
    responseSent = true;
    Id response = heldResponse;
    std::uint64_t policy = storagePolicyFor(method, rangeAsked, response);
    send([&](const Id& client, const Id& protocol) { cl::didReceiveResponse(client, protocol, response, policy); });
    if (!heldBody.empty()) {
      Id chunk = dataOf(heldBody.data(), heldBody.size());
      send([&](const Id& client, const Id& protocol) { cl::didLoadData(client, protocol, chunk); });
    }
  }

  std::weak_ptr<Impl> selfRef;
};

namespace {
using Impl = CurlTransfer::Impl;

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* impl = static_cast<Impl*>(user);
  size_t n = size * count;
  impl->headerBytes += n;
  impl->touch();
  if (impl->headerBytes > kMaxHeaderBytes) {
    impl->failure = urlError(NSURLErrorBadServerResponse, impl->url, "the server's header is too large");
    return 0;
  }
  std::string_view ended(data, n);
  while (!ended.empty() && (ended.back() == '\n' || ended.back() == '\r')) ended.remove_suffix(1);
  const std::string text = withBareCRsAsSpaces(ended);
  std::string_view line = text;
  if (line.empty()) {
    if (impl->status == 0) return n;
    impl->endOfHeaders();
    return impl->stoppedByUs ? 0 : n;
  }
  if (line.starts_with("HTTP/")) {
    impl->heldAuth = {};  // libcurl answered a challenge itself; a new answer follows
    impl->heldResponse = nullptr;
    impl->heldBody.clear();
    auto space = line.find(' ');
    impl->version = std::string(line.substr(0, space));
    impl->status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    impl->headers.clear();
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  auto [it, added] = impl->headers.emplace(name, std::string(value));
  if (!added) it->second += ", " + std::string(value);  // repeated fields fold into one
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* impl = static_cast<Impl*>(user);
  size_t n = size * count;
  impl->touch();
  if (impl->isCancelled()) return 0;
  if (impl->heldResponse) {
    if (impl->heldBody.size() + n > kMaxHeldChallengeBody) return 0;
    impl->heldBody.append(data, n);
    return n;
  }
  if (!impl->responseSent) return n;  // the body of a 304 or redirect is dropped
  if (impl->pauseWanted.load()) {
    impl->paused = true;  // libcurl keeps this chunk and hands it over again
    return CURL_WRITEFUNC_PAUSE;
  }
  Id chunk = dataOf(data, n);
  impl->send([&](const Id& client, const Id& protocol) { cl::didLoadData(client, protocol, chunk); });
  return n;
}

size_t onRead(char* into, size_t size, size_t count, void* user) {
  auto* impl = static_cast<Impl*>(user);
  if (impl->isCancelled()) return CURL_READFUNC_ABORT;
  std::int64_t n = msg::NSInputStream::read(impl->bodyStream, reinterpret_cast<std::uint8_t*>(into), size * count);
  impl->touch();
  if (n < 0) return CURL_READFUNC_ABORT;
  impl->bodySent += n;
  return static_cast<size_t>(n);
}

int onSeek(void* user, curl_off_t offset, int origin) {
  auto* impl = static_cast<Impl*>(user);
  if (offset != 0 || origin != SEEK_SET || !impl->bodyStream) return CURL_SEEKFUNC_CANTSEEK;
  // A body stream is read once; sending it again needs a new one from the delegate.
  Id fresh = TaskEngine::askNewBodyStream(impl->setup.task, Clock::now() + impl->requestTimeout);
  if (!fresh) return CURL_SEEKFUNC_CANTSEEK;
  impl->condition.lock();
  impl->bodyStream = fresh;
  impl->condition.unlock();
  if (msg::NSStream::streamStatus(fresh) == NSStreamStatusNotOpen) msg::NSStream::open(fresh);
  return CURL_SEEKFUNC_OK;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t ulTotal, curl_off_t uploaded) {
  auto* impl = static_cast<Impl*>(user);
  if (impl->isCancelled()) return 1;
  if (impl->paused) {
    impl->touch();
    if (impl->pauseWanted.load()) return 0;
    impl->paused = false;
    curl_easy_pause(impl->curl, CURLPAUSE_CONT);
  }
  double now = Clock::now();
  if (now >= impl->idleDeadline.load() || now >= impl->resourceDeadline) {
    impl->failure = urlError(NSURLErrorTimedOut, impl->url, "The request timed out.");
    return 1;
  }
  std::int64_t sent = impl->bodyStream ? impl->bodySent : uploaded;
  if (sent > impl->lastSent) {
    std::int64_t expected = impl->bodyLength >= 0 ? impl->bodyLength : ulTotal;
    TaskEngine::reportBodySent(impl->setup.task, sent - impl->lastSent, sent, expected);
    impl->lastSent = sent;
    impl->touch();
  }
  return 0;
}

int onVerify(X509_STORE_CTX* store, void* arg) {
  auto* impl = static_cast<Impl*>(arg);
  return impl->judgeServerTrust(store) == Verdict::Accept ? 1 : 0;
}

int onClientCertificate(SSL* ssl, X509** x509, EVP_PKEY** pkey) {
  auto* impl = static_cast<Impl*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  return impl && impl->supplyClientCertificate(ssl, x509, pkey) ? 1 : 0;
}

CURLcode onSSLContext(CURL*, void* sslctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  // Verification is the platform's: the callback judges the chain through the
  // challenge flow, and its verdict ends the handshake.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, &onVerify, user);
  SSL_CTX_set_app_data(ctx, user);
  SSL_CTX_set_client_cert_cb(ctx, &onClientCertificate);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  return CURLE_OK;
}

// Where HOST is reached, as host look-up answers it: the device's script,
// else a numeric address or localhost as written; never a name server. An
// entry for CURLOPT_RESOLVE when the script names addresses, empty when curl
// may connect as written; nullopt when the name does not resolve.
std::optional<std::string> resolveEntry(const std::string& host, std::int64_t port) {
  if (auto scripted = scriptedHostLookup(host)) {
    if (scripted->error.domain != 0 || scripted->addresses.empty()) return std::nullopt;
    std::string entry = host + ":" + std::to_string(port) + ":";
    for (std::size_t i = 0; i < scripted->addresses.size(); ++i) {
      const std::string& a = scripted->addresses[i];
      entry += (i ? "," : "") + (a.find(':') != std::string::npos ? "[" + a + "]" : a);
    }
    return entry;
  }
  if (socketAddressFromText(host) || equalsIgnoringCase(host, "localhost")) return std::string();
  return std::nullopt;
}

// A transfer's handle and the lists it points at, freed together.
struct HandleRelease {
  CURL* curl = nullptr;
  curl_slist* resolve = nullptr;
  curl_slist* headers = nullptr;
  ~HandleRelease() {
    if (curl) curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
  }
};

// A password held only while a transfer needs it, wiped after.
struct SecretString {
  std::string text;
  ~SecretString() { OPENSSL_cleanse(text.data(), text.size()); }
};

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
}  // namespace

CurlTransfer::CurlTransfer(Setup setup) : setup_(std::move(setup)), impl_(std::make_shared<Impl>()) {
  impl_->setup = setup_;
  impl_->selfRef = impl_;
}

std::shared_ptr<CurlTransfer> CurlTransfer::start(Setup setup) {
  static CurlGlobal global;
  std::shared_ptr<CurlTransfer> transfer(new CurlTransfer(std::move(setup)));
  runOnTransferThread([transfer] { transfer->run(); });
  return transfer;
}

void CurlTransfer::cancel() {
  Id stream;
  impl_->condition.lock();
  impl_->cancelled = true;
  stream = impl_->bodyStream;
  impl_->condition.broadcast();
  impl_->condition.unlock();
  // A read blocked on a body stream ends when the stream closes.
  if (stream) msg::NSStream::close(stream);
}

void CurlTransfer::setPaused(bool paused) { impl_->pauseWanted = paused; }

void CurlTransfer::run() {
  Impl& impl = *impl_;
  const Id& request = setup_.request;
  impl.url = msg::NSURLRequest::URL(request);
  impl.method = msg::NSURLRequest::HTTPMethod(request);
  auto* config = objectAs<URLSessionConfiguration>(setup_.configuration.get());
  double timeout = msg::NSURLRequest::timeoutInterval(request);
  if (config && timeout == 60.0) timeout = config->timeoutIntervalForRequest;
  impl.requestTimeout = timeout > 0 ? timeout : 60.0;
  impl.resourceDeadline = Clock::now() + (config ? config->timeoutIntervalForResource : 7 * 24 * 3600.0);
  impl.touch();
  auto fail = [&](Error error) {
    impl.send([&](const Id& client, const Id& protocol) { cl::didFailWithError(client, protocol, error); });
  };
  if (!impl.url || !impl.url->host()) return fail(urlError(NSURLErrorBadURL, impl.url, "bad URL"));
  impl.host = *impl.url->host();
  impl.secure = lowercased(impl.url->scheme().value_or("")) == "https";
  impl.port = impl.url->port().value_or(impl.secure ? 443 : 80);

  // The cache: a fresh entry answers at once; a stale one is revalidated.
  HTTPHeaderFields headers;
  if (config) headers = config->additionalHeaders;
  for (const auto& [name, value] : msg::NSURLRequest::allHTTPHeaderFields(request))
    headers.insert_or_assign(name, value);
  // Only a GET or a HEAD is answered from the cache or revalidated: any
  // other method reaches its server, as on the OS. A request that may not
  // load fails when the cache cannot answer it.
  std::uint64_t cachePolicy = msg::NSURLRequest::cachePolicy(request);
  if (cachePolicy == NSURLRequestUseProtocolCachePolicy && config) cachePolicy = config->requestCachePolicy;
  const bool cacheAnswers = setup_.cachedResponse && (impl.method == "GET" || impl.method == "HEAD");
  if (cachePolicy == NSURLRequestReturnCacheDataDontLoad && !cacheAnswers)
    return fail(urlError(NSURLErrorResourceUnavailable, impl.url, "resource unavailable"));
  if (cacheAnswers) {
    bool useCache = cachePolicy == NSURLRequestReturnCacheDataElseLoad ||
                    cachePolicy == NSURLRequestReturnCacheDataDontLoad ||
                    cachedResponseIsFresh(setup_.cachedResponse, Clock::now());
    if (useCache) return impl.answerFromCache();
    impl.revalidating = addValidators(headers, setup_.cachedResponse);
  }
  if (impl.handlesCookies() && !headers.contains("Cookie")) {
    auto cookies = msg::NSHTTPCookieStorage::cookiesForURL(config->cookieStorage, *impl.url);
    for (auto& [name, value] : msg::NSHTTPCookie::requestHeaderFieldsWithCookies(HTTPCookie::runtimeClass(), cookies)) {
      headers.insert_or_assign(name, value);
    }
  }

  if (auto why = unsendableHeaderField(headers)) return fail(urlError(NSURLErrorBadURL, impl.url, *why));
  impl.rangeAsked = headers.contains("Range");

  std::optional<std::string> resolved = resolveEntry(impl.host, impl.port);
  if (!resolved)
    return fail(
        urlError(NSURLErrorCannotFindHost, impl.url, "A server with the specified hostname could not be found."));

  // Released once the outcome is reported: the task need not wait for the
  // connection's teardown.
  HandleRelease handle{curl_easy_init()};
  CURL* curl = handle.curl;
  if (!curl) return fail(urlError(NSURLErrorUnknown, impl.url, "no transfer handle"));
  if (!resolved->empty()) handle.resolve = curl_slist_append(nullptr, resolved->c_str());
  if (handle.resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, handle.resolve);
  curl_slist*& list = handle.headers;
  for (const auto& [name, value] : headers) {
    list = curl_slist_append(list, (name + ": " + value).c_str());
  }
  list = curl_slist_append(list, "Expect:");
  std::string urlText = impl.url->absoluteString();
  impl.curl = curl;
  curl_easy_setopt(curl, CURLOPT_URL, urlText.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &onSSLContext);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &impl);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &impl);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &impl);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &impl);

  Id body = msg::NSURLRequest::HTTPBody(request);
  Id stream = msg::NSURLRequest::HTTPBodyStream(request);
  ByteView bodyBytes;
  if (auto* data = objectAs<Data>(body.get())) bodyBytes = data->bytes();
  if (impl.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (body || stream) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (stream) {
      impl.condition.lock();
      impl.bodyStream = stream;
      impl.condition.unlock();
      if (msg::NSStream::streamStatus(stream) == NSStreamStatusNotOpen) msg::NSStream::open(stream);
      if (auto length = msg::NSURLRequest::valueForHTTPHeaderField(request, "Content-Length")) {
        impl.bodyLength = std::atoll(length->c_str());
      }
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(impl.bodyLength));
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, &onRead);
      curl_easy_setopt(curl, CURLOPT_READDATA, &impl);
      curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &onSeek);
      curl_easy_setopt(curl, CURLOPT_SEEKDATA, &impl);
    } else {
      impl.bodyLength = static_cast<std::int64_t>(bodyBytes.size());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyBytes.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(bodyBytes.data()));
    }
    if (impl.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, impl.method.c_str());
  } else if (impl.method == "POST" || impl.method == "PUT" || impl.method == "PATCH") {
    // No body: an empty one, announced with a length of 0.
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    if (impl.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, impl.method.c_str());
  } else if (impl.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, impl.method.c_str());
  }

  CURLcode code = curl_easy_perform(curl);
  // A 401 of a scheme the loading system answers asks the delegate; a user
  // and password send the request again (a body stream rewound through the
  // delegate), which may meet the challenge again with a higher count.
  std::string user;
  SecretString password;
  while (code == CURLE_OK && impl.heldResponse && !impl.isCancelled() &&
         impl.answerHeldAuthentication(curl, user, password.text)) {
    if (impl.bodyStream && onSeek(&impl, 0, SEEK_SET) != CURL_SEEKFUNC_OK) {
      impl.failure = urlError(NSURLErrorRequestBodyStreamExhausted, impl.url, "no new body stream");
      break;
    }
    impl.resetForRetry();
    code = curl_easy_perform(curl);
  }

  if (impl.isCancelled() || (impl.stoppedByUs && !impl.failure)) return;
  if (impl.failure) return fail(*impl.failure);
  if (code != CURLE_OK) {
    return fail(urlError(errorCodeFor(code), impl.url, curl_easy_strerror(code)));
  }
  if (impl.heldResponse) impl.deliverHeldResponse();
  if (!impl.responseSent) return fail(urlError(NSURLErrorBadServerResponse, impl.url, "no response"));
  impl.send([&](const Id& client, const Id& protocol) { cl::didFinishLoading(client, protocol); });
}

}  // namespace pf::detail
