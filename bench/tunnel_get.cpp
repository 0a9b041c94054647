// A GET the tunnelling policy covers, through the whole chain (the app's
// session, the tunnel protocol, its private session, TLS pinned to the
// loopback gateway), against the same GET through a plain session of the
// platform straight to that gateway, in one run; "tunnel/plain" is the ratio
// of their times per request (target: at most 1.3x).
//
// The engine runs on the tests' recording companions, which hand it the
// tunnelling configuration, so this program is built only in a tree with
// the tests. The SDK logs at Status. The machine is shared: run with
// --benchmark_repetitions=N for medians.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "Ratios.h"
#include "TrustedOrigin.h"
#include "TunnelPolicy.h"
#include "network/session/LWURLSessionIntegration.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/security/TrustAnchors.h"

namespace {

constexpr std::size_t kBodySize = lwbench::TunnelBench::kBodySize;

// The tunnel's set-up, and a plain session of the platform that trusts the
// gateway's certificate as the system would a public one (the tunnel pins it).
struct Tunnel : lwbench::TunnelBench {
  pf::Id plainSession;
  std::string plainURL = std::string("https://") + kGatewayHost + ":" + std::to_string(gateway.port()) + "/bench";

  Tunnel() : TunnelBench(10000000) {
    (void)pf::addSystemTrustAnchor(app.device(), pin.der());
    start(configurationOf({"*.intranet.example"}));
    namespace cfg = pf::msg::NSURLSessionConfiguration;
    // The system's factory, without the SDK's classes.
    plainSession = lw::msg::NSURLSession_LWURLProtocol::lw_rawSessionWithConfiguration(
        pf::URLSession::runtimeClass(), cfg::defaultSessionConfiguration(pf::URLSessionConfiguration::runtimeClass()),
        nullptr, nullptr);
  }
  ~Tunnel() { pf::msg::NSURLSession::invalidateAndCancel(plainSession); }
};
// Made and ended by main, before the platform's own statics go.
Tunnel* gTunnel = nullptr;

bool get(const pf::Id& session, const std::string& url) {
  return lwbench::sessionGet(session, pf::MutableURLRequest::with(*pf::URL::parse(url)), kBodySize);
}

void PlainGET(benchmark::State& state) {
  for (auto _ : state)
    if (!get(gTunnel->plainSession, gTunnel->plainURL)) state.SkipWithError("plain request failed");
}
BENCHMARK(PlainGET)->UseRealTime()->Unit(benchmark::kMicrosecond);

void TunnelledGET(benchmark::State& state) {
  for (auto _ : state)
    if (!get(gTunnel->appSession, gTunnel->tunnelledURL)) state.SkipWithError("tunnelled request failed");
}
BENCHMARK(TunnelledGET)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Blocks of both paths alternately, so that machine noise hits them alike.
void TunnelledOverPlain(benchmark::State& state) {
  lwbench::alternatingBlocks(
      state, "tunnel/plain", 10, [] { return get(gTunnel->appSession, gTunnel->tunnelledURL); },
      [] { return get(gTunnel->plainSession, gTunnel->plainURL); });
}
BENCHMARK(TunnelledOverPlain)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  gTunnel = new Tunnel();
  // Every request of the run goes through the gateway: check the first one.
  const std::size_t before = gTunnel->gateway.requestCount();
  if (!get(gTunnel->appSession, gTunnel->tunnelledURL) || gTunnel->gateway.requestCount() != before + 1) {
    std::fprintf(stderr, "the tunnelled GET did not go through the gateway\n");
    return 1;
  }
  const int rc = lwbench::runWithRatios(argc, argv, {{"TunnelledGET/real_time", "PlainGET/real_time"}});
  delete gTunnel;
  return rc;
}
