#pragma once

// The readers behind Plist::read. A binary document that passed
// plistcheck::checkBinary is read straight from its bytes by the direct
// reader, which reads every form libplist reads, to the same value; what it
// declines is refused, never handed to libplist (whose tree copies every
// reference). XML goes through libplist. readThroughLibplist reads every
// document through libplist, so that the tests and the fuzz entry hold the
// direct reader to libplist's answer.

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Export.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Plist.h"

namespace pf::plistread {

// DATA (a binary property list that checkBinary passed with MAXDEPTH) read
// without libplist; nullopt, with the reason in WHY when asked, for a
// document holding a form it does not read.
std::optional<Plist> readBinaryDirect(ByteView data, int maxDepth, std::string* why = nullptr);

// The reasons the direct reader gives; the libplist road gives the same for
// the same faults.
inline constexpr const char* kNotReadable = "not a valid binary property list";
inline constexpr const char* kTextNotUTF8 = "property list holds text that is not UTF-8";
inline constexpr const char* kKeyNotUTF8 = "property list holds a key that is not UTF-8";
inline constexpr const char* kDateOutOfRange = "property list holds a date out of the range a property list can hold";
inline bool isDirectReason(std::string_view reason) {
  return reason == kNotReadable || reason == kTextNotUTF8 || reason == kKeyNotUTF8 || reason == kDateOutOfRange;
}

// Plist::read without the direct reader: every document through the checks
// and libplist. For the tests and the fuzz entry that hold both readers to
// one answer.
PF_EXPORT std::optional<Plist> readThroughLibplist(ByteView data, std::string* error = nullptr,
                                                   PlistFormat* detectedFormat = nullptr);

// Whether A and B are the same value down to what == leaves aside: the
// signedness of integers, the bits of reals and dates, dictionary order.
PF_EXPORT bool identical(const Plist& a, const Plist& b);

}  // namespace pf::plistread
