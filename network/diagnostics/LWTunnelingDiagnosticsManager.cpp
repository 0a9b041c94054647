#include "network/diagnostics/LWTunnelingDiagnosticsManager.h"

#include <cctype>

#include "platform/network/URLRequest.h"

namespace {

// NSString's integerValue: leading blanks, an optional sign, then digits as
// far as they go ("2x" is 2); 0 when none.
std::int64_t integerPrefix(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    if (value > (INT64_MAX - 9) / 10) break;  // saturates rather than wraps
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

LWTunnelingDiagnosticsManager& LWTunnelingDiagnosticsManager::sharedInstance() {
  static auto* instance = new LWTunnelingDiagnosticsManager();
  return *instance;
}

std::int64_t LWTunnelingDiagnosticsManager::runIDForRequest(const pf::Id& request) {
  if (!request) return 0;
  auto fields = pf::msg::NSURLRequest::allHTTPHeaderFields(request);
  auto found = std::find_if(fields.begin(), fields.end(),
                            [](const auto& field) { return field.first == kLWTunnelingDiagnosticURLHeader; });
  if (found == fields.end()) return 0;
  std::int64_t runID = integerPrefix(found->second);
  if (runID == 0) return 0;
  auto& self = sharedInstance();
  pf::RecursiveMutexLock lock(self.mutex_);
  return self.runs_.contains(runID) ? runID : 0;
}

std::int64_t LWTunnelingDiagnosticsManager::newRunWithURL(const pf::URL& url, LWTunnelingDiagnostics::Handler handler) {
  auto& self = sharedInstance();
  pf::RecursiveMutexLock lock(self.mutex_);
  std::int64_t runID = ++self.currentRun_;
  auto run = LWTunnelingDiagnostics::newRunWithID(runID, url, std::move(handler));
  if (!run) return 0;
  self.runs_[runID] = run;
  return runID;
}

void LWTunnelingDiagnosticsManager::postResultWithCode(std::uint64_t code, bool successful, const std::string& text,
                                                       std::int64_t runID) {
  if (runID == 0) return;
  auto& self = sharedInstance();
  pf::RecursiveMutexLock lock(self.mutex_);
  auto found = self.runs_.find(runID);
  if (found == self.runs_.end()) return;
  std::shared_ptr<LWTunnelingDiagnostics> run = found->second;
  run->postResult(code, successful, text);
}

void LWTunnelingDiagnosticsManager::endRunID(std::int64_t runID) {
  auto& self = sharedInstance();
  pf::RecursiveMutexLock lock(self.mutex_);
  auto found = self.runs_.find(runID);
  if (found == self.runs_.end()) return;
  std::shared_ptr<LWTunnelingDiagnostics> run = found->second;
  run->end();
  self.runs_.erase(runID);
}
