#pragma once

#include <memory>
#include <string>

#include "platform/base/Export.h"
#include "platform/foundation/Date.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/TypeEncoding.h"

namespace pf {

class Class;
namespace detail {
struct IcuZone;
}

// The runtime class "NSTimeZone", over ICU's time-zone data. The system
// (local, default) time zone is the one set on the running app's device
// (Device::timeZoneName; "GMT" without an app), read at each request so a
// change on the device is seen at once. Offsets and abbreviations are those
// in force at the platform clock's now unless a date is given.
class PF_EXPORT TimeZone : public Object {
 public:
  TimeZone();
  ~TimeZone() override;
  static Class* runtimeClass();

  // Takes the zone of that name (IANA names, "GMT", "UTC", "GMT+0530");
  // false for a name ICU does not know.
  bool setName(const std::string& name);
  const std::string& name() const { return name_; }
  Integer secondsFromGMT(Date date) const;
  bool isDaylightSavingTime(Date date) const;
  // The short name in US English: "PST", "PDT", "GMT", or "GMT+5:30" where
  // the zone has no common one.
  std::string abbreviation(Date date) const;
  const detail::IcuZone& zone() const { return *zone_; }

  // The device's zone as an object (what +systemTimeZone answers).
  static std::shared_ptr<TimeZone> system();

 private:
  std::string name_;
  std::unique_ptr<detail::IcuZone> zone_;
};

}  // namespace pf

namespace pf::msg::NSTimeZone {
inline constinit const ClassMessage<Id()> systemTimeZone{"systemTimeZone"};
inline constinit const ClassMessage<Id()> localTimeZone{"localTimeZone"};
inline constinit const ClassMessage<Id()> defaultTimeZone{"defaultTimeZone"};
// Nil for an unknown name.
inline constinit const ClassMessage<Id(const std::string&)> timeZoneWithName{"timeZoneWithName:"};
inline constinit const ClassMessage<Id(Integer)> timeZoneForSecondsFromGMT{"timeZoneForSecondsFromGMT:"};
inline constinit const Message<std::string()> name{"name"};
inline constinit const Message<std::string()> abbreviation{"abbreviation"};
inline constinit const Message<std::string(const Date&)> abbreviationForDate{"abbreviationForDate:"};
inline constinit const Message<Integer()> secondsFromGMT{"secondsFromGMT"};
inline constinit const Message<Integer(const Date&)> secondsFromGMTForDate{"secondsFromGMTForDate:"};
inline constinit const Message<bool()> isDaylightSavingTime{"isDaylightSavingTime"};
}  // namespace pf::msg::NSTimeZone
