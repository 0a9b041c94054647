#pragma once

// The binary writer behind Plist::write (XML goes through libplist).

#include <optional>
#include <string>

#include "platform/foundation/Bytes.h"
#include "platform/foundation/Plist.h"

namespace pf::plistwrite {

// VALUE as a binary property list, or nullopt with the reason in ERROR (when
// asked) for a value a property list cannot hold or that would not read back.
// Each distinct item is written once and referenced wherever it recurs (equal
// leaves and equal containers alike), so the time and the output are in
// proportion to the distinct items; the output depends only on the value. A
// value whose shared form the reader would refuse for its expansion is
// written with every reference spelled out instead, when that reads.
std::optional<Bytes> writeBinary(const Plist& value, int maxDepth, std::string* error);

}  // namespace pf::plistwrite
