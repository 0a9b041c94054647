// The engine's answers to the wrapper library and the help-desk app: the
// private report, the pasteboard proxy, the tunnelling configuration and
// diagnostics (the passcode extension's exchange is in
// LanternwayImplAuthentication.cpp).

#include "base/LWInfoPlistHelper.h"
#include "base/LWLog.h"
#include "engine/core/Lanternway_impl.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Monitor.h"

namespace impl = lw::msg::Lanternway_impl;
using Self = Lanternway_impl;

namespace {

// The type number that the tunnelingConfig reader and tunnelingPolicyApplied also use; they must
// stay equal.
constexpr int kTunnelingConfigType = 104;

}  // namespace

// The pasteboard prefixes are a class message: it gets no engine and finds the bus through the
// current companions.
void Lanternway_impl::addWrapperMethods(pf::ClassBuilder& builder) {
  builder
      .method(impl::lwPasteboardTypePrefixes,
              [](pf::Class*, pf::Sel) { return LWEngineCompanions::current().sharedBus()->pasteboardTypePrefixes(); })
      .method(impl::setPrivateReport,
              [](Self* self, pf::Sel, const pf::Id& report) {
                // generateReports() reads the object under this same lock. Setting null leaves the
                // private report out of the next envelope.
                pf::Synchronized guard(self);
                self->privateReport_ = report;
              })
      .method(impl::privateReport,
              [](Self* self, pf::Sel) {
                pf::Synchronized guard(self);
                return self->privateReport_;
              })
      .method(impl::lwTunnelingConfigForDeskrelay,
              [](Self* self, pf::Sel) {
                pf::Synchronized guard(self);
                // Raises before readiness, whereas tunnelingConfig reads the same object at any
                // time.
                self->checkFirstUnlock("-[Lanternway_impl lwTunnelingConfigForDeskrelay]");
                return self->configurations_->configurationOfType(kTunnelingConfigType);
              })
      .method(impl::proxyForPasteboard,
              [](Self* self, pf::Sel, const pf::Id& pasteboard) -> pf::Id {
                // A null pasteboard gives null without asking the interface protection.
                return pasteboard ? self->companions_.interfaceProtection->proxyForPasteboard(pasteboard) : nullptr;
              })
      .method(impl::diagnoseTunnelingForURL,
              [](Self* self, pf::Sel, const pf::URL& url, const impl::DiagnosticsResultHandler& handler) {
                const std::int64_t run = self->companions_.networking->newDiagnosticsRun(url, handler);
                // Zero means that no run was made. It is logged and still returned, so the caller
                // has to test for it.
                if (run == 0) LWLog::lwLogAtLevel(LWLogLevelError, "Failed to create tunneling diagnostic run.");
                return run;
              });
}
