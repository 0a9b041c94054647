/*
 * Hands out ids for diagnostics runs, keeps the live runs in a map and delivers step results to
 * them by id. newRun creates an entry, runIDFor finds the id a request carries in its header, post
 * passes a result to the run under that id, and end makes the run's final call and drops the
 * entry. Id 0 stands for no run along the whole path, so the answer of a failed lookup can go
 * straight into post.
 */
#include "network/diagnostics/LWTunnelingDiagnosticsManager.h"

#include <algorithm>
#include <cctype>

#include "platform/network/URLRequest.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Runtime.h"

namespace {

namespace dm = lw::msg::LWTunnelingDiagnosticsManager;

// NSString's integerValue: leading blanks, an optional sign, then digits as
// far as they go ("2x" is 2); 0 when none.
std::int64_t integerPrefix(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // One sign at most is consumed: "-12" sets negative and leaves i at 1, while "+-5" gives 0
  // because the second sign is not a digit.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    if (value > (INT64_MAX - 9) / 10) break;  // saturates rather than wraps
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

std::shared_ptr<LWTunnelingDiagnosticsManager> LWTunnelingDiagnosticsManager::shared() {
  static auto* instance = new std::shared_ptr<LWTunnelingDiagnosticsManager>(pf::make<LWTunnelingDiagnosticsManager>());
  return *instance;
}

std::int64_t LWTunnelingDiagnosticsManager::runIDFor(const pf::Id& request) {
  if (!request) return 0;
  auto fields = pf::msg::NSURLRequest::allHTTPHeaderFields(request);
  auto found = std::find_if(fields.begin(), fields.end(),
                            [](const auto& field) { return field.first == kLWTunnelingDiagnosticURLHeader; });
  if (found == fields.end()) return 0;
  std::int64_t runID = integerPrefix(found->second);
  if (runID == 0) return 0;
  pf::RecursiveMutexLock lock(mutex_);
  return runs_.contains(runID) ? runID : 0;
}

std::int64_t LWTunnelingDiagnosticsManager::newRun(const pf::URL& url, LWTunnelingDiagnostics::Handler handler) {
  pf::RecursiveMutexLock lock(mutex_);
  std::int64_t runID = ++currentRun_;
  // The lock is held while the run posts its first result and starts, so another thread looking up
  // this id waits until the entry is stored. A handler that calls back in on this thread passes
  // the recursive lock but does not find the id yet.
  auto run = LWTunnelingDiagnostics::newRunWithID(runID, url, std::move(handler));
  if (!run) return 0;
  runs_[runID] = run;
  return runID;
}

void LWTunnelingDiagnosticsManager::post(std::uint64_t code, bool successful, const std::string& text,
                                         std::int64_t runID) {
  if (runID == 0) return;
  pf::RecursiveMutexLock lock(mutex_);
  auto found = runs_.find(runID);
  if (found == runs_.end()) return;
  // This copy keeps the run alive if the handler ends it from inside postResult, which erases the
  // map's reference.
  std::shared_ptr<LWTunnelingDiagnostics> run = found->second;
  run->postResult(code, successful, text);
}

void LWTunnelingDiagnosticsManager::end(std::int64_t runID) {
  pf::RecursiveMutexLock lock(mutex_);
  auto found = runs_.find(runID);
  if (found == runs_.end()) return;
  std::shared_ptr<LWTunnelingDiagnostics> run = found->second;
  run->end();
  // Erased by id because a handler that re-enters during the final call may already have removed
  // the entry and left found invalid; erasing an absent key does nothing.
  runs_.erase(runID);
}

pf::Class* LWTunnelingDiagnosticsManager::runtimeClass() {
  using M = LWTunnelingDiagnosticsManager;
  static pf::Class* cls =
      pf::ClassBuilder("LWTunnelingDiagnosticsManager")
          .native<M>()
          .method(dm::sharedInstance, [](pf::Class*, pf::Sel) -> pf::Id { return shared(); })
          .method(dm::runIDForRequest,
                  [](pf::Class*, pf::Sel, const pf::Id& request) { return shared()->runIDFor(request); })
          .method(dm::newRunWithURL,
                  [](pf::Class*, pf::Sel, const pf::URL& url, LWTunnelingDiagnostics::Handler handler) {
                    return shared()->newRun(url, std::move(handler));
                  })
          .method(dm::postResultWithCode,
                  [](pf::Class*, pf::Sel, std::uint64_t code, bool successful, const std::string& text,
                     std::int64_t runID) { shared()->post(code, successful, text, runID); })
          .method(dm::endRunID, [](pf::Class*, pf::Sel, std::int64_t runID) { shared()->end(runID); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWTunnelingDiagnosticsManager", &LWTunnelingDiagnosticsManager::runtimeClass);
