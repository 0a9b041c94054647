#pragma once

// The share extension in a test's own app process: the extension app and its
// host app on a fresh device, attachments made from files, data or failures,
// and what one share left behind.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/runtime/Object.h"
#include "tests/support/InProcessApp.h"

namespace sharetest {

inline constexpr const char* kHostApp = "com.quarniset.vesk";

// An attachment whose item under TYPE is the file URL of PATH.
pf::Id fileAttachment(const std::string& type, const std::filesystem::path& path);
// One whose item under TYPE is data in memory (not a file URL).
pf::Id dataAttachment(const std::string& type, const std::string& text);
// One whose load under TYPE never answers.
pf::Id silentAttachment(const std::string& type);
// One whose load under TYPE fails.
pf::Id failingAttachment(const std::string& type);

struct ShareOutcome {
  int exits = 0;                                     // exitProcess calls
  bool completed = false;                            // the request was completed (with no items)
  std::optional<std::vector<std::string>> recorded;  // "SharedExtension"
  std::vector<std::string> groupFiles;               // names of the files in the group's container
  std::vector<std::string> hostURLs;                 // URLs that went to the host app
  std::vector<std::string> alerts;                   // messages of the alerts on screen, bottom to top
};

class ExtensionApp {
 public:
  // WITH_APP_GROUP NO: the extension is installed without its app group.
  explicit ExtensionApp(bool withAppGroup = true);
  lwtest::InProcessApp& app() { return app_; }
  // A file with CONTENT below the extension's temporary folder.
  std::filesystem::path makeFile(const std::string& relative, const std::string& content);
  // Runs one share of ATTACHMENTS until the extension ends or completes its
  // request (a hang fails after REAL_TIMEOUT seconds).
  ShareOutcome share(const std::vector<pf::Id>& attachments, double realTimeout = 20);
  std::filesystem::path groupContainer();

 private:
  lwtest::InProcessApp app_;
  int exits_ = 0;
};

}  // namespace sharetest
