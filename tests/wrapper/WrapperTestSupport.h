#pragma once

// Shared pieces of the wrapper's tests: an app process set up as a wrapped
// app is at launch (without cloistra's launch code), app-delegate classes
// that note what they are sent, and a stand-in for the SDK object that the
// wrapper's utility asks by selector.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/device/PasteboardStore.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"
#include "tests/engine/EngineDoubles.h"
#include "tests/support/InProcessApp.h"

namespace wrappertest {

// What the test app delegates noted, in order.
std::vector<std::string>& notes();

// An app delegate class named NAME below NSObject with the bodies asked for
// ("willFinish", "didFinish", "didBecomeActive", "throwingDidBecomeActive",
// "openURLOptions", "openURLSourceApplication", "handleOpenURL", "window").
pf::Class* appDelegateClass(const std::string& name, const std::set<std::string>& bodies);

// An app process on a fresh device with the SDK's companions doubled,
// UIApplication's plumbing exchanged and CloistraInit run, as in a wrapped
// app before its application object exists.
class WrappedApp {
 public:
  WrappedApp();
  ~WrappedApp();
  std::shared_ptr<pf::Application> launch(const pf::Id& delegate, pf::PlistDictionary options = {});
  lwtest::InProcessApp& app() { return app_; }
  lwtest::RecordingCompanions& companions() { return companions_; }

 private:
  lwtest::RecordingCompanions companions_;
  lwtest::InProcessApp app_;
};

// The SDK object as the wrapper's utility sees it.
class FakeSDK : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  static std::shared_ptr<FakeSDK> make();
  bool ready = true;
  std::int64_t pasteboardPolicy = 1;
  std::int64_t printPolicy = 1;
  std::int64_t openInPolicy = 1;
  std::set<std::string> openInWhitelist;
  std::size_t events = 0;
  // The delegate's side: what it is told, and what it answers.
  std::int64_t authState = 1;
  std::int64_t managedPolicy = 2;
  pf::Plist config;
  pf::Plist appInfo;
  std::vector<pf::Plist> passcodeResults;
  std::vector<std::string> calls;
};

}  // namespace wrappertest
