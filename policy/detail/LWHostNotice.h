#pragma once

// How a configuration tells the host app about itself: the facade, its
// delegate, the engine's state calls, and the callback steps shared by the
// classes that acknowledge themselves before calling the delegate.

#include <cstdint>
#include <functional>
#include <string>

#include "base/LWEngineMessages.h"
#include "base/LanternwayDelegate.h"
#include "platform/foundation/Format.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace lwconfig {

pf::Id facade();
pf::Id delegate();
pf::Id engine();
std::string mainBundleIdentifier();
// "unauthorized", "authorized", "whitelist" for 0, 1, 2.
const char* policyLogName(std::int64_t value);

// The acknowledgement text of FORMAT ("... %@ (%i) for %@" style with the
// type id and the main bundle identifier).
std::string acknowledgementText(pf::FormatString format, std::int32_t typeID);

struct CallbackNotice {
  const char* notifying;       // Verbose, the app is told
  pf::FormatString valueLine;  // Debug, with the value's log name
  const char* unsupported;     // Verbose, the delegate lacks the callback
  pf::FormatString acknowledgement;
  const pf::Message<lw::msg::Lanternway_impl::Acknowledgement>* acknowledge;
  const pf::Message<void(const pf::Id&, std::int64_t)>* callback;
};

// The pasteboard and print steps: acknowledge with 1 and call the delegate
// on the main queue when it responds; else the type becomes unsupported.
// VALUE is read again inside the main-queue block.
void notifyWithCallback(const CallbackNotice& notice, std::int32_t typeID, const pf::Id& configuration,
                        std::function<std::int64_t(const pf::Id&)> value,
                        std::function<const char*(std::int64_t)> logName = &policyLogName);

// The engine's internal acknowledgement for the configuration's class.
void acknowledgeInternally(const pf::Id& configuration);

}  // namespace lwconfig
