#pragma once

// What the administrator has set (a policy file, PolicyFile.h) as the client
// app hands it over at each check-in: the configuration set (a property list
// of serialized policy messages, by the reference client's encoders) and the values
// the host app should then see, as "name=value" fields.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PolicyFile.h"
#include "platform/foundation/Bytes.h"

namespace example {

struct ClientPolicies {
  pf::Bytes configurations;         // the "cfg" plaintext
  std::vector<std::string> fields;  // what the host app's delegate and getters should report
};

// The other managed apps whose SDK may open the app's copies, each with its
// secure pasteboard key (bundle identifier -> key).
using ClipboardWhitelist = std::map<std::string, pf::Bytes>;

// The key the SDK of the app BUNDLE_IDENTIFIER opens the secure copy item
// with: HMAC-SHA256, keyed with the app key the client app handed that app,
// over "MintGuardedClipRingTab" and the bundle identifier (OpenSSL directly).
pf::Bytes securePasteboardKey(const pf::Bytes& appKey, const std::string& bundleIdentifier);

// The policies of SETTINGS for a check-in answered at `now` (seconds since
// 1970), which the auth policy carries as the last check-in and the last
// success: always authorized, with the app configuration (and the log level
// when the settings name one), and the open-in policy: the whitelist form
// naming the settings' apps, or documents to any app when they name none. The
// clipboard is the settings' clipboard policy (allowed or blocked) with an
// empty whitelist, else in the whitelist form (secure copy) naming the apps
// and their keys. TUNNELING, when given, is
// the tunnelling policy's bytes; without it the tunnelling policy has no
// rules. Every policy a settings line can set is sent whether or not the
// line is there, since the SDK keeps a policy it is not sent again. WRAPPED (an app that gets the SDK from
// cloistra) also turns on the wrapper's capture of the app's standard error
// for the whole run, not only until the app is ready, and the SDK's logging
// to a file (which keeps the log folder the capture file lives in).
// Each policy's version names what it carries (the auth policy's, the
// settings' values without `now`): the SDK skips a version it holds, so the
// same settings are imported once and a changed one at the next check-in. A
// log level carries its expiry, so its app configuration is a new version at
// each check-in, which renews the level.
ClientPolicies makeClientPolicies(std::uint64_t now, const PolicySettings& settings,
                                  const ClipboardWhitelist& whitelist = {},
                                  const std::optional<pf::Bytes>& tunneling = std::nullopt, bool wrapped = false);

}  // namespace example
