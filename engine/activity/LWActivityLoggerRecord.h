#pragma once

// The user's last activity as every managed app on the device shares it
// (LWAppActivity), its packed form (a binary property list), and the
// conversion of the device's absolute ticks into seconds.
//
// Records are values: every update answers a new record.

#include <cstdint>
#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Plist.h"

inline constexpr const char* kLWAppActivityDateKey = "lastActivityClockTime";
inline constexpr const char* kLWAppActivityAbsoluteTimeKey = "lastActivityAbsoluteTime";
inline constexpr const char* kLWAppActivityUserLoggedOutKey = "userLoggedOut";
inline constexpr const char* kLWAppActivityUserLastRecordedAbsoluteTimeKey = "lastRecordedAbsoluteTime";

class LW_EXPORT LWAppActivity {
 public:
  // The empty record: no activity.
  LWAppActivity() = default;

  // Nullopt when DATA is not a property list whose root is a dictionary
  // (an Error line for data that does not parse).
  static std::optional<LWAppActivity> fromData(pf::ByteView data);
  static LWAppActivity fromDictionary(const pf::PlistDictionary& dictionary);
  // The dictionary inside packed DATA, when there is one.
  static std::optional<pf::PlistDictionary> activityDictionaryFromData(pf::ByteView data);

  // Activity now: the clock date, the device's ticks, the flag kept.
  LWAppActivity withUpdatedTime() const;
  // Merges another record: the later date, the larger ticks, its flag when
  // it has one. Data that does not parse answers this record.
  LWAppActivity updatedWithData(pf::ByteView data) const;
  LWAppActivity updatedWithDictionary(const pf::PlistDictionary& dictionary) const;

  // The four-key dictionary (no date key without a date).
  pf::PlistDictionary packedDictionary() const;
  // The dictionary as a binary property list; logged at Debug.
  std::optional<pf::Bytes> clientPackedActivityData() const;
  std::string description() const;

  bool userLoggedOut = false;
  std::uint64_t absoluteTime = 0;
  std::optional<pf::Date> date;
  std::uint64_t lastRecordedAbsoluteTime = 0;  // wall-clock seconds
};

class LW_EXPORT LWTimeUtils {
 public:
  LWTimeUtils() = delete;
  // Whole seconds of INTERVAL device ticks, in integer arithmetic.
  static std::uint64_t secondsFromAbsoluteInterval(std::uint64_t interval);
  // The same under a given timebase (the system's is read once).
  static std::uint64_t secondsFromAbsoluteInterval(std::uint64_t interval, std::uint64_t numer, std::uint64_t denom);
  // Whole wall-clock seconds since 1970 on the platform clock.
  static std::uint64_t wallClockSeconds();
};
