#pragma once

// The one place the user-interface protections read the engine's policies.
// Without an engine (before set-up, after stop) the answer says so and the
// protections let everything through; before the engine is ready the answer
// holds no policy at all, so no getter that raises before readiness is ever
// sent; once ready, every value the protections use is read at the call.

#include <cstdint>
#include <set>
#include <string>

#include "base/LWExport.h"
#include "platform/foundation/Plist.h"

enum class LWPolicyReadState { NoEngine, NotReady, Ready };

struct LW_EXPORT LWPolicyRead {
  LWPolicyReadState state = LWPolicyReadState::NoEngine;
  std::int64_t authState = 0;
  std::int64_t openInPolicy = 0;
  std::set<std::string> openInWhitelist;
  std::int64_t pasteboardPolicy = 0;
  std::int64_t printPolicy = 0;

  bool hasEngine() const { return state != LWPolicyReadState::NoEngine; }
  bool ready() const { return state == LWPolicyReadState::Ready; }
  // Ready with auth state 1.
  bool authorized() const { return ready() && authState == 1; }
};

// The engine's state and policies now.
LW_EXPORT LWPolicyRead lwReadPolicies();

// The administrator's app configuration (reserved keys included); Null
// without an engine or app configuration. Never raises.
LW_EXPORT pf::Plist lwInternalConfig();
// The boolValue of KEY in that configuration; NO when absent.
LW_EXPORT bool lwInternalConfigBool(const std::string& key);
