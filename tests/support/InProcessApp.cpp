#include "tests/support/InProcessApp.h"

namespace lwtest {

InProcessApp::InProcessApp(InProcessAppOptions options) {
  for (const auto& other : options.otherApps) device_->installApp(other);
  device_->installApp({options.bundleIdentifier, options.urlSchemes, options.appGroups});
  pf::writeAppBundle(*device_, options.bundleIdentifier, options.bundle);
  pf::AppProcessConfig config;
  config.device = device_.shared();
  config.bundleIdentifier = options.bundleIdentifier;
  config.principalClassName = options.principalClassName;
  config.environment = options.environment;
  process_ = &pf::AppProcess::start(config);
}

InProcessApp::~InProcessApp() { pf::AppProcess::end(); }

std::shared_ptr<pf::Application> InProcessApp::launch(const pf::Id& delegate, pf::PlistDictionary options) {
  auto app = pf::Application::main(delegate);
  app->finishLaunching(std::move(options));
  return app;
}

}  // namespace lwtest
