// Property lists from outside: a refusal says why; whatever is read and
// written in either format reads back the same; the direct binary reader and
// the libplist road give one answer (the same value, down to the signedness
// of integers and the bits of reals, or a refusal, for the same reason or one
// the direct reader gives).

#include <cmath>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/detail/PlistReaders.h"

namespace {

using pf::Plist;
using pf::PlistFormat;

// Whether `reread` is `original` after a write: equal, except that NaN
// stands for NaN and dates keep only what the format holds (libplist keeps
// microseconds; XML whole seconds).
bool sameAfterWrite(const Plist& reread, const Plist& original, double dateResolution) {
  if (reread.type() != original.type()) return false;
  if (original.isReal()) {
    const double a = *reread.asReal(), b = *original.asReal();
    return a == b || (std::isnan(a) && std::isnan(b));
  }
  if (original.isDate()) {
    const double a = reread.asDate()->secondsSince1970, b = original.asDate()->secondsSince1970;
    return std::fabs(a - b) < dateResolution || (std::isnan(a) && std::isnan(b));
  }
  if (const Plist::Array* items = original.asArray()) {
    const Plist::Array& again = *reread.asArray();
    if (again.size() != items->size()) return false;
    for (std::size_t i = 0; i < items->size(); ++i)
      if (!sameAfterWrite(again[i], (*items)[i], dateResolution)) return false;
    return true;
  }
  if (const Plist::Dictionary* entries = original.asDictionary()) {
    const Plist::Dictionary& again = *reread.asDictionary();
    if (again.size() != entries->size()) return false;
    for (const auto& [key, value] : *entries) {
      const Plist* other = again.find(key);
      if (other == nullptr || !sameAfterWrite(*other, value, dateResolution)) return false;
    }
    return true;
  }
  return reread == original;
}

// Whether `value` holds a date before the year 1000, which XML does not
// hold (its writer prints four-digit years only).
bool holdsDateBeforeYear1000(const Plist& value) {
  if (value.isDate()) return value.asDate()->timeIntervalSinceReferenceDate() < -31588531200.0;
  if (const Plist::Array* items = value.asArray()) {
    for (const Plist& item : *items)
      if (holdsDateBeforeYear1000(item)) return true;
  }
  if (const Plist::Dictionary* entries = value.asDictionary()) {
    for (const auto& [key, item] : *entries)
      if (holdsDateBeforeYear1000(item)) return true;
  }
  return false;
}

// Whatever reads writes: in binary always, in XML unless it holds a date
// XML cannot hold or XML would not read it back as it is (the XML checks
// refuse it, saying so). What it writes reads back in that format as the same
// value, which writes again. (Not to the same bytes: a date's double drifts
// in its last bits through libplist's microseconds.)
void checkWriteRoundTrip(const Plist& value, PlistFormat format) {
  std::string error;
  const auto written = value.write(format, &error);
  if (!written) {
    LW_FUZZ_CHECK(format == PlistFormat::XML);
    LW_FUZZ_CHECK(holdsDateBeforeYear1000(value) || error.find("XML") != std::string::npos);
    return;
  }
  PlistFormat detected{};
  const auto reread = Plist::read(*written, &error, &detected);
  LW_FUZZ_CHECK(reread.has_value());
  LW_FUZZ_CHECK(detected == format);
  LW_FUZZ_CHECK(sameAfterWrite(*reread, value, format == PlistFormat::Binary ? 2e-6 : 1.0));
  LW_FUZZ_CHECK(reread->write(format, &error).has_value());
}

}  // namespace

int lwFuzzPlist(const std::uint8_t* data, std::size_t size) {
  std::string error, libplistError;
  const auto value = Plist::read(pf::ByteView(data, size), &error);
  const auto throughLibplist = pf::plistread::readThroughLibplist(pf::ByteView(data, size), &libplistError);
  LW_FUZZ_CHECK(value.has_value() == throughLibplist.has_value());
  if (!value) {
    LW_FUZZ_CHECK(!error.empty());
    // A document the direct reader declines is refused without libplist,
    // for the direct reader's reason; libplist refuses it too, for its own.
    LW_FUZZ_CHECK(error == libplistError || pf::plistread::isDirectReason(error));
    return 0;
  }
  LW_FUZZ_CHECK(pf::plistread::identical(*value, *throughLibplist));
  (void)value->description();
  checkWriteRoundTrip(*value, PlistFormat::Binary);
  checkWriteRoundTrip(*value, PlistFormat::XML);
  return 0;
}
