// A GET taken by a subclass of the SDK's base URL protocol (which loads it
// through a private session of its own) against the same GET through a plain
// session of the platform (no SDK class takes it), to the same loopback
// HTTPS server in one run; "sdk/plain" is the ratio of their times. The
// engine runs ready on the tests' recording companions: before readiness the
// SDK holds every load.

#include <benchmark/benchmark.h>

#include "Ratios.h"
#include "TrustedOrigin.h"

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
#include "platform/objects/Number.h"
#include "platform/runtime/ClassBuilder.h"
#include "tests/engine/EngineDoubles.h"
#include "tests/support/InProcessApp.h"

namespace {

pf::Class* benchProtocol() {
  static pf::Class* cls = pf::ClassBuilder("LWBenchHTTPURLProtocol", LWHTTPURLProtocol::runtimeClass()).build();
  return cls;
}

struct Fixture {
  Fixture() {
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
  }
  lwtest::InProcessApp app{lwtest::engineAppOptions()};
  lwtest::RecordingCompanions companions;
  lwbench::TrustedOrigin origin{app.device()};
  pf::Id sdkSession;
  pf::Id plainSession;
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
  return lwbench::sessionGet(session, request);
}

void BM_PlainSession(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    if (!get(f.plainSession, f.origin.url, false)) state.SkipWithError("plain request failed");
}
BENCHMARK(BM_PlainSession)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SDKProtocol(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    if (!get(f.sdkSession, f.origin.url, true)) state.SkipWithError("SDK request failed");
}
BENCHMARK(BM_SDKProtocol)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Blocks of both paths alternately, so that machine noise hits them alike.
void BM_SDKOverPlain(benchmark::State& state) {
  Fixture& f = fixture();
  lwbench::alternatingBlocks(
      state, "sdk/plain", 10, [&] { return get(f.sdkSession, f.origin.url, true); },
      [&] { return get(f.plainSession, f.origin.url, false); });
}
BENCHMARK(BM_SDKOverPlain)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

// Five interleaved repetitions unless told otherwise; "sdk/plain" is the row.
int main(int argc, char** argv) {
  return lwbench::runWithRatios(argc, argv, {{"BM_SDKProtocol/real_time", "BM_PlainSession/real_time"}});
}
