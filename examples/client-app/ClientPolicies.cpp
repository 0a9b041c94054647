#include "ClientPolicies.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/foundation/Plist.h"

namespace example {
namespace {

// The wire form of the policy messages, written by hand from the schema so
// that the client app shares no code with the SDK's reader.
class Wire {
 public:
  Wire& varint(int field, std::uint64_t value) {
    key(field, 0);
    raw(value);
    return *this;
  }
  Wire& bytes(int field, const std::string& value) {
    key(field, 2);
    raw(value.size());
    out_ += value;
    return *this;
  }
  Wire& message(int field, const Wire& inner) { return bytes(field, inner.out_); }
  const std::string& str() const { return out_; }

 private:
  void key(int field, int wireType) { raw(static_cast<std::uint64_t>(field) << 3 | wireType); }
  void raw(std::uint64_t value) {
    do {
      std::uint8_t b = value & 0x7f;
      value >>= 7;
      out_ += static_cast<char>(value ? b | 0x80 : b);
    } while (value);
  }
  std::string out_;
};

// A configuration of the type (its policy in the extension field of the
// same number), pending at the host app, with a stable version id.
std::string configuration(int typeID, const Wire& policy) {
  return Wire()
      .varint(1, typeID)
      .bytes(2, "example-policy-" + std::to_string(typeID) + "-v1")
      .varint(4, 0)
      .message(typeID, policy)
      .str();
}

constexpr int kClipboard = 101, kAuth = 103, kAppConfig = 105;
constexpr std::uint64_t kAuthorized = 1, kClipboardBlocked = 1;
constexpr int kCheckinIntervalSeconds = 10;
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

  const std::string auth = configuration(
      kAuth, Wire()
                 .varint(1, kAuthorized)
                 .varint(2, kCheckinIntervalSeconds)
                 .bytes(5, kAuthMessage)
                 .varint(8, now)
                 .varint(9, now));
  const std::string clipboard = configuration(kClipboard, Wire().varint(1, kClipboardBlocked));
  const std::string app = configuration(
      kAppConfig, Wire().bytes(1, appConfigBytes ? std::string(appConfigBytes->begin(), appConfigBytes->end()) : ""));
  pf::PlistDictionary set;
  set.set("auth", pf::Plist(pf::Bytes::fromString(auth)));
  set.set("clipboard", pf::Plist(pf::Bytes::fromString(clipboard)));
  set.set("appConfig", pf::Plist(pf::Bytes::fromString(app)));
  const auto setBytes = pf::Plist(set).write(pf::PlistFormat::Binary);

  ClientPolicies policies;
  policies.configurations = setBytes ? *setBytes : pf::Bytes();
  // The values as the SDK publishes them: authorized is 1, a blocked
  // pasteboard 0, Debug is level 5; the app configuration without the SDK's keys.
  policies.fields = {"authState=1", "authMessage=" + kAuthMessage, "pasteboardPolicy=0",
                     "config=" + render(forTheApp), "logLevel=5"};
  return policies;
}

}  // namespace example
