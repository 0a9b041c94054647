#pragma once

// Code that a library (or program) registers when it loads and that runs each
// time an app process starts in this OS process, before the app's
// application object exists (as the OS runs a library's load code in every
// new app process before UIApplicationMain):
//
//   PF_LAUNCH_CODE(captureStandardError) {
//     pf::AppProcess& app = pf::AppProcess::require();
//     ...
//   }
//
// PF_LOAD_CODE (runtime/LoadCode.h) runs once, when the library loads, before
// any app process exists; code that needs the app (its container, its
// defaults, its bundle) is launch code instead.
//
// Order. Bodies run in the order they were registered: a library's
// registrations are static initialisers, so the libraries a library links
// register theirs first (load order), and within one library the order is
// that of its load code (file order within a file). They run in the thread
// that starts the app process, right after the app process is current and
// before AppProcess::start returns; the application object is made later
// (Application::main). An exception leaving a body ends the process, as one
// leaving load code does.

#include <string>
#include <vector>

#include "platform/base/Export.h"

namespace pf {

// Registers BODY to run at every app-process start, after those registered
// before it. NAME tells it apart in launchCodeNames().
PF_EXPORT void registerLaunchCode(const char* name, void (*body)());
// The names of the registered launch code, in running order.
PF_EXPORT std::vector<std::string> launchCodeNames();

namespace detail {
struct LaunchCodeRegistrar {
  LaunchCodeRegistrar(const char* name, void (*body)()) noexcept { registerLaunchCode(name, body); }
};
// Runs every registered body in order (AppProcess::start).
void runLaunchCode() noexcept;
}  // namespace detail

}  // namespace pf

#define PF_LAUNCH_CODE(name)                                                                                          \
  static void pfLaunchCode_##name();                                                                                  \
  [[maybe_unused]] static const ::pf::detail::LaunchCodeRegistrar pfLaunchCodeRegistrar_##name(#name,                 \
                                                                                               &pfLaunchCode_##name); \
  static void pfLaunchCode_##name()
