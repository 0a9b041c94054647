#pragma once

// The binary writer behind Plist::write, and what the XML writer (libplist)
// checks first.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Export.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Plist.h"

namespace pf::plistwrite {

// VALUE as a binary property list, or nullopt with the reason in ERROR (when
// asked) for a value a property list cannot hold or that would not read back.
// Each distinct item is written once and referenced wherever it recurs (equal
// leaves and equal containers alike), so the time and the output are in
// proportion to the distinct items; the output depends only on the value. A
// value whose shared form the reader's allowance per byte would refuse is
// written with the bytes it lacks left empty; never spelled out.
std::optional<Bytes> writeBinary(const Plist& value, int maxDepth, std::string* error);

// The size of VALUE's XML as libplist prints it (at least), counted without
// building anything and each shared item once; nullopt, with the reason in
// ERROR, for a value the XML reader would not read back as it is: larger than
// plistcheck::kMaxXMLBytes, a dictionary of more than kMaxXMLDictionaryKeys
// keys, text holding a character XML cannot carry, a UID outside a keyed
// archive or, within one, a dictionary XML would read back as a UID.
// Exported for the tests, which hold it to what libplist prints.
PF_EXPORT std::optional<std::uint64_t> xmlSize(const Plist& value, std::string* error);

// Whether VALUE is a keyed archive's top dictionary ("$archiver" text,
// "$objects" array, "$top" dictionary): within one, and only there, XML
// spells a UID as the dictionary archiveUID reads.
bool isKeyedArchive(const Plist& value);
// The UID a dictionary of the one key "CF$UID" holding an integer of up to 32
// bits stands for in a keyed archive's XML.
std::optional<PlistUID> archiveUID(const PlistDictionary& entries);

}  // namespace pf::plistwrite
