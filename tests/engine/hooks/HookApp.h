#pragma once

// An app process for the application-class, decorator and URL-policy tests:
// the SDK's application class as principal class, a mail app owning "mailto"
// and a browser owning "https" on the device, and the engine's configuration
// store and activity logger replaced by doubles the test scripts. Everything the app delegate,
// the SDK delegate and the doubles see goes into one journal, in order.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/app/Application.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Runtime.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/Journal.h"

namespace hooks_test {

using Journal = lwtest::Journal;
Journal& journal();

// What the configuration store double answers.
struct PolicyScript {
  std::int64_t authState = 0;
  std::int64_t openInPolicy = 0;
  std::set<std::string> openInWhitelist;
  pf::Plist internalConfig;
  std::int64_t pasteboardPolicy = 0;
  std::int64_t printPolicy = 0;
  // Stored configuration objects by type id (113 drag and drop, ...).
  std::map<int, pf::Id> configurations;
};

struct HookAppOptions {
  std::string principalClass = "LanternwayUIApplication";
  pf::PlistDictionary infoPlist{};
  // Apps beside the mail app and the browser.
  std::vector<pf::InstalledApp> otherApps{};
  std::vector<std::string> appGroups{};
};

class HookApp {
 public:
  explicit HookApp(HookAppOptions options = {});
  ~HookApp();  // stops a running engine and puts the least companions back

  PolicyScript& policies() { return *policies_; }
  std::shared_ptr<pf::Application> launch(const pf::Id& appDelegate);
  // Lanternway initWithDelegate: with a delegate that journals the notices
  // ("notice:openURL:<url>", "notice:openIn:<policy>", "notice:dragAndDrop");
  // the log level goes back to Debug afterwards.
  void setUpEngine();
  // Makes the engine ready and waits until its delegate was told.
  void makeReady();
  void stopEngine();
  pf::Device& device() { return app_.device(); }

 private:
  std::shared_ptr<PolicyScript> policies_ = std::make_shared<PolicyScript>();
  lwtest::InProcessApp app_;
  pf::Id sdkDelegate_;
};

// App delegates written in C++: a runtime class below HookModel (so it can be
// observed through "level") with the chosen methods of UIApplicationDelegate
// among the URL handlers, the life-cycle steps and the extension-point
// question. Each journals "app:<selector>"; the URL handlers and the question
// answer ANSWER.
struct DelegateMethods {
  bool openURLOptions = false;
  bool openURLSourceApplication = false;
  bool handleOpenURL = false;
  bool didBecomeActive = false;
  bool willResignActive = false;
  bool shouldAllowExtensionPoint = false;
  bool answer = true;
};
pf::Id makeAppDelegate(const DelegateMethods& methods);

}  // namespace hooks_test
