#pragma once

// LanternwayUIApplication, the application class a host app written against
// the SDK names as its principal class in place of UIApplication. While the
// engine exists (from set-up until stop) it
// - decorates every delegate it is given with LWAppDelegateDecorator and
//   keeps it (the platform's application object holds its delegate weakly);
// - hands every event to the engine after UIKit handled it;
// - asks LWOpenURLHelper before probing or opening a URL: canOpenURL:
//   answers NO for a scheme it refuses; openURL: and
//   openURL:options:completionHandler: open the allowed URL (maybe
//   rewritten) or, refused, answer NO (the completion block once, at once)
//   and tell the engine, which tells the host app's delegate.
// Before set-up and after stop it behaves as UIApplication, except that the
// first time the app becomes active without a started SDK it logs an Error
// line saying so (an app that never sends startWithLaunchOptions:, or sends
// it before +initWithDelegate:, would otherwise wait for ever in silence).
// Mind: the delegate handed to +[Lanternway initWithDelegate:] is held
// weakly; the application keeps only its own app delegate.

#include <functional>
#include <mutex>

#include "base/LWExport.h"
#include "platform/app/Application.h"
#include "platform/runtime/Message.h"
#include "platform/base/ThreadAnnotations.h"

// The class's name, for the host app's main.
extern "C" LW_EXPORT const char* const LWUIApplicationClassName;

namespace lw::msg::LanternwayUIApplication {
inline constinit const pf::Message<pf::Id()> originalDelegate{"originalDelegate"};
// Exchanged with openURL:options:completionHandler: when the library loads;
// afterwards this name reaches UIApplication's own method.
inline constinit const pf::Message<void(const pf::URL&, const pf::PlistDictionary&, std::function<void(bool)>)>
    lwOpenURLOptions{"lw_openURL:options:completionHandler:"};
}  // namespace lw::msg::LanternwayUIApplication

class LW_EXPORT LanternwayUIApplication : public pf::Application {
 public:
  static pf::Class* runtimeClass();

 private:
  friend struct LanternwayUIApplicationAccess;
  pf::Mutex mutex_;
  // The delegate last assigned, decorated when the engine existed.
  pf::Id retainedDelegate_ PF_GUARDED_BY(mutex_);
  bool watchingStart_ PF_GUARDED_BY(mutex_) = false;   // the start check is registered (once)
  pf::Id becomeActiveObserver_ PF_GUARDED_BY(mutex_);  // its notification token
};
