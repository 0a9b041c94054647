#pragma once

// What the small-GET benchmarks share: a loopback HTTPS origin whose
// "/bench" answers 1 KiB, with a certificate from a CA the device trusts as
// a system anchor, and a GET through a session that waits for its
// completion handler.
//
//   lwbench::TrustedOrigin origin(app.device());
//   bool ok = lwbench::sessionGet(session, pf::URLRequest::with(*pf::URL::parse(origin.url)));

#include <chrono>
#include <cstddef>
#include <future>
#include <optional>
#include <string>

#include "platform/device/Device.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionTask.h"
#include "platform/objects/Data.h"
#include "platform/security/TrustAnchors.h"
#include "tests/support/CertificateFactory.h"
#include "tests/support/LoopbackServer.h"

namespace lwbench {

struct TrustedOrigin {
  static constexpr std::size_t kBodySize = 1024;

  explicit TrustedOrigin(pf::Device& device)
      : ca(lwtest::CertificateFactory::authority("Bench CA")),
        origin({.identity = lwtest::CertificateFactory::server(ca, "127.0.0.1"),
                .lifetime = std::chrono::seconds(3600),
                .maxRequests = 10000000}),
        caPem(ca.pem()),
        url(origin.url("/bench")) {
    origin.respond("GET", "/bench", 200, std::string(kBodySize, 'b'));
    (void)pf::addSystemTrustAnchor(device, ca.der());
  }

  lwtest::TestCertificate ca;
  lwtest::LoopbackOrigin origin;
  std::string caPem;  // for a libcurl reference
  std::string url;    // of "/bench"
};

// Whether REQUEST through SESSION answered SIZE bytes without an error, as
// its completion handler saw them.
inline bool sessionGet(const pf::Id& session, const pf::Id& request, std::size_t size = TrustedOrigin::kBodySize) {
  std::promise<bool> done;
  pf::Id task = pf::msg::NSURLSession::dataTaskWithRequestCompletion(
      session, request, [&done, size](const pf::Id& data, const pf::Id&, const std::optional<pf::Error>& error) {
        done.set_value(!error && data && pf::msg::NSData::length(data) == size);
      });
  pf::msg::NSURLSessionTask::resume(task);
  return done.get_future().get();
}

}  // namespace lwbench
