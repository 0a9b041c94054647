#pragma once

// The two readers behind Plist::read. A binary document that passed
// plistcheck::checkBinary is read straight from its bytes when it holds only
// the forms the direct reader knows (every form libplist reads); anything
// else, every refusal included, goes through libplist, which decides it,
// unless the document shares objects beyond what libplist's copies may cost
// (refused then with kSharedBeyondCopying). The direct reader accepts nothing
// the libplist road refuses and reads what it accepts to the same value.

#include <optional>
#include <string>

#include "platform/base/Export.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Plist.h"

namespace pf::plistread {

// DATA (a binary property list that checkBinary passed with MAXDEPTH) read
// without libplist; nullopt when it holds something this reader leaves to
// libplist (a refusal, a rare form).
std::optional<Plist> readBinaryDirect(ByteView data, int maxDepth);

// Why Plist::read refuses a document the direct reader declined that shares
// its objects beyond what libplist's copy of every reference may cost.
inline constexpr const char* kSharedBeyondCopying =
    "property list shares its objects in a form that is read only by copying them";

// Plist::read without the direct reader: every document through the checks
// and libplist. For the tests and the fuzz entry that hold both readers to
// one answer.
PF_EXPORT std::optional<Plist> readThroughLibplist(ByteView data, std::string* error = nullptr,
                                                   PlistFormat* detectedFormat = nullptr);

// Whether A and B are the same value down to what == leaves aside: the
// signedness of integers, the bits of reals and dates, dictionary order.
PF_EXPORT bool identical(const Plist& a, const Plist& b);

}  // namespace pf::plistread
