#pragma once

// HTTPS servers on 127.0.0.1 for tests, on cpp-httplib over OpenSSL. Each
// binds an ephemeral port when made and stops when destroyed, after its
// lifetime or after its request budget, so a failing test never leaves one
// behind. Every server records what it received.
//
//   LoopbackOrigin origin({.identity = leaf, .chain = {intermediate}});
//   origin.respond("GET", "/hello", 200, "hi");
//   curl(origin.url("/hello"));
//
// `LoopbackOrigin` serves routes (redirects, slow drips, truncated bodies,
// huge headers); `LoopbackGateway` answers every request with one scripted
// reply (503, 403, ...) and may demand a client certificate.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/CertificateFactory.h"

namespace lwtest {

struct LoopbackRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string clientCommonName;  // of a verified client certificate, else empty

  // The first value of a header (names compare case-insensitively).
  std::optional<std::string> header(const std::string& name) const;
};

struct LoopbackResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::string contentType = "text/plain";

  // Sent in chunks of `dripChunk` bytes with a pause between them.
  std::chrono::milliseconds dripInterval{0};
  std::size_t dripChunk = 1;
  // Called once the drip's last chunk has been written.
  std::function<void()> onDripEnd{};
  // Announces the whole body's length but closes the connection after this
  // many bytes.
  std::optional<std::size_t> truncateAfter{};
};

struct LoopbackServerOptions {
  TestCertificate identity{};            // the server's certificate and key
  std::vector<TestCertificate> chain{};  // sent after the leaf
  TestCertificate clientAuthority{};     // set: a client certificate it issued is required
  std::chrono::seconds lifetime{120};    // stops itself after this long
  std::size_t maxRequests = 1000;        // later requests get 503 and the server stops
};

class LoopbackServer {
 public:
  using Handler = std::function<LoopbackResponse(const LoopbackRequest&)>;

  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string origin() const;  // "https://127.0.0.1:<port>"
  std::string url(const std::string& path) const;

  std::vector<LoopbackRequest> received() const;
  std::size_t requestCount() const;
  // Whether it still accepts connections.
  bool running() const;
  void stop();

 protected:
  explicit LoopbackServer(LoopbackServerOptions options, Handler handler);

 private:
  struct Impl;
  LoopbackResponse handle(const LoopbackRequest& request);

  Handler handler_;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::shared_ptr<std::atomic<bool>> halted_;
  std::vector<LoopbackRequest> received_;
  std::size_t maxRequests_;
  std::thread listener_;
  std::thread watchdog_;
};

class LoopbackOrigin : public LoopbackServer {
 public:
  explicit LoopbackOrigin(LoopbackServerOptions options);
  ~LoopbackOrigin();

  // Routes by method and exact path; unknown ones answer 404.
  void route(const std::string& method, const std::string& path, Handler handler);
  void respond(const std::string& method, const std::string& path, LoopbackResponse response);
  void respond(const std::string& method, const std::string& path, int status, std::string body);
  void redirect(const std::string& path, int status, const std::string& location);
  // Echoes the request's method, target and body (headers as "name: value" lines).
  void echo(const std::string& method, const std::string& path);

 private:
  LoopbackResponse dispatch(const LoopbackRequest& request);

  std::mutex routesMutex_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
};

class LoopbackGateway : public LoopbackServer {
 public:
  // Answers 200 "OK" until told otherwise.
  explicit LoopbackGateway(LoopbackServerOptions options);
  ~LoopbackGateway();

  void answer(LoopbackResponse response);
  void answer(int status, std::string body = {});

 private:
  std::mutex replyMutex_;
  LoopbackResponse reply_;
};

}  // namespace lwtest
