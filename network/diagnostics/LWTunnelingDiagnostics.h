#pragma once

// One tunnel diagnostics run: a marked request for one URL sent through the
// app's protocol chain in an ephemeral session of its own (made through the
// SDK's session factory), whose steps reach the app's handler as results.
// The run is its session's delegate; the session is invalidated once the
// task completes, so it lets the run go.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Object.h"

#include "platform/base/ThreadAnnotations.h"

inline constexpr const char* kLWTunnelingDiagnosticURLHeader = "X-Quorvane-LW-Tunneling-Diagnostic-Run";

class LW_EXPORT LWTunnelingDiagnostics : public pf::Object {
 public:
  // The app's block: a result (nil at the end) and the run id.
  using Handler = std::function<void(const pf::Id& result, std::int64_t runID)>;

  static pf::Class* runtimeClass();
  // Makes the run, posts code 0 and starts its request; nil when no run
  // could be made.
  static std::shared_ptr<LWTunnelingDiagnostics> newRunWithID(std::int64_t runID, const pf::URL& url, Handler handler);

  std::int64_t runID() const { return runID_; }
  const std::optional<pf::URL>& url() const { return url_; }
  void postResult(std::uint64_t code, bool successful, const std::string& text);
  // YES ends the run (through the registry).
  void setReadyToFinish(bool ready);
  // The final call of the handler, without a result.
  void end();

 private:
  void start();
  std::int64_t runID_ = 0;
  std::optional<pf::URL> url_;
  Handler handler_;
  std::atomic<bool> readyToFinish_{false};
  pf::Mutex mutex_;
  pf::Id session_ PF_GUARDED_BY(mutex_);
  friend struct LWTunnelingDiagnosticsAccess;
};
