/*
 * Takes a snapshot by looking the engine up once per call and asking for readiness before any
 * policy; the app configuration is read separately, without that readiness test.
 */
#include "dlp/policy/LWPolicyReads.h"

#include "base/LWEngineMessages.h"
#include "base/LWInfoPlistHelper.h"
#include "engine/interfaces/LanternwayImplMessages.h"

namespace engine = lw::msg::Lanternway_impl;

LWPolicyRead lwReadPolicies() {
  LWPolicyRead read;
  pf::Id found = lw::engineInstance();
  if (!found) return read;
  // Readiness is never taken back, so the getters below cannot raise.
  if (!engine::isReady(found)) {
    read.state = LWPolicyReadState::NotReady;
    return read;
  }
  read.state = LWPolicyReadState::Ready;
  read.authState = engine::authState(found);
  read.openInPolicy = engine::openInPolicy(found);
  read.openInWhitelist = engine::openInWhitelist(found);
  read.pasteboardPolicy = engine::pasteboardPolicy(found);
  read.printPolicy = engine::printPolicy(found);
  return read;
}

pf::Plist lwInternalConfig() {
  pf::Id found = lw::engineInstance();
  return found ? engine::internalConfig(found) : pf::Plist();
}

bool lwInternalConfigBool(const std::string& key) {
  const pf::Plist config = lwInternalConfig();
  const pf::Plist* value = config.find(key);
  // Without an engine the search runs on an empty Plist, so that case and an absent key both come
  // out as false.
  return value && LWPlistBoolValue(*value);
}
