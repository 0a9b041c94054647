/*
 * Reads the administrator's policy text into a PolicySettings, one "name = value" line at a time.
 * readPolicyFile loads the file and passes its folder along; parsePolicyText splits and trims the
 * lines and gives each setting to apply, which checks the value and stores it. apply answers a
 * reason instead of a setting when a line is wrong, and the first such reason ends the parse with
 * no settings at all.
 */
#include "PolicyFile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "BoundedFile.h"
#include "platform/foundation/StringValue.h"

namespace example {
namespace {

// The names a log-level line takes, in the SDK's order (Error 0 ... Debug 5).
constexpr std::array<std::string_view, 6> kLogLevels{"Error", "Warning", "Status", "Info", "Verbose", "Debug"};
// The SDK never logs below Status: a name under it gives Status.
constexpr int kStatus = 2;

// The '\r' is in the set so that lines ending in CRLF read like the others.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  while (!(text = trimmed(text)).empty()) {
    // The last word has no blank after it: find_first_of then gives npos, which min turns into the
    // rest of the text.
    const auto end = std::min(text.find_first_of(" \t"), text.size());
    out.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return out;
}

// One line's setting; the reason when it is not one.
std::optional<std::string> apply(PolicySettings& settings, std::string_view name, std::string_view value,
                                 const std::filesystem::path& folder) {
  // Lists grow: a second line of the same name adds its words to the first one's, while a repeated
  // single-valued setting replaces the earlier value.
  auto append = [&](std::vector<std::string>& list) {
    for (std::string& word : words(value)) list.push_back(std::move(word));
  };
  if (name == "auth-message") {
    settings.authMessage = value;
  } else if (name == "checkin-interval") {
    int seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // On overflow from_chars still moves END past all the digits, so 2147483648 gets this reason,
    // while "99999999999s" and a negative overflow fall through to the next one. The error also
    // means that digits were read, so front() has a character to look at.
    if (error == std::errc::result_out_of_range && end == value.data() + value.size() && value.front() != '-')
      return "checkin-interval is more than " + std::to_string(std::numeric_limits<int>::max()) + " seconds";
    // Refuses 0, an empty value and leftovers such as the "m" of "15m".
    if (error != std::errc() || end != value.data() + value.size() || seconds < 1)
      return "checkin-interval is not a whole number of seconds above 0";
    settings.checkinIntervalSeconds = seconds;
  } else if (name == "log-level") {
    if (!logLevelNumber(value)) return "log-level is none of Error, Warning, Status, Info, Verbose, Debug";
    settings.logLevel = std::string(value);
  } else if (name.starts_with("app-config.") && name.size() > 11) {
    // The app configuration is a property list of text, which holds
    // neither a NUL nor bytes that are not UTF-8.
    const std::string_view key = name.substr(11);
    // "app-config." is 11 characters long; that name with no key after it fails the size test
    // above and ends as an unknown name.
    if (key.find('\0') != std::string_view::npos) return "the app-config key holds a NUL";
    if (!pf::isValidUTF8(key)) return "the app-config key is not UTF-8";
    if (value.find('\0') != std::string_view::npos)
      return "the value of app-config." + std::string(key) + " holds a NUL";
    if (!pf::isValidUTF8(value)) return "the value of app-config." + std::string(key) + " is not UTF-8";
    settings.appConfig.emplace_back(key, value);
  } else if (name == "clipboard") {
    if (value == "allowed") settings.clipboard = PolicySettings::Clipboard::Allowed;
    else if (value == "blocked") settings.clipboard = PolicySettings::Clipboard::Blocked;
    else return "clipboard is neither allowed nor blocked";
  } else if (name == "clipboard-share") {
    append(settings.clipboardShare);
  } else if (name == "open-in") {
    append(settings.openIn);
  } else if (name == "capture-log") {
    append(settings.captureLog);
  } else if (name == "tunnel-gateway-file") {
    // Without this check an empty value would join to the folder itself.
    if (value.empty()) return "tunnel-gateway-file names no file";
    // A relative name counts from the policy file's folder; an absolute one replaces the folder in
    // the join.
    settings.tunnelGatewayFile = folder / std::filesystem::path(value);
  } else {
    return "unknown name \"" + std::string(name) + "\"";
  }
  return std::nullopt;
}

}  // namespace

// The match is exact, case included. "Error" is at 0 and gives 2, "Debug" gives 5.
// makeClientPolicies uses the result without a check, which holds for a level that apply has
// accepted.
std::optional<int> logLevelNumber(std::string_view name) {
  const auto it = std::find(kLogLevels.begin(), kLogLevels.end(), name);
  if (it == kLogLevels.end()) return std::nullopt;
  return std::max(kStatus, static_cast<int>(it - kLogLevels.begin()));
}

std::optional<PolicySettings> parsePolicyText(std::string_view text, const std::filesystem::path& folder,
                                              std::string* error) {
  PolicySettings settings;
  // Blank and comment lines count too, since continue still runs the increment, so the number in
  // ERROR is the one an editor shows.
  for (int number = 1; !text.empty(); ++number) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, newline));
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    // A '#' starts a comment only at the front of a line; further on it belongs to the name or
    // value.
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    std::optional<std::string> why =
        equals == std::string_view::npos
            ? std::optional<std::string>("not a \"name = value\" line")
            : apply(settings, trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)), folder);
    if (why) {
      if (error) *error = "line " + std::to_string(number) + ": " + *why;
      return std::nullopt;
    }
  }
  return settings;
}

std::optional<PolicySettings> readPolicyFile(const std::filesystem::path& path, std::string* error) {
  // An absent file is an error here like any other, as MISSING is not asked for.
  const std::optional<std::string> text = readBoundedFile(path, error);
  if (!text) return std::nullopt;
  return parsePolicyText(*text, path.parent_path(), error);
}

}  // namespace example
