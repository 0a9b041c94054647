/*
 * Builds, merges and packs activity records, and turns device ticks into seconds. Packed data is
 * first parsed into a dictionary, which then either becomes a fresh record or is merged into an
 * existing one. Both routes read their numbers through one helper, so a missing or mistyped number
 * takes a default and the rest of the record is still used. Packing goes the other way, from
 * record to dictionary to bytes, under the same keys, so fromData can read the result.
 */
#include "engine/activity/LWActivityLoggerRecord.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/LWLog.h"
#include "platform/foundation/Format.h"
#include "platform/dispatch/Clock.h"

namespace {

// Answers OTHERWISE when the key is missing or holds no integer. The unsigned reading is tried
// first and the signed one only when it is refused: -1 comes out as 18446744073709551615.
std::uint64_t unsignedValue(const pf::PlistDictionary& dictionary, const char* key, std::uint64_t otherwise) {
  const pf::Plist* value = dictionary.find(key);
  if (!value || !value->isInteger()) return otherwise;
  if (auto u = value->asUInt64()) return *u;
  return static_cast<std::uint64_t>(*value->asInt64());  // negative numbers wrap as the OS's unsignedLongLongValue
}

std::string dateText(const std::optional<pf::Date>& date) {
  return date ? pf::Plist(*date).description() : std::string("(null)");
}

}  // namespace

std::uint64_t LWTimeUtils::wallClockSeconds() {
  const double now = pf::Clock::now();
  // Casting a double of -1 or less to an unsigned type is undefined in C++, so a clock at or
  // before 1970 answers 0. The cast drops the fraction: 12.9 gives 12.
  return now <= 0 ? 0 : static_cast<std::uint64_t>(now);
}

std::uint64_t LWTimeUtils::secondsFromAbsoluteInterval(std::uint64_t interval) {
  static std::once_flag once;
  // Both start at 0, so a timebase that is never filled in leaves denom at 0 and the conversion
  // answers 0.
  static std::uint32_t numer = 0, denom = 0;
  std::call_once(once, [] { pf::Clock::absoluteTimebase(&numer, &denom); });
  return secondsFromAbsoluteInterval(interval, numer, denom);
}

std::uint64_t LWTimeUtils::secondsFromAbsoluteInterval(std::uint64_t interval, std::uint64_t numer,
                                                       std::uint64_t denom) {
  if (denom == 0) return 0;
  // Past 10^15 ticks the product could overflow: divide first.
  if (interval >= 1000000000000001ULL) return numer * (interval / 1000000000ULL) / denom;
  // Multiplying first keeps short intervals: at a timebase of 125/3, 24000000 ticks make
  // 3000000000 / 3 = 1000000000 nanoseconds, so 1 second. Dividing the ticks by 10^9 first would
  // give 0.
  return (numer * interval / denom) / 1000000000ULL;
}

std::optional<pf::PlistDictionary> LWAppActivity::activityDictionaryFromData(pf::ByteView data) {
  std::string error;
  auto plist = pf::Plist::read(data, &error);
  if (!plist) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Failed to parse activity data. Error: %@", error);
    return std::nullopt;
  }
  // A property list with another root, such as an array, is refused without a log line.
  if (!plist->isDictionary()) return std::nullopt;
  return *plist->asDictionary();
}

std::optional<LWAppActivity> LWAppActivity::fromData(pf::ByteView data) {
  auto dictionary = activityDictionaryFromData(data);
  if (!dictionary) return std::nullopt;
  return fromDictionary(*dictionary);
}

LWAppActivity LWAppActivity::fromDictionary(const pf::PlistDictionary& dictionary) {
  LWAppActivity record;
  if (const pf::Plist* date = dictionary.find(kLWAppActivityDateKey)) record.date = date->asDate();
  record.absoluteTime = unsignedValue(dictionary, kLWAppActivityAbsoluteTimeKey, 0);
  if (const pf::Plist* out = dictionary.find(kLWAppActivityUserLoggedOutKey); out && out->isBool()) {
    record.userLoggedOut = *out->asBool();
  }
  // A dictionary without this key counts as recorded now.
  record.lastRecordedAbsoluteTime =
      unsignedValue(dictionary, kLWAppActivityUserLastRecordedAbsoluteTimeKey, LWTimeUtils::wallClockSeconds());
  return record;
}

LWAppActivity LWAppActivity::withUpdatedTime() const {
  // Starts from an empty record, so a field added to the class is reset here unless it is copied
  // like the flag.
  LWAppActivity record;
  record.userLoggedOut = userLoggedOut;
  record.date = pf::Clock::date();
  record.absoluteTime = pf::Clock::absoluteTicks();
  record.lastRecordedAbsoluteTime = LWTimeUtils::wallClockSeconds();
  return record;
}

LWAppActivity LWAppActivity::updatedWithData(pf::ByteView data) const {
  auto dictionary = activityDictionaryFromData(data);
  return dictionary ? updatedWithDictionary(*dictionary) : *this;
}

// Only the date and the ticks keep the later value: 500 here against 300 incoming stays 500, and
// missing ticks read as 0 and lower nothing. The flag and the recorded time follow the dictionary
// even when its date is older.
LWAppActivity LWAppActivity::updatedWithDictionary(const pf::PlistDictionary& dictionary) const {
  LWAppActivity merged = *this;
  if (const pf::Plist* out = dictionary.find(kLWAppActivityUserLoggedOutKey); out && out->isBool()) {
    merged.userLoggedOut = *out->asBool();
  }
  if (const pf::Plist* incoming = dictionary.find(kLWAppActivityDateKey); incoming && incoming->asDate()) {
    merged.date = date ? std::max(*date, *incoming->asDate()) : *incoming->asDate();
  }
  merged.absoluteTime = std::max(absoluteTime, unsignedValue(dictionary, kLWAppActivityAbsoluteTimeKey, 0));
  merged.lastRecordedAbsoluteTime =
      unsignedValue(dictionary, kLWAppActivityUserLastRecordedAbsoluteTimeKey, LWTimeUtils::wallClockSeconds());
  return merged;
}

pf::PlistDictionary LWAppActivity::packedDictionary() const {
  pf::PlistDictionary dictionary;
  // Leaving the key out lets fromDictionary give back a record without a date.
  if (date) dictionary.set(kLWAppActivityDateKey, pf::Plist(*date));
  dictionary.set(kLWAppActivityAbsoluteTimeKey, pf::Plist(absoluteTime));
  dictionary.set(kLWAppActivityUserLoggedOutKey, pf::Plist(userLoggedOut));
  dictionary.set(kLWAppActivityUserLastRecordedAbsoluteTimeKey, pf::Plist(lastRecordedAbsoluteTime));
  return dictionary;
}

std::optional<pf::Bytes> LWAppActivity::clientPackedActivityData() const {
  const pf::Plist dictionary(packedDictionary());
  LWLog::lwLogAtLevel(LWLogLevelDebug, "New activity dict: %@", dictionary.description());
  std::string error;
  auto data = dictionary.write(pf::PlistFormat::Binary, &error);
  if (!data) LWLog::lwLogAtLevel(LWLogLevelError, "Unable to generate activity data. %@", error);
  return data;
}

std::string LWAppActivity::description() const {
  return pf::format("<AppActivity> date: %@, absoluteTime: %llu, userLoggedOut: %@, lastRecordedAbsoluteTime: %llu",
                    dateText(date), absoluteTime, userLoggedOut ? "YES" : "NO", lastRecordedAbsoluteTime);
}
