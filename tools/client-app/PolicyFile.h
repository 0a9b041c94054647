#pragma once

// The policy file: what the administrator has set, which lanternway-client-app
// hands every managed app at each of its check-ins. A text file of
// "name = value" lines; blank lines and lines starting with "#" are skipped.
//
//   auth-message = <text>          the message of the authorization (default none)
//   checkin-interval = <seconds>   how often the SDK checks in again (default
//                                  10; at most 2147483647)
//   log-level = <level>            the SDK's log level for an hour from each
//                                  check-in: Status, Info, Verbose or Debug
//                                  (default: the SDK's own, Status); the SDK
//                                  never logs below Status, so Error and
//                                  Warning give Status
//   app-config.<key> = <text>      one key of the app configuration the host
//                                  app reads (appConfig); repeatable; key and
//                                  text are UTF-8 without NUL
//   clipboard = allowed|blocked    the clipboard of every app that has
//                                  nobody to share copies with (default
//                                  blocked: a copy to the general pasteboard
//                                  is dropped and reported to the app)
//   clipboard-share = <bundle id>...  managed apps that may paste each other's
//                                  copies (the whitelist form, secure copy);
//                                  the clipboard line sets every other app's
//   open-in = <bundle id>...       the apps documents may be opened in (the
//                                  whitelist form); without it (or empty)
//                                  the open policy: documents go to any app
//   capture-log = <bundle id>...   apps wrapped with cloistra whose standard
//                                  error the wrapper keeps capturing, with the
//                                  SDK's logging to a file
//   tunnel-gateway-file = <path>   the file in which the tunnel gateway tells
//                                  where it listens (GatewayFile.h), relative
//                                  to the policy file's folder: requests to
//                                  *.intranet.example go through that gateway;
//                                  without it, or while the file is missing,
//                                  a tunnelling policy that tunnels nothing
//
// Lists are separated by spaces; a name given again replaces its value
// (app-config keys and list names add to theirs).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace example {

struct PolicySettings {
  // The clipboard policies an app with nobody to share copies with may get.
  enum class Clipboard { Blocked, Allowed };

  std::string authMessage;
  int checkinIntervalSeconds = 10;
  std::optional<std::string> logLevel;                         // its name
  std::vector<std::pair<std::string, std::string>> appConfig;  // key, text
  Clipboard clipboard = Clipboard::Blocked;
  std::vector<std::string> clipboardShare, openIn, captureLog;
  std::filesystem::path tunnelGatewayFile;  // empty: no tunnel
};

// The settings TEXT gives, paths taken relative to FOLDER; none with the
// reason ("line 3: ...") in ERROR when a line is not of the form above.
std::optional<PolicySettings> parsePolicyText(std::string_view text, const std::filesystem::path& folder,
                                              std::string* error);
// The settings of the file at PATH (a regular file of at most 1 MiB,
// BoundedFile.h); none with the reason in ERROR.
std::optional<PolicySettings> readPolicyFile(const std::filesystem::path& path, std::string* error);

// The level the SDK runs at for a log level's name: Debug 5, Verbose 4,
// Info 3, Status 2, and Status (2) too for Error and Warning, since the SDK
// never logs below Status; none for another name.
std::optional<int> logLevelNumber(std::string_view name);

}  // namespace example
