// A GET taken by a subclass of the SDK's base URL protocol (which loads it
// through a private session of its own) against the same GET through a plain
// session of the platform (no SDK class takes it), to the same loopback
// HTTPS server in one run; "sdk/plain" is the ratio of their times. The
// engine runs ready on the tests' recording companions: before readiness the
// SDK holds every load.

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>

#include "engine/core/Lanternway_impl.h"
#include "engine/facade/Lanternway.h"
#include "engine/interfaces/LanternwayImplMessages.h"
#include "keys/keymaster/LWKeymaster.h"
#include "network/protocol/LWHTTPURLProtocol.h"
#include "network/session/LWURLSessionIntegration.h"
#include "platform/network/URLProtocol.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/objects/Data.h"
#include "platform/objects/Number.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/security/TrustAnchors.h"
#include "tests/engine/EngineDoubles.h"
#include "tests/support/CertificateFactory.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/LoopbackServer.h"

namespace {

pf::Class* benchProtocol() {
  static pf::Class* cls = pf::ClassBuilder("LWBenchHTTPURLProtocol", LWHTTPURLProtocol::runtimeClass()).build();
  return cls;
}

struct Fixture {
  Fixture()
      : app(),
        ca(lwtest::CertificateFactory::authority("Bench CA")),
        origin({.identity = lwtest::CertificateFactory::server(ca, "127.0.0.1"),
                .lifetime = std::chrono::seconds(3600),
                .maxRequests = 10000000}) {
    origin.respond("GET", "/bench", 200, std::string(1024, 'b'));
    (void)pf::addSystemTrustAnchor(app.device(), ca.der());
    app.launch(nullptr);
    lw::msg::LanternwayWrapperPrivate::initPrivateWithDelegateVersion(Lanternway::runtimeClass(), nullptr,
                                                                      std::nullopt);
    LWKeymaster::sharedInstance().unlockWithAppKey(pf::Bytes(32, 1), pf::Bytes(32, 2));
    lw::msg::Lanternway_impl::notifyLanternwayReadyState(Lanternway_impl::shared());
    pf::msg::NSURLProtocol::registerClass(pf::URLProtocol::runtimeClass(), benchProtocol());
    namespace cfg = pf::msg::NSURLSessionConfiguration;
    sdkSession = pf::msg::NSURLSession::sessionWithConfigurationDelegate(
        pf::URLSession::runtimeClass(), cfg::defaultSessionConfiguration(pf::URLSessionConfiguration::runtimeClass()),
        nullptr, nullptr);
    // The system's factory, without the SDK's classes.
    plainSession = lw::msg::NSURLSession_LWURLProtocol::lw_rawSessionWithConfiguration(
        pf::URLSession::runtimeClass(), cfg::defaultSessionConfiguration(pf::URLSessionConfiguration::runtimeClass()),
        nullptr, nullptr);
    url = origin.url("/bench");
  }
  lwtest::InProcessApp app{lwtest::engineAppOptions()};
  lwtest::RecordingCompanions companions;
  lwtest::TestCertificate ca;
  lwtest::LoopbackOrigin origin;
  pf::Id sdkSession;
  pf::Id plainSession;
  std::string url;
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

bool get(const pf::Id& session, const std::string& url, bool taken) {
  auto request = pf::MutableURLRequest::with(*pf::URL::parse(url));
  // A request carrying the subclass's mark goes past it to the built-in protocol.
  if (!taken)
    pf::msg::NSURLProtocol::setProperty(pf::URLProtocol::runtimeClass(),
                                        pf::msg::NSNumber::numberWithBool(pf::Number::runtimeClass(), true),
                                        LWHTTPURLProtocol::markKey(benchProtocol()), request);
  std::promise<bool> done;
  pf::Id task = pf::msg::NSURLSession::dataTaskWithRequestCompletion(
      session, request, [&done](const pf::Id& data, const pf::Id&, const std::optional<pf::Error>& error) {
        done.set_value(!error && data && pf::msg::NSData::length(data) == 1024);
      });
  pf::msg::NSURLSessionTask::resume(task);
  return done.get_future().get();
}

void BM_PlainSession(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    if (!get(f.plainSession, f.url, false)) state.SkipWithError("plain request failed");
}
BENCHMARK(BM_PlainSession)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SDKProtocol(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    if (!get(f.sdkSession, f.url, true)) state.SkipWithError("SDK request failed");
}
BENCHMARK(BM_SDKProtocol)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Both paths alternately, so that machine noise hits them alike.
void BM_SDKOverPlain(benchmark::State& state) {
  Fixture& f = fixture();
  using Clock = std::chrono::steady_clock;
  Clock::duration plain{}, sdk{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    bool ok = get(f.plainSession, f.url, false);
    auto t1 = Clock::now();
    ok = get(f.sdkSession, f.url, true) && ok;
    auto t2 = Clock::now();
    if (!ok) state.SkipWithError("request failed");
    plain += t1 - t0;
    sdk += t2 - t1;
  }
  state.counters["sdk/plain"] =
      plain.count() ? static_cast<double>(sdk.count()) / static_cast<double>(plain.count()) : 0;
}
BENCHMARK(BM_SDKOverPlain)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
