#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Sync.h"
#include "platform/foundation/Error.h"
#include "platform/network/URLTypes.h"
#include "platform/runtime/Object.h"

namespace pf::detail {

// One load of the built-in HTTP protocol: one libcurl easy handle on a
// transfer thread of its own for the whole load, no connection or TLS session
// shared with any other load.
//
// libcurl verifies nothing itself: the TLS handshake hands the peer's chain
// to a server-trust challenge (the platform's trust object in its protection
// space) and waits for the answer; a server asking for a client certificate
// gets a client-certificate challenge. Each challenge reaches the protocol's
// client from this thread and is answered through its sender from another;
// the wait ends on the answer, on cancel and at the request's timeout on the
// platform clock. Redirects are reported, not followed. Timeouts (the
// request's, idle, and the configuration's resource timeout, total) follow
// the platform clock too.
class CurlTransfer : public std::enable_shared_from_this<CurlTransfer> {
 public:
  struct Setup {
    Id protocol;
    Id client;
    Id task;
    Id request;
    Id cachedResponse;
    Id configuration;
  };
  static std::shared_ptr<CurlTransfer> start(Setup setup);
  // From stopLoading: ends the transfer and any challenge wait; nothing more
  // reaches the client.
  void cancel();
  // From a task's suspend and resume: holds the received body in libcurl
  // (its pause) and lets it flow again; the idle timeout does not run while
  // paused.
  void setPaused(bool paused);

  struct Impl;

 private:
  explicit CurlTransfer(Setup setup);
  void run();

  Setup setup_;
  std::shared_ptr<Impl> impl_;
};

// Pauses or continues the load of PROTOCOL when it is the built-in HTTP
// protocol's (HTTPProtocol.cpp); other protocols load on their own.
void setBuiltInLoadPaused(const Id& protocol, bool paused);

}  // namespace pf::detail
