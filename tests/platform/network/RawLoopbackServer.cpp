/*
 * Serves canned bytes from one background thread. The constructor binds and listens before the
 * thread starts, so url() is usable at once, and serve() then takes connections one after another.
 * The recorded headers are shared with the caller under the mutex, and the stop flag is atomic.
 */
#include "RawLoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace lwtest {

RawLoopbackServer::RawLoopbackServer(std::string answer) : answer_(std::move(answer)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one; getsockname then writes the real port into
  // address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawLoopbackServer::~RawLoopbackServer() {
  // The flag must come before the join, and the close after it, since serve() still polls the
  // socket. An idle loop notices within about 20 ms.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::string RawLoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawLoopbackServer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void RawLoopbackServer::serve() {
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::string header;
    char buffer[4096];
    while (header.find("\r\n\r\n") == std::string::npos && header.size() < 65536) {
      pollfd readable{connection, POLLIN, 0};
      if (::poll(&readable, 1, 5000) <= 0) break;
      ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      header.append(buffer, static_cast<std::size_t>(n));
    }
    {
      // Recorded before the answer is sent, so a client holding its reply finds its request in
      // received().
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(header);
    }
    (void)::send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    ::shutdown(connection, SHUT_RDWR);
    ::close(connection);
  }
}

}  // namespace lwtest
