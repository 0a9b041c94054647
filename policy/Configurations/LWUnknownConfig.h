#pragma once

// A policy of a type this library has no class for (107, 111, 112 and any
// unknown id): kept as received so the server learns it is unsupported.
// Never equivalent, tells nobody.

#include "policy/LWConfigurationProtocol.h"

class LW_EXPORT LWUnknownConfig : public LWConfiguration {
 public:
  static pf::Class* runtimeClass();

 protected:
  const char* sourcePath() const override { return "Configurations/LWUnknownConfig"; }
  bool acceptsAnyEnvelope() const override { return true; }
};
