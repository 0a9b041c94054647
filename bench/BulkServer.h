#pragma once

// An HTTPS server for transfer benchmarks that runs in a process of its own,
// so that its buffers count neither in the client's time nor in its memory.
// Every request is answered 200 with as many bytes as the number that
// follows "/bytes/" in its head (the path of a plain request, or the
// original URL a gateway request carries), then the connection closes.
//
//   auto server = lwbench::BulkServer::start(certPem, keyPem);  // before any thread starts
//   if (!server) return fail(server.error());
//   url = "https://host:" + std::to_string((*server)->port()) + "/bytes/1048576";
//
// It forks, so start it before the process starts a thread.

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/foundation/Status.h"

namespace lwbench {

class BulkServer {
 public:
  // A listening server in a child process; a failure names the call that failed.
  static pf::Result<std::unique_ptr<BulkServer>> start(const std::string& certPem, const std::string& keyPem) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return pf::Failure::io(errno, "socket");
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 256) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      const int error = errno;
      close(fd);
      return pf::Failure::io(error, "listen");
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
      const int error = errno;
      close(fd);
      return pf::Failure::io(error, "fork");
    }
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      serve(fd, certPem, keyPem);
      _exit(0);
    }
    close(fd);
    return std::unique_ptr<BulkServer>(new BulkServer(pid, ntohs(addr.sin_port)));
  }
  ~BulkServer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  BulkServer(const BulkServer&) = delete;
  BulkServer& operator=(const BulkServer&) = delete;

  int port() const { return port_; }

 private:
  static void serve(int listener, const std::string& certPem, const std::string& keyPem) {
    signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    BIO* certBio = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
    BIO* keyBio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    if (!cert || !key || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1) _exit(2);
    static char block[256 * 1024];
    std::memset(block, 'b', sizeof block);
    for (;;) {
      int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      std::thread([ctx, fd] { answer(ctx, fd, block, sizeof block); }).detach();
    }
  }

  static void answer(SSL_CTX* ctx, int fd, const char* block, std::size_t blockSize) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::string head;
    if (SSL_accept(ssl) == 1) {
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      std::size_t at = head.find("/bytes/");
      if (at != std::string::npos) {
        unsigned long long size = std::strtoull(head.c_str() + at + 7, nullptr, 10);
        std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(size) +
            "\r\nConnection: close\r\n\r\n";
        bool ok = SSL_write(ssl, reply.data(), static_cast<int>(reply.size())) > 0;
        while (ok && size > 0) {
          std::size_t n = size < blockSize ? size : blockSize;
          ok = SSL_write(ssl, block, static_cast<int>(n)) > 0;
          size -= n;
        }
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
  }

  BulkServer(pid_t pid, int port) : port_(port), pid_(pid) {}

  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace lwbench
