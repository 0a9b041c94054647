// A request through a session with one registered pass-through protocol class
// (which loads through a private session of its own, as the SDK's protocols
// do) against a direct libcurl request with the session path's settings: a
// new handle per request, no shared connection or TLS session, the peer's
// chain verified against the same CA. Both hit the same loopback HTTPS server
// in the same run; "session/direct" is the ratio of their times.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <future>

#include "CurlReference.h"
#include "Ratios.h"
#include "platform/network/URLProtocol.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/objects/Data.h"
#include "platform/security/TrustAnchors.h"
#include "tests/support/CertificateFactory.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RelayURLProtocol.h"

namespace {

struct Fixture {
  Fixture()
      : app(),
        ca(lwtest::CertificateFactory::authority("Bench CA")),
        origin({.identity = lwtest::CertificateFactory::server(ca, "127.0.0.1"),
                .lifetime = std::chrono::seconds(3600),
                .maxRequests = 10000000}) {
    origin.respond("GET", "/bench", 200, std::string(1024, 'b'));
    (void)pf::addSystemTrustAnchor(app.device(), ca.der());
    caPem = ca.pem();
    pf::msg::NSURLProtocol::registerClass(pf::URLProtocol::runtimeClass(),
                                          lwtest::relayProtocolClass("LWBenchPassThrough"));
    session = pf::URLSession::make(pf::URLSessionConfiguration::makeDefault(), nullptr, nullptr);
    url = origin.url("/bench");
  }
  lwtest::InProcessApp app;
  lwtest::TestCertificate ca;
  lwtest::LoopbackOrigin origin;
  std::string caPem;
  pf::Id session;
  std::string url;
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

bool directRequest(Fixture& f) {
  CURL* curl = lwbench::referenceHandle(f.url, f.caPem);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return code == CURLE_OK && status == 200;
}

bool sessionRequest(Fixture& f) {
  std::promise<bool> done;
  pf::Id task = pf::msg::NSURLSession::dataTaskWithRequestCompletion(
      f.session, pf::URLRequest::with(*pf::URL::parse(f.url)),
      [&done](const pf::Id& data, const pf::Id&, const std::optional<pf::Error>& error) {
        done.set_value(!error && data && pf::msg::NSData::length(data) == 1024);
      });
  pf::msg::NSURLSessionTask::resume(task);
  return done.get_future().get();
}

void BM_DirectLibcurl(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!directRequest(f)) state.SkipWithError("direct request failed");
  }
}
BENCHMARK(BM_DirectLibcurl)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SessionThroughPassThroughProtocol(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!sessionRequest(f)) state.SkipWithError("session request failed");
  }
}
BENCHMARK(BM_SessionThroughPassThroughProtocol)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Both paths alternately, so that machine noise hits them alike.
void BM_SessionOverDirect(benchmark::State& state) {
  Fixture& f = fixture();
  using Clock = std::chrono::steady_clock;
  Clock::duration direct{}, session{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    bool ok = directRequest(f);
    auto t1 = Clock::now();
    ok = sessionRequest(f) && ok;
    auto t2 = Clock::now();
    if (!ok) state.SkipWithError("request failed");
    direct += t1 - t0;
    session += t2 - t1;
  }
  state.counters["session/direct"] =
      direct.count() ? static_cast<double>(session.count()) / static_cast<double>(direct.count()) : 0;
}
BENCHMARK(BM_SessionOverDirect)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

// Five interleaved repetitions unless told otherwise; "session/direct" is the
// row (target: at most 1.2 in every repetition).
int main(int argc, char** argv) {
  return lwbench::runWithRatios(argc, argv,
                                {{"BM_SessionThroughPassThroughProtocol/real_time", "BM_DirectLibcurl/real_time"}});
}
