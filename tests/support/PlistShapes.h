#pragma once

// Values in the shapes apps hand the platform's writers (the property-list
// writer, the keyed archiver, the user defaults, secure files), each of which
// must read back equal: long strings and data repeated many times (the
// binary writer stores equal values once), one record in many places, deep
// nesting, many small strings, large data, long keys shared by many
// dictionaries.

#include <vector>

#include "platform/foundation/Plist.h"

namespace lwtest {

struct PlistShape {
  const char* name;
  pf::Plist value;
};

// The shapes, the deep one nested LEVELS arrays deep.
std::vector<PlistShape> writerShapes(int levels);

}  // namespace lwtest
