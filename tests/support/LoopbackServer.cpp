#include "tests/support/LoopbackServer.h"

#include <openssl/ssl.h>
#include <strings.h>

#include <algorithm>
#include <stdexcept>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

namespace lwtest {
namespace {

bool configureTls(SSL_CTX& context, const LoopbackServerOptions& options) {
  SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate(&context, options.identity.x509()) != 1) return false;
  if (SSL_CTX_use_PrivateKey(&context, options.identity.key()) != 1) return false;
  // The add1 form takes a reference of its own, so the certificates in options keep theirs.
  for (const TestCertificate& certificate : options.chain)
    if (SSL_CTX_add1_chain_cert(&context, certificate.x509()) != 1) return false;
  if (options.clientAuthority) {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, options.clientAuthority.x509());
    // The context takes over the store here, which is why it is not freed in this function.
    SSL_CTX_set_cert_store(&context, store);
    SSL_CTX_add_client_CA(&context, options.clientAuthority.x509());
    // Both flags are needed: the first asks for a client certificate, the second fails the
    // handshake when none is sent.
    SSL_CTX_set_verify(&context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return true;
}

std::string peerCommonName(const SSL* ssl) {
  if (!ssl) return {};
  // A get0 call lends the certificate without adding a reference, so it must not be freed here.
  X509* peer = SSL_get0_peer_certificate(ssl);
  if (!peer) return {};
  // Starts zeroed, so a subject without a common name gives an empty string. Longer names are cut
  // to 255 characters.
  char buffer[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, buffer, sizeof buffer);
  return buffer;
}

LoopbackRequest requestFrom(const httplib::Request& in) {
  LoopbackRequest out;
  out.method = in.method;
  out.path = in.path;
  out.target = in.target;
  for (const auto& [name, value] : in.headers) {
    // httplib adds these itself; they never came over the wire.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    out.headers.emplace_back(name, value);
  }
  out.body = in.body;
  out.clientCommonName = peerCommonName(in.ssl);
  return out;
}

// httplib calls a content provider after this function has returned, so the lambdas hold shared
// copies of the body and the flag and no references to the arguments.
void writeResponse(const LoopbackResponse& in, httplib::Response& out, std::shared_ptr<std::atomic<bool>> halted) {
  out.status = in.status;
  for (const auto& [name, value] : in.headers) out.set_header(name, value);
  if (in.truncateAfter) {
    auto body = std::make_shared<std::string>(in.body);
    std::size_t keep = std::min(*in.truncateAfter, in.body.size());
    // Announces the full length but delivers only keep bytes. With a body of 10 and a cut at 4,
    // the client is promised 10, gets 4 and then loses the connection.
    out.set_content_provider(body->size(), in.contentType,
                             [body, keep](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (offset >= keep) return false;  // drops the connection
                               return sink.write(body->data() + offset, std::min(length, keep - offset));
                             });
  } else if (in.dripInterval.count() > 0) {
    auto body = std::make_shared<std::string>(in.body);
    // A chunk of 0 would write nothing and never move the offset forward.
    auto chunk = std::max<std::size_t>(in.dripChunk, 1);
    auto interval = in.dripInterval;
    auto onEnd = in.onDripEnd;
    out.set_content_provider(
        body->size(), in.contentType,
        [body, chunk, interval, halted, onEnd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // The pause is the server's pacing; a stopping server ends the drip.
          std::this_thread::sleep_for(interval);
          if (halted->load()) return false;
          // A body of 10 with a chunk of 4 goes out as 4, 4 and 2, with a pause before each piece.
          std::size_t n = std::min({length, chunk, body->size() - offset});
          if (!sink.write(body->data() + offset, n)) return false;
          // Reached only when the last byte has been written, so a drip that is halted or loses
          // its client does not call onEnd.
          if (offset + n == body->size() && onEnd) onEnd();
          return true;
        });
  } else {
    out.set_content(in.body, in.contentType.c_str());
  }
}

}  // namespace

std::optional<std::string> LoopbackRequest::header(const std::string& name) const {
  // Header names compare without regard to case, and the first match wins when a name is repeated.
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return std::nullopt;
}

struct LoopbackServer::Impl {
  std::unique_ptr<httplib::SSLServer> server;
};

LoopbackServer::LoopbackServer(LoopbackServerOptions options, Handler handler)
    : handler_(std::move(handler)),
      impl_(std::make_unique<Impl>()),
      halted_(std::make_shared<std::atomic<bool>>(false)),
      maxRequests_(options.maxRequests) {
  impl_->server =
      std::make_unique<httplib::SSLServer>([&options](SSL_CTX& context) { return configureTls(context, options); });
  httplib::SSLServer& server = *impl_->server;
  if (!server.is_valid()) throw std::runtime_error("LoopbackServer: TLS identity refused");
  // Short waits on idle connections, so stopping never waits long for a
  // client that keeps one open.
  server.set_keep_alive_timeout(1);
  server.set_read_timeout(5, 0);
  // A response leaves at once rather than waiting on the client's delayed
  // acknowledgement of its first segment (about 40 ms a request on loopback).
  server.set_tcp_nodelay(true);
  server.set_write_timeout(5, 0);
  // Runs on httplib's worker threads, so handlers may be called at the same time and must guard
  // what they share.
  auto serve = [this](const httplib::Request& in, httplib::Response& out) {
    writeResponse(handle(requestFrom(in)), out, halted_);
  };
  const std::string any = ".*";
  server.Get(any, serve).Post(any, serve).Put(any, serve).Delete(any, serve).Patch(any, serve).Options(any, serve);
  // Binding happens before the listener thread starts, so port_ is already set when the
  // constructor returns.
  port_ = server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("LoopbackServer: no port on 127.0.0.1");
  listener_ = std::thread([&server] { server.listen_after_bind(); });
  // stop() is ignored until the accept loop runs, so wait for it.
  while (!server.is_running()) std::this_thread::yield();
  // This thread alone calls the httplib server's stop. An explicit stop, the request limit and the
  // end of the lifetime all lead here through stopping_ or the timeout.
  watchdog_ = std::thread([this, lifetime = options.lifetime] {
    std::unique_lock lock(mutex_);
    stopped_.wait_for(lock, lifetime, [this] { return stopping_; });
    stopping_ = true;
    // Unlocks first, so requests still in handle can take mutex_ and finish.
    lock.unlock();
    halted_->store(true);
    impl_->server->stop();
  });
}

LoopbackServer::~LoopbackServer() {
  stop();
  if (watchdog_.joinable()) watchdog_.join();
  if (listener_.joinable()) listener_.join();
}

// Wakes the watchdog, which does the actual shutdown, then waits for both threads. Later calls
// find nothing to join and return at once.
void LoopbackServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  // A thread cannot join itself, hence the comparison of ids.
  if (watchdog_.joinable() && watchdog_.get_id() != std::this_thread::get_id()) watchdog_.join();
  if (listener_.joinable()) listener_.join();
}

