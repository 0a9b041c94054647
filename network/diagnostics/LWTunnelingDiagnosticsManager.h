#pragma once

// The registry of tunnel diagnostics runs: ids from 1, never reused, and the
// routing of every step's result to its run. A runtime class whose class
// methods are sent by selector; one recursive lock of its singleton guards
// it, and a post routed here calls the app's handler under that lock, on
// the posting thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/LWExport.h"
#include "network/diagnostics/LWTunnelingDiagnosticResult.h"
#include "network/diagnostics/LWTunnelingDiagnostics.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

#include "platform/base/ThreadAnnotations.h"

namespace lw::msg::LWTunnelingDiagnosticsManager {
inline constinit const pf::ClassMessage<pf::Id()> sharedInstance{"sharedInstance"};
// The run id of REQUEST's diagnostics header (read as an integer prefix),
// when a run is registered under it; else 0.
inline constinit const pf::ClassMessage<std::int64_t(const pf::Id&)> runIDForRequest{"runIDForRequest:"};
// The new run's id; 0 when none was made (the id is used up).
inline constinit const pf::ClassMessage<std::int64_t(const pf::URL&, LWTunnelingDiagnostics::Handler)> newRunWithURL{
    "newRunWithURL:resultHandler:"};
// Nothing for run id 0 or an unknown or ended run.
inline constinit const pf::ClassMessage<void(std::uint64_t, bool, const std::string&, std::int64_t)> postResultWithCode{
    "postResultWithCode:successful:resultDescription:toRunWithID:"};
inline constinit const pf::ClassMessage<void(std::int64_t)> endRunID{"endRunID:"};
}  // namespace lw::msg::LWTunnelingDiagnosticsManager

class LW_EXPORT LWTunnelingDiagnosticsManager : public pf::Object {
 public:
  static pf::Class* runtimeClass();

 private:
  static std::shared_ptr<LWTunnelingDiagnosticsManager> shared();
  std::int64_t runIDFor(const pf::Id& request);
  std::int64_t newRun(const pf::URL& url, LWTunnelingDiagnostics::Handler handler);
  void post(std::uint64_t code, bool successful, const std::string& text, std::int64_t runID);
  void end(std::int64_t runID);

  pf::RecursiveMutex mutex_;
  std::int64_t currentRun_ PF_GUARDED_BY(mutex_) = 0;
  std::map<std::int64_t, std::shared_ptr<LWTunnelingDiagnostics>> runs_ PF_GUARDED_BY(mutex_);
};
