#include "ClientPolicies.h"

#include <algorithm>
#include <string>

#include "platform/foundation/Plist.h"
#include "tests/support/ReferenceClientApp.h"

namespace example {
namespace {

using lwtest::ReferenceClientApp;

constexpr int kClipboard = 101, kAuth = 103, kAppConfig = 105;
constexpr int kAuthorized = 1, kClipboardBlocked = 1;  // the schema's Authorized, ClipboardBlocked1
constexpr int kCheckinIntervalSeconds = 10;
constexpr int kAuthMessageField = 5, kAppConfigField = 1;
const std::string kAuthMessage = "Authorized by the example administrator";

// "{key=value; ...}" in key order, for the text values the example uses.
std::string render(const pf::PlistDictionary& dictionary) {
  std::vector<std::string> keys = dictionary.keys();
  std::sort(keys.begin(), keys.end());
  std::string out = "{";
  for (const std::string& key : keys) {
    const std::string* text = dictionary.find(key)->asString();
    out += (out.size() > 1 ? "; " : "") + key + "=" + (text ? *text : "?");
  }
  return out + "}";
}

// A stable version id per policy: the administrator changed nothing.
std::string versionOf(int typeID) { return "example-policy-" + std::to_string(typeID) + "-v1"; }

}  // namespace

ClientPolicies makeClientPolicies(std::uint64_t now) {
  pf::PlistDictionary forTheApp;
  forTheApp.set("serverURL", pf::Plist("https://notes.example.com"));
  forTheApp.set("welcomeText", pf::Plist("Hello from IT"));
  pf::PlistDictionary appConfig = forTheApp;
  // The SDK's own keys, which the host app never sees: Debug log lines for
  // the next hour.
  appConfig.set("QV_LW_LOG_LEVEL", pf::Plist("Debug"));
  appConfig.set("QV_LW_LOG_LEVEL_EXPIRATION", pf::Plist(pf::Date{static_cast<double>(now) + 3600}));
  const auto appConfigBytes = pf::Plist(appConfig).write(pf::PlistFormat::Binary);

  // Authorized, no out-of-touch limits, answered (and so last successful) now.
  pf::Bytes auth = ReferenceClientApp::authPolicy(kAuthorized, kCheckinIntervalSeconds, 0, 0, now);
  auth.append(ReferenceClientApp::lengthDelimitedField(kAuthMessageField, pf::ByteView(kAuthMessage)).view());
  ClientPolicies policies;
  policies.configurations = ReferenceClientApp::configurationsEnvelope({
      {kAuth, versionOf(kAuth), auth},
      {kClipboard, versionOf(kClipboard), ReferenceClientApp::clipboardPolicy(kClipboardBlocked)},
      {kAppConfig, versionOf(kAppConfig),
       ReferenceClientApp::lengthDelimitedField(kAppConfigField, appConfigBytes ? appConfigBytes->view() : pf::ByteView())},
  });
  // The values as the SDK publishes them: authorized is 1, a blocked
  // pasteboard 0, Debug is level 5; the app configuration without the SDK's keys.
  policies.fields = {"authState=1", "authMessage=" + kAuthMessage, "pasteboardPolicy=0", "config=" + render(forTheApp),
                     "logLevel=5"};
  return policies;
}

}  // namespace example
