// The runtime class "Lanternway_impl": the app delegate's life cycle, URLs and events, handed to the engine.

#include <mutex>

#include "base/LWInfoPlistHelper.h"
#include "engine/core/LWLibraryVersion.h"
#include "base/LWLog.h"
#include "base/LanternwayDelegate.h"
#include "engine/logging/LWLogFile.h"
#include "engine/core/Lanternway_impl.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/keymaster/LWKeymasterDelegate.h"
#include "platform/app/Application.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Monitor.h"
#include "platform/runtime/RootMessages.h"

namespace impl = lw::msg::Lanternway_impl;
namespace sdkDelegate = lw::msg::LanternwayDelegate;
namespace ud = pf::msg::NSUserDefaults;
using Self = Lanternway_impl;
using OptS = impl::OptS;

namespace {

// The name goes in as an argument to "%s", not as the format itself, so a percent sign in it would
// be printed and not read as a conversion.
void logMethod(const char* name) { LWLog::lwLogAtLevel(LWLogLevelDebug, "%s", name); }

}  // namespace

// Binds each message to a small function that gets the engine as self. Most handlers log their
// name and pass the work on; those that touch bus_ or configurations_ here take the engine lock
// first. cleanupAfterLateInit sends applicationDidBecomeActive with the shared application, so an
// engine set up after the app became active goes through the same path as the system's own event.
void Lanternway_impl::addLifecycleMethods(pf::ClassBuilder& builder) {
  builder
      .method(impl::applicationDidBecomeActive,
              [](Self* self, pf::Sel, const pf::Id&) {
                logMethod("-[Lanternway_impl applicationDidBecomeActive:]");
                self->didBecomeActive();
              })
      .method(impl::applicationWillResignActive,
              [](Self* self, pf::Sel, const pf::Id& app) {
                logMethod("-[Lanternway_impl applicationWillResignActive:]");
                self->willResignActive(app);
              })
      .method(impl::applicationDidEnterBackground,
              [](Self* self, pf::Sel, const pf::Id&) {
                logMethod("-[Lanternway_impl applicationDidEnterBackground:]");
                // One lock covers the bus notice, the prompt flag and the save, so another thread
                // that takes the engine lock sees them all done or none.
                pf::Synchronized guard(self);
                // The bus is held weakly. When it is already gone only this notice is skipped, and
                // the flag and the save below are still handled.
                if (auto bus = self->bus_.lock()) bus->didEnterBackground();
                // A prompt made during this stay in the foreground is not remembered in the next
                // one.
                self->promptedForAuthentication_ = false;
                // The app may end in the background: policies received
                // at check-in reach the disk now, not after the debounce.
                self->configurations_->willExit();
              })
      .method(impl::applicationWillEnterForeground,
              [](Self* self, pf::Sel, const pf::Id&) {
                logMethod("-[Lanternway_impl applicationWillEnterForeground:]");
                pf::Synchronized guard(self);
                if (auto bus = self->bus_.lock()) bus->didEnterForeground();
                LWLog::lwLogAtLevel(LWLogLevelDebug, "Application will enter foreground.");
              })
      .method(impl::applicationWillTerminate,
              [](Self* self, pf::Sel, const pf::Id& app) {
                logMethod("-[Lanternway_impl applicationWillTerminate:]");
                // Sent as a message, so termination does the same work and writes the same log
                // line as a real resign-active. It runs before the lock below is taken and before
                // networking is cleaned up.
                impl::applicationWillResignActive(self, app);
                {
                  // The inner block ends the lock early: the networking cleanup that follows runs
                  // without it.
                  pf::Synchronized guard(self);
                  self->configurations_->willExit();  // a pending save is written before the end
                }
                self->companions_.networking->cleanup();
              })
      .method(impl::applicationOpenURL,
              [](Self* self, pf::Sel, const pf::Id&, const pf::URL& url, OptS source, const pf::Plist& annotation) {
                return self->openURL(url, source, annotation);
              })
      .method(impl::sendEvent, [](Self* self, pf::Sel, const pf::Id& event) { self->handleEvent(event); })
      .method(impl::isReadyToTerminate,
              [](Self* self, pf::Sel) {
                pf::Synchronized guard(self);
                auto bus = self->bus_.lock();
                // Without a bus the answer is false, so a caller that waits for true gets no
                // go-ahead from a missing bus.
                return bus && bus->isReadyToTerminate();
              })
      .method(impl::willExit,
              [](Self* self, pf::Sel) {
                pf::Synchronized guard(self);
                // The same save as on entering the background, for a caller that ends the app
                // without a life-cycle event.
                self->configurations_->willExit();
              })
      .method(impl::cleanupAfterLateInit,
              [](Self* self, pf::Sel) { impl::applicationDidBecomeActive(self, pf::Application::shared()); })
      .method(
          impl::applicationWillResignActiveForLanternway,
          [](Self* self, pf::Sel) { self->noticeToDelegate(sdkDelegate::applicationWillResignActiveForLanternway); })
      .method(
          impl::applicationDidBecomeActiveFromLanternway,
          [](Self* self, pf::Sel) { self->noticeToDelegate(sdkDelegate::applicationDidBecomeActiveFromLanternway); })
      .method(impl::blurScreen, [](Self* self, pf::Sel) { self->blur(); })
      .method(impl::unblurScreen, [](Self* self, pf::Sel) { self->unblur(); });
}
