#pragma once

// The schema root: the twenty extension descriptors of the policy and report
// messages, made once per process, and the registry through which every
// reader of configuration and report bytes parses them.

#include <vector>

#include "base/LWExport.h"
#include "policy/PBLWExtension.h"

class LW_EXPORT LanternwayRoot {
 public:
  // The process's registry of the twenty descriptors; the first call runs the
  // one-time set-up.
  static const lwpb::ExtensionRegistry& extensionRegistry();
  // Adds the twenty descriptors, in their order, to `registry`.
  static void registerAllExtensions(lwpb::ExtensionRegistry& registry);
  // The descriptors in registration order: 100 to 114 on PBLWConfiguration,
  // then 100 to 104 on PBLWReport.
  static const std::vector<const lwpb::ExtensionDescriptor*>& allExtensions();
};
