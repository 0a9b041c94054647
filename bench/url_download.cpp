// Large and small downloads on the three roads of the URL loading system,
// each paired in one run with libcurl straight to the same loopback HTTPS
// server (which runs in a process of its own):
//   plain  the platform's session, no SDK class in the chain;
//   sdk    a subclass of the SDK's base URL protocol, loading through its
//          private session;
//   tunnel a host the tunnelling policy covers, through the tunnel protocol
//          and the gateway (the same server, pinned).
// Rows, each the median of interleaved repetitions with min and max:
//   Throughput/<road>     "road/curl": the road's MB/s over libcurl's for a
//                         streamed download (target: at least 0.5);
//   PeakRSS/<road>        "road_MB" and "curl_MB": the peak resident size
//                         above the idle process while a streaming delegate
//                         throws each chunk away (target: road at most 40);
//   PeakRSSWhole/<road>   the same with a completion handler (the body is
//                         held whole once);
//   SmallGET              "plain/curl": a 1 KiB GET's time, median blocks of
//                         ten (target: 1.2);
//   ConcurrentGETs        "plain/curl": the time of 64 concurrent 1 MiB GETs
//                         on the plain session over libcurl's on 64 threads
//                         ("curl_s", "plain_s").
// LW_BENCH_DOWNLOAD_MB sets the large size (default 100).

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "BulkServer.h"
#include "CurlReference.h"
#include "Ratios.h"
#include "TunnelPolicy.h"
#include "base/LWLog.h"
#include "engine/core/Lanternway_impl.h"
#include "engine/facade/Lanternway.h"
#include "engine/interfaces/LanternwayImplMessages.h"
#include "keys/keymaster/LWKeymaster.h"
#include "network/protocol/LWHTTPURLProtocol.h"
#include "network/session/LWURLSessionIntegration.h"
#include "platform/dispatch/Sync.h"
#include "platform/network/HostScript.h"
#include "platform/network/URLProtocol.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/security/TrustAnchors.h"
#include "tests/engine/EngineDoubles.h"
#include "tests/support/CertificateFactory.h"
#include "tests/support/InProcessApp.h"

namespace {

constexpr const char* kAppHost = "app.intranet.example";
constexpr const char* kServerHost = "gw.example";
constexpr std::size_t kSmallSize = 1024;

std::size_t largeSize() {
  const char* mb = std::getenv("LW_BENCH_DOWNLOAD_MB");
  return static_cast<std::size_t>(mb ? std::atol(mb) : 100) << 20;
}

// ---- the streaming delegate: counts bytes, keeps none ----

struct Sink : pf::Object {
  static pf::Class* runtimeClass();
  std::atomic<std::int64_t> bytes{0};
  std::atomic<bool> failed{false};
  pf::Semaphore done;
};

pf::Class* Sink::runtimeClass() {
  namespace td = pf::msg::NSURLSessionTaskDelegate;
  namespace dd = pf::msg::NSURLSessionDataDelegate;
  static pf::Class* cls =
      pf::ClassBuilder("LWBenchDownloadSink")
          .native<Sink>()
          .protocol(pf::urlSessionDataDelegateProtocol())
          .method(dd::didReceiveData,
                  [](Sink* self, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id& data) {
                    self->bytes += static_cast<std::int64_t>(pf::msg::NSData::length(data));
                  })
          .method(td::didCompleteWithError,
                  [](Sink* self, pf::Sel, const pf::Id&, const pf::Id&, const std::optional<pf::Error>& error) {
                    if (error) self->failed = true;
                    self->done.signal();
                  })
          .build();
  return cls;
}

pf::Class* sdkProtocol() {
  static pf::Class* cls = pf::ClassBuilder("LWBenchDownloadProtocol", LWHTTPURLProtocol::runtimeClass()).build();
  return cls;
}

enum Road { kPlain, kSDK, kTunnel };
const char* roadName(int road) { return road == kPlain ? "plain" : road == kSDK ? "sdk" : "tunnel"; }

struct Fixture {
  lwtest::TestCertificate& cert;
  int port;
  lwtest::InProcessApp app{lwtest::engineAppOptions()};
  lwtest::RecordingCompanions companions;
  std::shared_ptr<Sink> sink = pf::makeOf<Sink>(Sink::runtimeClass());
  pf::Id sessions[3];
  std::string certPem;
  std::string origin;

