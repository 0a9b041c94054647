// A request through a session with one registered pass-through protocol class
// (which loads through a private session of its own, as the SDK's protocols
// do) against a direct libcurl request with the session path's settings: a
// new handle per request, no shared connection or TLS session, the peer's
// chain verified against the same CA. Both hit the same loopback HTTPS server
// in the same run; "session/direct" is the ratio of their times.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "CurlReference.h"
#include "Ratios.h"
#include "TrustedOrigin.h"
#include "platform/network/URLProtocol.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionConfiguration.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/RelayURLProtocol.h"

namespace {

struct Fixture {
  Fixture() {
    pf::msg::NSURLProtocol::registerClass(pf::URLProtocol::runtimeClass(),
                                          lwtest::relayProtocolClass("LWBenchPassThrough"));
    session = pf::URLSession::make(pf::URLSessionConfiguration::makeDefault(), nullptr, nullptr);
  }
  lwtest::InProcessApp app;
  lwbench::TrustedOrigin origin{app.device()};
  pf::Id session;
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

bool directRequest(Fixture& f) {
  CURL* curl = lwbench::referenceHandle(f.origin.url, f.origin.caPem);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return code == CURLE_OK && status == 200;
}

bool sessionRequest(Fixture& f) {
  return lwbench::sessionGet(f.session, pf::URLRequest::with(*pf::URL::parse(f.origin.url)));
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

// Blocks of both paths alternately, so that machine noise hits them alike.
void BM_SessionOverDirect(benchmark::State& state) {
  Fixture& f = fixture();
  lwbench::alternatingBlocks(
      state, "session/direct", 10, [&] { return sessionRequest(f); }, [&] { return directRequest(f); });
}
BENCHMARK(BM_SessionOverDirect)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

// Five interleaved repetitions unless told otherwise; "session/direct" is the
// row (target: at most 1.2 in every repetition).
int main(int argc, char** argv) {
  return lwbench::runWithRatios(argc, argv,
                                {{"BM_SessionThroughPassThroughProtocol/real_time", "BM_DirectLibcurl/real_time"}});
}
