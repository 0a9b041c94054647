#include "ClientPolicies.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/foundation/Plist.h"
#include "tests/support/ReferenceClientApp.h"

namespace example {
namespace {

using lwtest::ReferenceClientApp;

constexpr int kOpenIn = 100, kClipboard = 101, kAuth = 103, kTunneling = 104, kAppConfig = 105;
// The schema's Authorized, ClipboardAllowed, ClipboardBlocked1, ClipboardSecureCopy and OpenInWhitelist.
constexpr int kAuthorized = 1, kClipboardAllowed = 0, kClipboardBlocked = 1, kClipboardSecureCopy = 4,
              kOpenInAllowed = 0, kOpenInWhitelist = 3;
constexpr int kOpenInTypeField = 1, kOpenInAppsField = 2;
constexpr int kAuthMessageField = 5, kAppConfigField = 1, kSecurePasteboardKeysField = 3;

// "{key=value; ...}" in key order, for the text values of the app configuration.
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

// A policy's version names what it carries (the SHA-256 of its bytes, cut
// short): the SDK skips a policy whose version it already holds, so the same
// values keep their version across check-ins and restarts of the client
// app, and a changed policy file is a new version, which the SDK imports.
std::string versionOf(int typeID, const pf::Bytes& payload) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(payload.data(), payload.size(), digest, &length, EVP_sha256(), nullptr);
  char hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return "example-policy-" + std::to_string(typeID) + "-" + hex;
}

// Without a whitelist the settings' policy, else the whitelist form with the
// apps' keys as a binary property list (bundle identifier -> key).
pf::Bytes clipboardPolicyFor(const ClipboardWhitelist& whitelist, PolicySettings::Clipboard clipboard) {
  if (whitelist.empty())
    return ReferenceClientApp::clipboardPolicy(clipboard == PolicySettings::Clipboard::Allowed ? kClipboardAllowed
                                                                                               : kClipboardBlocked);
  pf::PlistDictionary keys;
  for (const auto& [app, key] : whitelist) keys.set(app, pf::Plist(key));
  const auto keysBytes = pf::Plist(keys).write(pf::PlistFormat::Binary);
  pf::Bytes policy = ReferenceClientApp::clipboardPolicy(kClipboardSecureCopy);
  policy.append(ReferenceClientApp::lengthDelimitedField(kSecurePasteboardKeysField,
                                                         keysBytes ? keysBytes->view() : pf::ByteView())
                    .view());
  return policy;
}

// The open-in policy in its whitelist form, documents going only to the apps
// named; without apps the open policy, documents going to any app.
pf::Bytes openInPolicyFor(const std::vector<std::string>& apps) {
  pf::Bytes policy =
      ReferenceClientApp::integerField(kOpenInTypeField, apps.empty() ? kOpenInAllowed : kOpenInWhitelist);
  for (const std::string& app : apps)
    policy.append(ReferenceClientApp::lengthDelimitedField(kOpenInAppsField, pf::ByteView(app)).view());
  return policy;
}

}  // namespace

pf::Bytes securePasteboardKey(const pf::Bytes& appKey, const std::string& bundleIdentifier) {
  const std::string text = "MintGuardedClipRingTab" + bundleIdentifier;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), appKey.data(), static_cast<int>(appKey.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &length);
  return pf::Bytes(out, length);
}

ClientPolicies makeClientPolicies(std::uint64_t now, const PolicySettings& settings,
                                  const ClipboardWhitelist& whitelist, const std::optional<pf::Bytes>& tunneling,
                                  bool wrapped) {
  pf::PlistDictionary forTheApp;
  for (const auto& [key, text] : settings.appConfig) forTheApp.set(key, pf::Plist(text));
  pf::PlistDictionary appConfig = forTheApp;
  // The SDK's own keys, which the host app never sees: the log level for
  // the next hour.
  if (settings.logLevel) {
    appConfig.set("QV_LW_LOG_LEVEL", pf::Plist(*settings.logLevel));
    appConfig.set("QV_LW_LOG_LEVEL_EXPIRATION", pf::Plist(pf::Date{static_cast<double>(now) + 3600}));
  }
  // A wrapped app keeps capturing its standard error after readiness.
  if (wrapped) appConfig.set("QV_LW_WR_ENABLE_LOG_CAPTURE", pf::Plist(true));
  const auto appConfigBytes = pf::Plist(appConfig).write(pf::PlistFormat::Binary);

  // Authorized, no out-of-touch limits, answered (and so last successful) at
  // ANSWERED. Its version names the policy file's values alone (the policy
  // as answered at 0), not the time of the check-in.
  auto authAt = [&](std::uint64_t answered) {
    pf::Bytes auth = ReferenceClientApp::authPolicy(kAuthorized, settings.checkinIntervalSeconds, 0, 0, answered);
    if (!settings.authMessage.empty())
      auth.append(
          ReferenceClientApp::lengthDelimitedField(kAuthMessageField, pf::ByteView(settings.authMessage)).view());
    return auth;
  };
  const pf::Bytes clipboard = clipboardPolicyFor(whitelist, settings.clipboard);
  const pf::Bytes appConfigPolicy = ReferenceClientApp::lengthDelimitedField(
      kAppConfigField, appConfigBytes ? appConfigBytes->view() : pf::ByteView());
  ClientPolicies policies;
  std::vector<lwtest::ReferenceClientPolicy> set{
      {kAuth, versionOf(kAuth, authAt(0)), authAt(now)},
      {kClipboard, versionOf(kClipboard, clipboard), clipboard},
      {kAppConfig, versionOf(kAppConfig, appConfigPolicy), appConfigPolicy},
  };
  // The SDK keeps a policy it is not sent again: each one the policy file
  // can set is sent at every check-in, also when the file no longer sets it,
  // so that a line taken out lifts what it set. Without a gateway the
  // tunnelling policy has no rules, which tunnels nothing.
  const pf::Bytes tunnel = tunneling.value_or(pf::Bytes());
  const pf::Bytes openIn = openInPolicyFor(settings.openIn);
  set.push_back({kTunneling, versionOf(kTunneling, tunnel), tunnel});
  set.push_back({kOpenIn, versionOf(kOpenIn, openIn), openIn});
  policies.configurations = ReferenceClientApp::configurationsEnvelope(set);
  // The values as the SDK publishes them: authorized is 1, a blocked
  // pasteboard 0, an allowed one 1 and its whitelist form 2, open-in to any
  // app 1 and its whitelist form 2; the app configuration without the SDK's
  // keys; the log level the SDK runs at.
  const char* pasteboard = !whitelist.empty()                                         ? "2"
                           : settings.clipboard == PolicySettings::Clipboard::Allowed ? "1"
                                                                                      : "0";
  policies.fields = {"authState=1", "authMessage=" + settings.authMessage,
                     std::string("pasteboardPolicy=") + pasteboard, "config=" + render(forTheApp)};
  if (!settings.openIn.empty()) {
    std::string openInNames;
    for (const std::string& app : settings.openIn) openInNames += (openInNames.empty() ? "" : ", ") + app;
    policies.fields.insert(policies.fields.end(), {"openInPolicy=2", "openInWhitelist=" + openInNames});
  } else {
    policies.fields.push_back("openInPolicy=1");
  }
  if (settings.logLevel) policies.fields.push_back("logLevel=" + std::to_string(*logLevelNumber(*settings.logLevel)));
  return policies;
}

}  // namespace example