  Fixture(lwtest::TestCertificate& c, int p) : cert(c), port(p) {
    app.launch(nullptr);
    lw::msg::LanternwayWrapperPrivate::initPrivateWithDelegateVersion(Lanternway::runtimeClass(), nullptr,
                                                                      std::nullopt);
    LWKeymaster::sharedInstance().unlockWithAppKey(lwbench::key32(1), lwbench::key32(2));
    for (const char* name : {kAppHost, kServerHost})
      (void)pf::scriptHostLookup(app.device(), name, {.addresses = {"127.0.0.1"}, .error = {}});
    (void)pf::addSystemTrustAnchor(app.device(), cert.der());
    companions.script().configurations[104] = lwbench::tunnelingConfig(cert.der(), kServerHost, port);
    lw::msg::Lanternway_impl::notifyLanternwayReadyState(Lanternway_impl::shared());
    LWLog::setLogLevel(LWLogLevelStatus);
    namespace cfg = pf::msg::NSURLSessionConfiguration;
    auto config = [] { return cfg::defaultSessionConfiguration(pf::URLSessionConfiguration::runtimeClass()); };
    // The system's factory, without the SDK's classes.
    sessions[kPlain] = lw::msg::NSURLSession_LWURLProtocol::lw_rawSessionWithConfiguration(
        pf::URLSession::runtimeClass(), config(), sink, nullptr);
    pf::Id sdkConfig = config();
    auto classes = cfg::protocolClasses(sdkConfig);
    classes.insert(classes.begin(), sdkProtocol());
    cfg::setProtocolClasses(sdkConfig, classes);
    sessions[kSDK] = lw::msg::NSURLSession_LWURLProtocol::lw_rawSessionWithConfiguration(pf::URLSession::runtimeClass(),
                                                                                         sdkConfig, sink, nullptr);
    sessions[kTunnel] = pf::msg::NSURLSession::sessionWithConfigurationDelegate(pf::URLSession::runtimeClass(),
                                                                                config(), sink, nullptr);
    certPem = cert.pem();
    origin = std::string("https://") + kServerHost + ":" + std::to_string(port);
  }

  std::string url(int road, std::size_t size) const {
    std::string path = "/bytes/" + std::to_string(size);
    return road == kTunnel ? std::string("http://") + kAppHost + ":8080" + path : origin + path;
  }
};
Fixture* gFixture = nullptr;

// ---- the two sides ----

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }
std::size_t keep(char* data, std::size_t size, std::size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

// libcurl with the settings of the platform's transfers: a new handle and
// connection per request, the chain verified against the server's
// certificate. WHOLE keeps the body in one string, else it is thrown away.
std::size_t curlGet(std::size_t size, bool whole) {
  Fixture& f = *gFixture;
  std::string url = f.url(kPlain, size);
  std::string resolve = std::string(kServerHost) + ":" + std::to_string(f.port) + ":127.0.0.1";
  curl_slist* resolveList = curl_slist_append(nullptr, resolve.c_str());
  CURL* curl = lwbench::referenceHandle(url, f.certPem);
  std::string body;
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolveList);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, whole ? &keep : &discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode code = curl_easy_perform(curl);
  curl_off_t received = 0;
  curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
  curl_easy_cleanup(curl);
  curl_slist_free_all(resolveList);
  return code == CURLE_OK ? static_cast<std::size_t>(received) : 0;
}

// COUNT downloads of SIZE at once, each on a thread of its own with its own
// easy handle, as the platform runs them (libcurl's multi interface, one
// thread for all, was no faster here); the bytes received, 0 when one failed.
std::size_t curlGetOnThreads(std::size_t size, int count) {
  std::vector<std::thread> threads;
  std::atomic<std::size_t> total{0};
  std::atomic<bool> failed{false};
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&] {
      std::size_t got = curlGet(size, false);
      if (got != size) failed = true;
      total += got;
    });
  }
  for (auto& thread : threads) thread.join();
  return failed ? 0 : total.load();
}

// COUNT downloads of SIZE at once on the plain road, to the streaming
// delegate; the bytes it received, 0 when one failed.
std::size_t roadGetMany(std::size_t size, int count) {
  Fixture& f = *gFixture;
  f.sink->bytes = 0;
  f.sink->failed = false;
  for (int i = 0; i < count; ++i) {
    auto request = pf::MutableURLRequest::with(*pf::URL::parse(f.url(kPlain, size)));
    pf::msg::NSURLSessionTask::resume(pf::msg::NSURLSession::dataTaskWithRequest(f.sessions[kPlain], request));
  }
  for (int i = 0; i < count; ++i) f.sink->done.wait();
  return f.sink->failed ? 0 : static_cast<std::size_t>(f.sink->bytes.load());
}

// The bytes the road delivered: to the streaming delegate, or in the
// completion handler's data when WHOLE.
std::size_t roadGet(int road, std::size_t size, bool whole) {
  Fixture& f = *gFixture;
  auto request = pf::MutableURLRequest::with(*pf::URL::parse(f.url(road, size)));
  if (whole) {
    std::promise<std::size_t> done;
    pf::Id task = pf::msg::NSURLSession::dataTaskWithRequestCompletion(
        f.sessions[road], request, [&done](const pf::Id& data, const pf::Id&, const std::optional<pf::Error>& error) {
          done.set_value(!error && data ? pf::msg::NSData::length(data) : 0);
        });
    pf::msg::NSURLSessionTask::resume(task);
    return done.get_future().get();
  }
  f.sink->bytes = 0;
  f.sink->failed = false;
  pf::Id task = pf::msg::NSURLSession::dataTaskWithRequest(f.sessions[road], request);
  pf::msg::NSURLSessionTask::resume(task);
  f.sink->done.wait();
  return f.sink->failed ? 0 : static_cast<std::size_t>(f.sink->bytes.load());
}

// ---- memory ----

