#pragma once

// The registry of tunnel diagnostics runs: ids from 1, never reused, and the
// routing of every step's result to its run. One recursive lock guards it; a
// post routed here calls the app's handler under that lock, on the posting
// thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/LWExport.h"
#include "network/diagnostics/LWTunnelingDiagnosticResult.h"
#include "network/diagnostics/LWTunnelingDiagnostics.h"
#include "platform/runtime/Object.h"

#include "platform/base/ThreadAnnotations.h"

class LW_EXPORT LWTunnelingDiagnosticsManager {
 public:
  static LWTunnelingDiagnosticsManager& sharedInstance();

  // The run id of REQUEST's diagnostics header (read as an integer prefix),
  // when a run is registered under it; else 0.
  static std::int64_t runIDForRequest(const pf::Id& request);
  // The new run's id; 0 when none was made (the id is used up).
  static std::int64_t newRunWithURL(const pf::URL& url, LWTunnelingDiagnostics::Handler handler);
  // Nothing for run id 0 or an unknown or ended run.
  static void postResultWithCode(std::uint64_t code, bool successful, const std::string& text, std::int64_t runID);
  static void endRunID(std::int64_t runID);

 private:
  LWTunnelingDiagnosticsManager() = default;
  pf::RecursiveMutex mutex_;
  std::int64_t currentRun_ PF_GUARDED_BY(mutex_) = 0;
  std::map<std::int64_t, std::shared_ptr<LWTunnelingDiagnostics>> runs_ PF_GUARDED_BY(mutex_);
};
