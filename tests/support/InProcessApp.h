#pragma once

// One app process inside the test's own OS process, on a fresh temporary
// device: for tests that need an app (container, defaults, application
// object) but no restart. The app process ends, and the device folder goes,
// with the object.
//
//   lwtest::InProcessApp app({.bundleIdentifier = "com.example.host", .urlSchemes = {"lwcom.example.host"}});
//   auto application = app.launch(delegate);   // UIApplicationMain + finish launching
//   application->becomeActive();
//
// For fresh in-memory state across a restart, use the child processes of
// AppProcessRunner.h instead.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "tests/support/AppProcessRunner.h"

namespace lwtest {

struct InProcessAppOptions {
  std::string bundleIdentifier = "com.example.host";
  std::vector<std::string> urlSchemes{};
  std::vector<std::string> appGroups{};
  std::string principalClassName = "UIApplication";
  std::map<std::string, std::string> environment{};
  pf::AppBundleContents bundle{};
  // Other apps to install on the device (e.g. the client app).
  std::vector<pf::InstalledApp> otherApps{};
};

class InProcessApp {
 public:
  explicit InProcessApp(InProcessAppOptions options = {});
  ~InProcessApp();
  InProcessApp(const InProcessApp&) = delete;
  InProcessApp& operator=(const InProcessApp&) = delete;

  pf::Device& device() { return *device_; }
  const std::filesystem::path& deviceRoot() const { return device_.root(); }
  pf::AppProcess& process() { return *process_; }

  // Makes the application object with the delegate and finishes launching
  // with the options (not active yet).
  std::shared_ptr<pf::Application> launch(const pf::Id& delegate, pf::PlistDictionary options = {});

 private:
  TempDevice device_;
  pf::AppProcess* process_ = nullptr;
};

}  // namespace lwtest
