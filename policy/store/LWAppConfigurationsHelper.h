#pragma once

// The class registry of the configuration family: which classes are
// mandatory (the store always holds one of each) or optional, the class of
// a type id, and the making of configuration objects from messages.

#include <cstdint>
#include <vector>

#include "base/LWExport.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"
#include "policy/LWConfigurationProtocol.h"

// The fixed text of a configuration type this library has no class for.
inline constexpr const char* kLWUnsupportedConfigurationMessage =
    "This configuration type is unsupported by this version of the Lanternway library.";

class LW_EXPORT LWAppConfigurationsHelper {
 public:
  LWAppConfigurationsHelper() = delete;

  static const std::vector<pf::Class*>& mandatoryConfigurationClasses();
  static const std::vector<pf::Class*>& optionalConfigurationClases();
  static std::vector<pf::Class*> allConfigurationClasses();
  // Null for 107, 111, 112 and unknown ids.
  static pf::Class* configurationClassForTypeID(std::int32_t typeID);
  // A new configuration object for M: an LWUnknownConfig in state 2 for a
  // type without class; the class's default payload where M carries none
  // or is reset to default (the auth type keeps its own payload).
  static pf::Id createConfigurationFromPB(const PBLWConfiguration& m);
  static pf::Id createDefaultConfigurationOfClass(pf::Class* configurationClass);
  // The host's acknowledgement (0 unsupported, 1 applied, else error) as
  // the state that follows CURRENT.
  static std::int32_t stateForAcknowledgement(std::int64_t acknowledgement, std::int32_t current);
};
