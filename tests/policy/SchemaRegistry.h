#pragma once

// The extension registry the wire-schema tests parse with.

#include "policy/PBLWSchema.h"

namespace schematest {

// The registry of every extension of the wire schema.
inline const lwpb::ExtensionRegistry& root() { return LanternwayRoot::extensionRegistry(); }

}  // namespace schematest