std::string LoopbackServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string LoopbackServer::url(const std::string& path) const { return origin() + path; }

std::vector<LoopbackRequest> LoopbackServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t LoopbackServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

bool LoopbackServer::running() const { return impl_->server->is_running(); }

LoopbackResponse LoopbackServer::handle(const LoopbackRequest& request) {
  {
    std::lock_guard lock(mutex_);
    // With a limit of 2, the third request gets the 503, is not recorded and sets off the
    // shutdown.
    if (received_.size() >= maxRequests_) {
      stopping_ = true;
      stopped_.notify_all();
      return {.status = 503, .body = "request limit reached"};
    }
    received_.push_back(request);
  }
  // Called without mutex_, so a handler may use received() or requestCount(), which already
  // include the current request.
  return handler_(request);
}

LoopbackOrigin::LoopbackOrigin(LoopbackServerOptions options)
    : LoopbackServer(std::move(options), [this](const LoopbackRequest& request) { return dispatch(request); }) {}

// Stops here and not just in the base destructor, which runs after routes_ is gone while a handler
// could still be reading it.
LoopbackOrigin::~LoopbackOrigin() { stop(); }

void LoopbackOrigin::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(routesMutex_);
  // Setting the same method and path again replaces the earlier handler.
  routes_[{method, path}] = std::move(handler);
}

void LoopbackOrigin::respond(const std::string& method, const std::string& path, LoopbackResponse response) {
  route(method, path, [response](const LoopbackRequest&) { return response; });
}

void LoopbackOrigin::respond(const std::string& method, const std::string& path, int status, std::string body) {
  respond(method, path, LoopbackResponse{.status = status, .body = std::move(body)});
}

void LoopbackOrigin::redirect(const std::string& path, int status, const std::string& location) {
  // Registered for GET, which also covers HEAD through dispatch.
  respond("GET", path, LoopbackResponse{.status = status, .headers = {{"Location", location}}});
}

void LoopbackOrigin::echo(const std::string& method, const std::string& path) {
  route(method, path, [](const LoopbackRequest& request) {
    std::string text = request.method + " " + request.target + "\n";
    for (const auto& [name, value] : request.headers) text += name + ": " + value + "\n";
    return LoopbackResponse{.body = text + "\n" + request.body};
  });
}

LoopbackResponse LoopbackOrigin::dispatch(const LoopbackRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(routesMutex_);
    // httplib passes HEAD to its GET handlers, so HEAD looks up the GET route here. The path must
    // match exactly.
    auto found = routes_.find({request.method == "HEAD" ? "GET" : request.method, request.path});
    if (found == routes_.end()) return {.status = 404, .body = "no route"};
    // Copied so that it can run without the lock: a slow handler does not hold up other requests,
    // and a handler may itself add routes.
    handler = found->second;
  }
  return handler(request);
}

LoopbackGateway::LoopbackGateway(LoopbackServerOptions options)
    : LoopbackServer(std::move(options),
                     [this](const LoopbackRequest&) {
                       std::lock_guard lock(replyMutex_);
                       return reply_;
                     }),
      reply_{.body = "OK"} {}

// As in LoopbackOrigin, the threads must end before reply_ and its mutex are destroyed.
LoopbackGateway::~LoopbackGateway() { stop(); }

// Affects requests that read the reply from now on; one already being answered keeps its own copy.
void LoopbackGateway::answer(LoopbackResponse response) {
  std::lock_guard lock(replyMutex_);
  reply_ = std::move(response);
}

void LoopbackGateway::answer(int status, std::string body) {
  answer(LoopbackResponse{.status = status, .body = std::move(body)});
}

}  // namespace lwtest
