#pragma once

// A plain-HTTP server on 127.0.0.1 that answers every connection with the
// same bytes, written as given (bare CRs and all), and records what each
// connection sent up to the end of its header. For peers that break the
// protocol, which the HTTPS test servers refuse to do.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lwtest {

class RawLoopbackServer {
 public:
  explicit RawLoopbackServer(std::string answer);
  ~RawLoopbackServer();
  RawLoopbackServer(const RawLoopbackServer&) = delete;
  RawLoopbackServer& operator=(const RawLoopbackServer&) = delete;

  std::string url(const std::string& path) const;  // "http://127.0.0.1:<port><path>"
  std::vector<std::string> received() const;       // one header per accepted connection

 private:
  void serve();

  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace lwtest
