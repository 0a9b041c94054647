#pragma once

// What host look-ups answer on a device, scripted by tests: a name resolves
// to the listed addresses (numeric IPv4 or IPv6 text), or fails with a
// stream error. Kept below the device root (network/hosts, one line per
// name, rewritten atomically under a lock) so that every app process on the
// device, in any OS process, sees the same answers.

#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/device/Device.h"
#include "platform/foundation/Status.h"
#include "platform/network/Host.h"

namespace pf {

struct PF_EXPORT ScriptedHostOutcome {
  std::vector<std::string> addresses;  // used when error.domain is 0
  CFStreamError error;
};

// Names compare without case. Refuses a name holding white space or
// nothing, and addresses that are not numeric.
PF_EXPORT Status scriptHostLookup(Device& device, const std::string& name, const ScriptedHostOutcome& outcome);
PF_EXPORT Status clearHostLookupScript(Device& device);
// The script for a name on the running app process's device, if any.
PF_EXPORT std::optional<ScriptedHostOutcome> scriptedHostLookup(const std::string& name);

}  // namespace pf
