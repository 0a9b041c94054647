#pragma once

// The query of the client app's check-in answer ("/appConfigurationsUpdated"),
// read item by item. The bytes come from another app: nothing is opened here.

#include <memory>
#include <optional>
#include <string_view>

#include "base/LWExport.h"
#include "engine/bus/LWSDKSettingsMap.h"
#include "platform/foundation/Bytes.h"

// What the answer's query carried, each item decoded (Base64 for the keys and
// sealed data; "settings" as the settings string).
struct LW_EXPORT LWBusAnswerQuery {
  std::optional<pf::Bytes> clientPubKey, ak, sk, fk, cfg, lat;
  std::shared_ptr<LWSDKSettingsMap> settings;
  // "appVerification=yes" came before the end of the reading (a refusal too).
  bool appVerification = false;
  // A part without "=", a repeated item or a sealed key of another length than
  // 80 bytes: the reading stopped there (the reason is in the log).
  bool refused = false;
};

// Reads the items of QUERY (without "?") in order, stopping at the first
// refusal.
LW_EXPORT LWBusAnswerQuery LWReadBusAnswerQuery(std::string_view query);
