#pragma once

// A host app with the engine ready and authorized under open-in policy 2
// (whitelist "com.example.viewer"), "com.example.viewer" and
// "com.example.other" installed beside it, every replacement category of
// the engine exchanged and the SDK's log captured.

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/SystemLog.h"
#include "platform/foundation/URL.h"
#include "tests/engine/hooks/HookApp.h"

namespace openintest {

class OpenInApp {
 public:
  explicit OpenInApp(pf::PlistDictionary info = {}, std::vector<std::string> appGroups = {});
  hooks_test::HookApp& app() { return app_; }
  hooks_test::PolicyScript& policies() { return app_.policies(); }
  // A document in the app's Documents folder.
  static pf::URL document(const std::string& name = "report.pdf");
  // The notices the host app's delegate heard (main queue drained).
  std::vector<std::string> notices();
  pf::SystemLogCapture& log() { return log_; }

 private:
  pf::SystemLogCapture log_;
  hooks_test::HookApp app_;
};

}  // namespace openintest