std::int64_t statusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field) + 1);
  return 0;
}

// The peak resident size above the idle process while RUN runs, in MB.
template <class F>
double peakAboveIdleMB(F run) {
  malloc_trim(0);
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts again from now
  const std::int64_t idle = statusKB("VmRSS:");
  run();
  return static_cast<double>(statusKB("VmHWM:") - idle) / 1024.0;
}

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- rows ----

void Throughput(benchmark::State& state) {
  const int road = static_cast<int>(state.range(0));
  const std::size_t size = largeSize();
  double road_s = 0, curl_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    bool ok = curlGet(size, false) == size;
    auto t1 = Clock::now();
    ok = roadGet(road, size, false) == size && ok;
    auto t2 = Clock::now();
    if (!ok) state.SkipWithError("download failed");
    curl_s += seconds(t1 - t0);
    road_s += seconds(t2 - t1);
  }
  const double mb = static_cast<double>(size) / 1e6 * static_cast<double>(state.iterations());
  state.counters["curl_MBps"] = mb / curl_s;
  state.counters["road_MBps"] = mb / road_s;
  state.counters["road/curl"] = curl_s / road_s;
  state.SetLabel(roadName(road));
}

void PeakRSS(benchmark::State& state, bool whole) {
  const int road = static_cast<int>(state.range(0));
  const std::size_t size = largeSize();
  double curlMB = 0, roadMB = 0;
  for (auto _ : state) {
    bool ok = true;
    curlMB = peakAboveIdleMB([&] { ok = curlGet(size, whole) == size; });
    roadMB = peakAboveIdleMB([&] { ok = roadGet(road, size, whole) == size && ok; });
    if (!ok) state.SkipWithError("download failed");
  }
  state.counters["curl_MB"] = curlMB;
  state.counters["road_MB"] = roadMB;
  state.SetLabel(roadName(road));
}
void PeakRSSStreaming(benchmark::State& state) { PeakRSS(state, false); }
void PeakRSSWhole(benchmark::State& state) { PeakRSS(state, true); }

// Blocks of each side alternately (see Ratios.h).
void SmallGET(benchmark::State& state) {
  lwbench::alternatingBlocks(
      state, "plain/curl", 10, [] { return roadGet(kPlain, kSmallSize, true) == kSmallSize; },
      [] { return curlGet(kSmallSize, false) == kSmallSize; });
}

void ConcurrentGETs(benchmark::State& state) {
  constexpr std::size_t kSize = 1 << 20;
  constexpr int kCount = 64;
  double road_s = 0, curl_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    bool ok = curlGetOnThreads(kSize, kCount) == kSize * kCount;
    auto t1 = Clock::now();
    ok = roadGetMany(kSize, kCount) == kSize * kCount && ok;
    auto t2 = Clock::now();
    if (!ok) state.SkipWithError("download failed");
    curl_s += seconds(t1 - t0);
    road_s += seconds(t2 - t1);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["curl_s"] = curl_s / n;
  state.counters["plain_s"] = road_s / n;
  state.counters["plain/curl"] = road_s / curl_s;
}

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double maximum(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

template <class B>
void repeated(B* b) {
  b->Repetitions(5)->ComputeStatistics("min", minimum)->ComputeStatistics("max", maximum)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  // The server forks before any thread starts.
  lwtest::TestCertificate cert = lwtest::CertificateFactory::selfSignedServer(kServerHost);
  auto server = lwbench::BulkServer::start(cert.pem(), cert.keyPem());
  if (!server) {
    std::fprintf(stderr, "no bulk server: %s\n", server.error().description().c_str());
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  gFixture = new Fixture(cert, (*server)->port());
  for (int road : {kPlain, kSDK, kTunnel}) {
    if (roadGet(road, kSmallSize, true) != kSmallSize || roadGet(road, kSmallSize, false) != kSmallSize) {
      std::fprintf(stderr, "the %s road does not load\n", roadName(road));
      return 1;
    }
  }
  repeated(benchmark::RegisterBenchmark("Throughput", Throughput)
               ->DenseRange(kPlain, kTunnel)
               ->Iterations(2)
               ->Unit(benchmark::kMillisecond));
  repeated(benchmark::RegisterBenchmark("PeakRSS", PeakRSSStreaming)
               ->DenseRange(kPlain, kTunnel)
               ->Iterations(1)
               ->Unit(benchmark::kMillisecond));
  repeated(benchmark::RegisterBenchmark("PeakRSSWhole", PeakRSSWhole)
               ->DenseRange(kPlain, kTunnel)
               ->Iterations(1)
               ->Unit(benchmark::kMillisecond));
  repeated(benchmark::RegisterBenchmark("SmallGET", SmallGET)->Iterations(20)->Unit(benchmark::kMillisecond));
  repeated(
      benchmark::RegisterBenchmark("ConcurrentGETs", ConcurrentGETs)->Iterations(3)->Unit(benchmark::kMillisecond));
  // Interleaved repetitions; a line per ratio counter with its median, min and max.
  const int rc = lwbench::runWithRatios(argc, argv, {});
  delete gFixture;
  return rc;
}
