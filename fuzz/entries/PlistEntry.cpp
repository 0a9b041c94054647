// Property lists from outside: a refusal says why; whatever is read writes
// back in either format and reads again the same.

#include <cmath>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"
#include "platform/foundation/Plist.h"

namespace {

using pf::Plist;
using pf::PlistFormat;

// NaN never equals itself, so a value holding one is compared by its bytes only.
bool holdsNaN(const Plist& p) {
  if (p.isReal()) return std::isnan(*p.asReal());
  if (p.isDate()) return std::isnan(p.asDate()->secondsSince1970);
  if (const Plist::Array* array = p.asArray()) {
    for (const Plist& item : *array)
      if (holdsNaN(item)) return true;
  }
  if (const Plist::Dictionary* dictionary = p.asDictionary()) {
    for (const auto& entry : *dictionary)
      if (holdsNaN(entry.second)) return true;
  }
  return false;
}

// Writing may refuse (with a reason), but what it writes must read back in
// that format and write again to the same bytes. Binary keeps every value;
// XML keeps dates to the second only, so only its bytes must be stable.
void checkWriteRoundTrip(const Plist& value, PlistFormat format) {
  std::string error;
  const auto written = value.write(format, &error);
  if (!written) {
    LW_FUZZ_CHECK(!error.empty());
    return;
  }
  PlistFormat detected{};
  const auto reread = Plist::read(*written, &error, &detected);
  LW_FUZZ_CHECK(reread.has_value());
  LW_FUZZ_CHECK(detected == format);
  if (format == PlistFormat::Binary && !holdsNaN(value)) LW_FUZZ_CHECK(*reread == value);
  const auto rewritten = reread->write(format, &error);
  LW_FUZZ_CHECK(rewritten.has_value());
  LW_FUZZ_CHECK(*rewritten == *written);
}

}  // namespace

int lwFuzzPlist(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const auto value = Plist::read(pf::ByteView(data, size), &error);
  if (!value) {
    LW_FUZZ_CHECK(!error.empty());
    return 0;
  }
  (void)value->description();
  checkWriteRoundTrip(*value, PlistFormat::Binary);
  checkWriteRoundTrip(*value, PlistFormat::XML);
  return 0;
}
