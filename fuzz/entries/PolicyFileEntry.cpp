// The policy file as the reference client app reads it
// (example::parsePolicyText): reading is the same each time; a refused text
// names a line it has and a reason; an accepted one holds only what the
// client app can send (an app configuration that writes as a property list,
// a check-in interval above 0, a known log level), and written out again as
// "name = value" lines it reads back to the same settings.

#include <cstdint>
#include <string>
#include <string_view>

#include "PolicyFile.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"
#include "platform/foundation/Plist.h"

namespace {

bool same(const example::PolicySettings& a, const example::PolicySettings& b) {
  return a.authMessage == b.authMessage && a.checkinIntervalSeconds == b.checkinIntervalSeconds &&
         a.logLevel == b.logLevel && a.appConfig == b.appConfig && a.clipboard == b.clipboard &&
         a.clipboardShare == b.clipboardShare && a.openIn == b.openIn && a.captureLog == b.captureLog &&
         a.tunnelGatewayFile == b.tunnelGatewayFile;
}

std::string list(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The settings as a policy file; the gateway file's path whole, which reads
// back the same below any folder.
std::string fileText(const example::PolicySettings& settings) {
  std::string text = "auth-message = " + settings.authMessage + "\n" +
                     "checkin-interval = " + std::to_string(settings.checkinIntervalSeconds) + "\n";
  if (settings.logLevel) text += "log-level = " + *settings.logLevel + "\n";
  text += settings.clipboard == example::PolicySettings::Clipboard::Allowed ? "clipboard = allowed\n"
                                                                            : "clipboard = blocked\n";
  for (const auto& [key, value] : settings.appConfig) text += "app-config." + key + " = " + value + "\n";
  for (const auto& [name, words] :
       {std::pair<const char*, const std::vector<std::string>*>{"clipboard-share", &settings.clipboardShare},
        {"open-in", &settings.openIn},
        {"capture-log", &settings.captureLog}})
    if (!words->empty()) text += std::string(name) + " = " + list(*words) + "\n";
  if (!settings.tunnelGatewayFile.empty())
    text += "tunnel-gateway-file = " + settings.tunnelGatewayFile.string() + "\n";
  return text;
}

std::size_t lineCount(std::string_view text) {
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size(); ++lines) {
    const std::size_t newline = text.find('\n', at);
    at = newline == std::string_view::npos ? text.size() : newline + 1;
  }
  return lines;
}

}  // namespace

int lwFuzzPolicyFile(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error, again;
  const auto settings = example::parsePolicyText(text, "/policies", &error);
  const auto second = example::parsePolicyText(text, "/policies", &again);
  LW_FUZZ_CHECK(settings.has_value() == second.has_value() && error == again);
  if (!settings) {
    // "line N: <reason>", N one of the text's lines.
    LW_FUZZ_CHECK(error.starts_with("line "));
    const std::size_t colon = error.find(": ");
    LW_FUZZ_CHECK(colon != std::string::npos && colon + 2 < error.size());
    const std::size_t number = std::stoul(error.substr(5, colon - 5));
    LW_FUZZ_CHECK(number >= 1 && number <= lineCount(text));
    return 0;
  }
  LW_FUZZ_CHECK(error.empty() && same(*settings, *second));
  LW_FUZZ_CHECK(settings->checkinIntervalSeconds >= 1);
  LW_FUZZ_CHECK(!settings->logLevel || example::logLevelNumber(*settings->logLevel));
  // The app configuration goes out as a property list of text: all of it.
  pf::PlistDictionary appConfig;
  for (const auto& [key, value] : settings->appConfig) appConfig.set(key, pf::Plist(value));
  LW_FUZZ_CHECK(pf::Plist(appConfig).write(pf::PlistFormat::Binary).has_value());
  const auto reread = example::parsePolicyText(fileText(*settings), "/elsewhere", &again);
  LW_FUZZ_CHECK(reread && same(*reread, *settings));
  return 0;
}
