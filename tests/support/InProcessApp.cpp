/*
 * Installs an app on a temporary device and starts its process in the constructor, so launch can
 * count on a running process.
 */
#include "tests/support/InProcessApp.h"

#include <stdexcept>

namespace lwtest {

InProcessApp::InProcessApp(InProcessAppOptions options) {
  pf::Status installed;
  // The first failing step skips the later ones, so its description is the one that reaches the
  // exception.
  for (const auto& other : options.otherApps)
    if (installed) installed = device_->installApp(other);
  if (installed) installed = device_->installApp({options.bundleIdentifier, options.urlSchemes, options.appGroups});
  if (installed) installed = pf::writeAppBundle(*device_, options.bundleIdentifier, options.bundle);
  if (!installed) throw std::runtime_error("cannot install the app: " + installed.description());
  pf::AppProcessConfig config;
  config.device = device_.shared();
  config.bundleIdentifier = options.bundleIdentifier;
  config.principalClassName = options.principalClassName;
  config.environment = options.environment;
  process_ = &pf::AppProcess::start(config);
}

// The body runs before device_ is destroyed, so the process ends while its device still exists.
InProcessApp::~InProcessApp() { pf::AppProcess::end(); }

std::shared_ptr<pf::Application> InProcessApp::launch(const pf::Id& delegate, pf::PlistDictionary options) {
  auto app = pf::Application::main(delegate);
  app->finishLaunching(std::move(options));
  return app;
}

}  // namespace lwtest
