#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/Date.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Class;
namespace detail {
struct IcuDateFormat;
}

// The runtime class "NSDateFormatter" with a fixed format: ICU's
// SimpleDateFormat patterns ("yyyy-MM-dd H:mm:ss.SSS"), the OS's engine. Its
// time zone and locale are the device's (system time zone, current locale)
// until set. Reading is strict, as the OS's formatter is by default: the whole
// text must match the format. Usable from any thread.
class PF_EXPORT DateFormatter : public Object {
 public:
  DateFormatter();
  ~DateFormatter() override;
  static Class* runtimeClass();

  std::string format();
  void setFormat(std::string pattern);
  Id timeZone();  // the device's zone when none was set
  void setTimeZone(Id zone);
  Id locale();  // the device's locale when none was set
  void setLocale(Id locale);
  std::string text(Date date);
  std::optional<Date> date(const std::string& text);

 private:
  detail::IcuDateFormat& formatter() PF_REQUIRES(mutex_);

  Mutex mutex_;
  std::string pattern_ PF_GUARDED_BY(mutex_);
  Id timeZone_ PF_GUARDED_BY(mutex_);
  Id locale_ PF_GUARDED_BY(mutex_);
  std::unique_ptr<detail::IcuDateFormat> formatter_ PF_GUARDED_BY(mutex_);  // made again after a change
};

}  // namespace pf

namespace pf::msg::NSDateFormatter {
inline constinit const Message<std::string()> dateFormat{"dateFormat"};
inline constinit const Message<void(const std::string&)> setDateFormat{"setDateFormat:"};
inline constinit const Message<Id()> timeZone{"timeZone"};
inline constinit const Message<void(const Id&)> setTimeZone{"setTimeZone:"};
inline constinit const Message<Id()> locale{"locale"};
inline constinit const Message<void(const Id&)> setLocale{"setLocale:"};
inline constinit const Message<std::string(const Date&)> stringFromDate{"stringFromDate:"};
// Nil when the text does not match the format.
inline constinit const Message<std::optional<Date>(const std::string&)> dateFromString{"dateFromString:"};
}  // namespace pf::msg::NSDateFormatter
