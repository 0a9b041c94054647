/*
 * Describes a runtime class to a builder and registers it under the name "Lanternway_impl", so
 * that callers reach its methods by selector and not through C++ members. Every handler in the
 * table ignores its arguments and gives a fixed answer: false, 0, null, an empty collection or
 * nothing at all. The handlers share no state, so the order in which they are called does not
 * matter. The class itself is built on the first call of runtimeClass, which is the function
 * handed to the registration.
 */
#include "engine/Lanternway_impl.h"

#include "platform/runtime/ClassBuilder.h"

namespace m = lw::msg::Lanternway_impl;

pf::Class* Lanternway_impl::runtimeClass() {
  // A function-local static is initialized once, even when several threads arrive together, so
  // later calls return the same class pointer and the name is not built a second time.
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("Lanternway_impl");
    builder.native<Lanternway_impl>()
        .method(m::sharedInstance, [](pf::Class*, pf::Sel) -> pf::Id { return nullptr; })
        .method(m::isAppScheme, [](pf::Class*, pf::Sel, const pf::URL&) { return false; })
        .method(m::applicationOpenURL,
                [](Lanternway_impl*, pf::Sel, const pf::Id&, const pf::URL&, m::OptS, const pf::Plist&) {
                  return false;
                })
        .method(m::applicationDidBecomeActive, [](Lanternway_impl*, pf::Sel, const pf::Id&) {})
        .method(m::applicationWillResignActive, [](Lanternway_impl*, pf::Sel, const pf::Id&) {})
        .method(m::applicationWillTerminate, [](Lanternway_impl*, pf::Sel, const pf::Id&) {})
        .method(m::applicationDidEnterBackground, [](Lanternway_impl*, pf::Sel, const pf::Id&) {})
        .method(m::applicationWillEnterForeground, [](Lanternway_impl*, pf::Sel, const pf::Id&) {})
        .method(m::sendEvent, [](Lanternway_impl*, pf::Sel, const pf::Id&) {})
        .method(m::isReady, [](Lanternway_impl*, pf::Sel) { return false; })
        .method(m::lanternwayisReadyCondition, [](Lanternway_impl*, pf::Sel) -> pf::Id { return nullptr; })
        .method(m::internalConfig, [](Lanternway_impl*, pf::Sel) { return pf::Plist(); })
        .method(m::authState, [](Lanternway_impl*, pf::Sel) -> std::int64_t { return 0; })
        .method(m::openInPolicy, [](Lanternway_impl*, pf::Sel) -> std::int64_t { return 0; })
        .method(m::openInWhitelist, [](Lanternway_impl*, pf::Sel) { return std::set<std::string>(); })
        .method(m::secureServicesAvailability, [](Lanternway_impl*, pf::Sel) -> std::int64_t { return 0; })
        .method(m::isWrappedApp, [](Lanternway_impl*, pf::Sel) { return false; })
        .method(m::notifyOpenURLOperationFailedWithURL, [](Lanternway_impl*, pf::Sel, const pf::URL&) {})
        .method(m::notifyPasteboardOperationFailed, [](Lanternway_impl*, pf::Sel) {})
        .method(m::notifyOpenInOperationFailed, [](Lanternway_impl*, pf::Sel) {})
        .method(m::notifyDragnDropOperationFailed, [](Lanternway_impl*, pf::Sel) {});
    return builder.build();
  }();
  return cls;
}

// Found by name from the moment the library is loaded.
PF_REGISTER_CLASS("Lanternway_impl", &Lanternway_impl::runtimeClass);
