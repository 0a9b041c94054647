/*
 * Brings an in-process host app to the state the open-in tests start from and filters the notices
 * out of the shared journal.
 */
#include "tests/dlp/OpenInApp.h"

#include "platform/app/AppProcess.h"
#include "platform/dispatch/Queue.h"

namespace openintest {

OpenInApp::OpenInApp(pf::PlistDictionary info, std::vector<std::string> appGroups)
    : app_(hooks_test::HookAppOptions{
          .infoPlist = std::move(info),
          .otherApps = {pf::InstalledApp{"com.example.viewer", {}, {}}, pf::InstalledApp{"com.example.other", {}, {}}},
          .appGroups = std::move(appGroups)}) {
  app_.launch(nullptr);
  app_.setUpEngine();
  app_.makeReady();
  policies().authState = 1;
  policies().openInPolicy = 2;
  policies().openInWhitelist = {"com.example.viewer"};
}

pf::URL OpenInApp::document(const std::string& name) {
  return pf::URL::fileURL((pf::homeDirectory() / "Documents" / name).string());
}

std::vector<std::string> OpenInApp::notices() {
  // Notices still queued would be missed without this.
  pf::drainMainQueue();
  std::vector<std::string> found;
  // Reading consumes nothing: a second call returns the same entries again until the journal is
  // cleared, and position 0 makes rfind a pure prefix test.
  for (const auto& e : hooks_test::journal().entries())
    if (e.rfind("notice:", 0) == 0) found.push_back(e);
  return found;
}

}  // namespace openintest
