// Tunnel diagnostics: a run through the loopback gateway reports each step
// of its one request, then ends with one call without a result; an auth
// challenge the run cannot answer aborts it; the registry's ids and the run
// header.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>

#include "TunnelTestKit.h"
#include "network/diagnostics/LWDNSLookup.h"
#include "network/diagnostics/LWTunnelingDiagnosticResult.h"
#include "network/diagnostics/LWTunnelingDiagnosticsManager.h"
#include "platform/network/HostScript.h"
#include "platform/network/URLRequest.h"

namespace dgm = lw::msg::LWTunnelingDiagnosticsManager;

namespace {

using namespace tunneltest;
namespace dr = lw::msg::LWTunnelingDiagnosticResult;

// Runs tunnel diagnostics against the loopback gateway and checks the stream of results each run
// gives its handler. The handler writes every result into a shared RunRecord under the record's
// lock, and a call without a result fulfils the promise that the tests wait on. Only after that
// wait are the results read. The registry may call the handler with its own lock held, so a test
// must not ask the registry anything while it holds the record's lock. The remaining test covers
// the IPv4 look-up by itself.
struct RunRecord {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, bool>> results;
  std::vector<std::string> texts;
  std::promise<void> ended;
  int endings = 0;
  // Starts at -1, which the registry's answers in these tests, 0 or a positive id, cannot be
  // confused with; a run without a rule match leaves it so.
  std::int64_t prefixed = -1;  // the run id read from "<id>x" while the run is open
};

class TunnelDiagnostics : public TunnelTest {
 protected:
  // Starts a run whose handler fills the record and returns the run's id. The handler owns a share
  // of the record, so a late call stays valid even if the test has already left.
  std::int64_t start(const std::string& url, std::shared_ptr<RunRecord> record) {
    return dgm::newRunWithURL(
        LWTunnelingDiagnosticsManager::runtimeClass(), *pf::URL::parse(url),
        [record](const pf::Id& result, std::int64_t runID) {
          std::lock_guard<std::mutex> lock(record->mutex);
          // Done at the first rule match only, while the run is still open, since an ended id
          // answers 0. With run 7 the header reads "7x" and the registry must still answer 7,
          // taking the leading digits.
          if (result && dr::resultCode(result) == LWTunnelingDiagnosticCodeRuleMatch && record->prefixed < 0) {
            auto marked = pf::MutableURLRequest::with(*pf::URL::parse("https://h/"));
            pf::msg::NSMutableURLRequest::setValueForHTTPHeaderField(marked, std::to_string(runID) + "x",
                                                                     kLWTunnelingDiagnosticURLHeader);
            record->prefixed = dgm::runIDForRequest(LWTunnelingDiagnosticsManager::runtimeClass(), marked);
          }
          if (!result) {
            // Only the first ending sets the promise, because a second set would throw. The
            // counter goes on, so a run that ended twice shows up as a wrong count and not as an
            // exception.
            if (record->endings++ == 0) record->ended.set_value();
            return;
          }
          record->results.emplace_back(dr::resultCode(result), dr::isSuccessful(result));
          record->texts.push_back(dr::resultDescription(result));
        });
  }
  // Can be used once for each record, as a promise gives out its future a single time. A timeout
  // fails the test but returns only from this helper, so the caller goes on.
  static void waitForEnd(RunRecord& record) {
    ASSERT_EQ(record.ended.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
};

TEST_F(TunnelDiagnostics, RunThroughTheGatewayReportsEveryStep) {
  usePolicy(defaultPolicy());
  makeReady();
  auto record = std::make_shared<RunRecord>();
  std::int64_t run = start(appURL("/diag"), record);
  ASSERT_GT(run, 0);
  waitForEnd(*record);
  {
    // The handler takes the record's lock while the registry holds its own,
    // so the registry is asked below only after this lock is let go.
    std::lock_guard<std::mutex> lock(record->mutex);
    ASSERT_FALSE(record->results.empty());
    EXPECT_EQ(record->results.front().first, LWTunnelingDiagnosticCodeRunStarted);
    // Compares code and success together: the finish must be the last result and must report
    // success.
    EXPECT_EQ(record->results.back(), std::make_pair(std::uint64_t{LWTunnelingDiagnosticCodeRunFinished}, true));
    std::set<std::uint64_t> codes;   // acceptance may be asked more than once
    std::set<std::uint64_t> failed;  // the Client TLS class, asked about the gateway request, has no rules
    // Gathers codes into sets, so a step reported twice counts once and the order between the
    // first and last result is left open.
    for (const auto& [code, ok] : record->results) {
      codes.insert(code);
      if (!ok) failed.insert(code);
    }
    // Allows one step to report failure, code 100, and no other; a run without failures passes as
    // well.
    EXPECT_TRUE(failed.empty() || failed == std::set<std::uint64_t>{100}) << failed.size();
    EXPECT_NE(std::find(record->texts.begin(), record->texts.end(),
                        "Request matches a tunneling rule so it will be tunneled."),
              record->texts.end());
    EXPECT_EQ(codes, (std::set<std::uint64_t>{0, 100, 300, 101, 201, 400, 401, 2}));
    // The ending is a separate call after the last result and is not part of the results list.
    EXPECT_EQ(record->endings, 1);
    EXPECT_EQ(record->prefixed, run);
    EXPECT_EQ(record->texts.front(), "Diagnostic run started. Requesting " + appURL("/diag"));
  }
  auto received = gateway.received();
  ASSERT_EQ(received.size(), 1u);
  // The run id travels to the gateway in the request's own header, which ties the request to its
  // run.
  EXPECT_EQ(received[0].header(kLWTunnelingDiagnosticURLHeader), std::to_string(run));
  // Ended: the header no longer names a run.
  auto marked = pf::MutableURLRequest::with(*pf::URL::parse(appURL("/")));
  pf::msg::NSMutableURLRequest::setValueForHTTPHeaderField(marked, std::to_string(run),
                                                           kLWTunnelingDiagnosticURLHeader);
  EXPECT_EQ(dgm::runIDForRequest(LWTunnelingDiagnosticsManager::runtimeClass(), marked), 0);
}

TEST_F(TunnelDiagnostics, GatewayAuthChallengeAbortsTheRun) {
  usePolicy(defaultPolicy());
  makeReady();
  // An NTLM challenge needs credentials, and a diagnostics run has no app delegate to ask for
  // them.
  gateway.answer(lwtest::LoopbackResponse{.status = 401, .headers = {{"WWW-Authenticate", "NTLM"}}});
  auto record = std::make_shared<RunRecord>();
  ASSERT_GT(start(appURL("/auth"), record), 0);
  waitForEnd(*record);
  std::lock_guard<std::mutex> lock(record->mutex);
  auto three = std::find_if(record->results.begin(), record->results.end(),
                            [](const auto& r) { return r.first == LWTunnelingDiagnosticCodeUnsupportedChallenge; });
  ASSERT_NE(three, record->results.end());
  // The step that reports the challenge counts as successful, while the finish that follows
  // carries false. The two flags are independent, so the outcome of a run must be read from the
  // finish.
  EXPECT_TRUE(three->second);
  EXPECT_EQ(record->results.back(), std::make_pair(std::uint64_t{LWTunnelingDiagnosticCodeRunFinished}, false));
}

TEST_F(TunnelDiagnostics, RegistryIdsAndTheRunHeader) {
  // A run whose request nobody serves still gets its id and ends.
  makeReady();
  auto first = std::make_shared<RunRecord>();
  auto second = std::make_shared<RunRecord>();
  std::int64_t a = start("https://nowhere.invalid/", first);
  std::int64_t b = start("https://nowhere.invalid/", second);
  // Ids are handed out one after the other, also while the earlier run may still be open. Another
  // run started between these two would break the check.
  EXPECT_EQ(b, a + 1);
  waitForEnd(*first);
  waitForEnd(*second);
  auto requestWith = [](const std::string& value) {
    auto r = pf::MutableURLRequest::with(*pf::URL::parse("https://h/"));
    pf::msg::NSMutableURLRequest::setValueForHTTPHeaderField(r, value, kLWTunnelingDiagnosticURLHeader);
    return r;
  };
  EXPECT_EQ(dgm::runIDForRequest(LWTunnelingDiagnosticsManager::runtimeClass(), requestWith(std::to_string(b))),
            0);  // ended
  // Text without leading digits, a zero and a missing request all give 0, the answer for no run.
  EXPECT_EQ(dgm::runIDForRequest(LWTunnelingDiagnosticsManager::runtimeClass(), requestWith("abc")), 0);
  EXPECT_EQ(dgm::runIDForRequest(LWTunnelingDiagnosticsManager::runtimeClass(), requestWith("0")), 0);
  EXPECT_EQ(dgm::runIDForRequest(LWTunnelingDiagnosticsManager::runtimeClass(), nullptr), 0);
  dgm::postResultWithCode(LWTunnelingDiagnosticsManager::runtimeClass(), 1, true, "nobody", 0);  // does nothing
  // Taken after the last registry call, in keeping with the lock order described above.
  std::lock_guard<std::mutex> lock(first->mutex);
  EXPECT_EQ(first->results.back().first, LWTunnelingDiagnosticCodeRunFinished);
  EXPECT_FALSE(first->results.back().second);
}

TEST_F(TunnelDiagnostics, LookUpGivesTheFirstIPv4Address) {
  ASSERT_TRUE(pf::scriptHostLookup(app.device(), "v6only.example", {.addresses = {"fd00::1"}, .error = {}}).ok());
  ASSERT_TRUE(
      pf::scriptHostLookup(app.device(), "mixed.example", {.addresses = {"fd00::1", "10.1.2.3"}, .error = {}}).ok());
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {{"mixed.example", "10.1.2.3"},
                                                                                     {"v6only.example", std::nullopt},
                                                                                     {"unknown.example", std::nullopt},
                                                                                     {std::string(), std::nullopt},
                                                                                     {std::nullopt, std::nullopt}};
  for (const auto& [name, expected] : cases) {
    // Made anew for each case, since a promise can be set once. The handler refers to this local,
    // so the case waits for the answer before it goes on.
    std::promise<std::optional<std::string>> answer;
    lw::msg::LWDNSLookup::lookUpHostname(
        LWDNSLookup::runtimeClass(), name,
        [&answer](const std::optional<std::string>& address) { answer.set_value(address); });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), expected) << name.value_or("(none)");
  }
}

}  // namespace
