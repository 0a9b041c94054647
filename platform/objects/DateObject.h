/*
 * Wraps a Date value in a runtime object and declares the messages that create, read and compare
 * it. C++ code uses makeDate() and date(), while other callers send the messages, whose bodies end
 * up at the same stored value.
 */
#pragma once

#include <string>

#include "platform/base/Export.h"
#include "platform/foundation/Date.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Class;

// The runtime class "NSDate": a point in time (pf::Date).
class PF_EXPORT DateObject : public Object {
 public:
  DateObject() = default;
  explicit DateObject(Date date) : date_(date) {}
  ~DateObject() override;

  static Class* runtimeClass();

  Date date() const { return date_; }

 private:
  // Set at construction and without a setter, which is what lets copies share one object.
  Date date_;
};

// C++ shortcut.
PF_EXPORT Id makeDate(Date date);

}  // namespace pf

namespace pf::msg::NSDate {
// Now, on the platform clock.
inline constinit const ClassMessage<Id()> date{"date"};
inline constinit const ClassMessage<Id(double)> dateWithTimeIntervalSince1970{"dateWithTimeIntervalSince1970:"};
inline constinit const ClassMessage<Id(double)> dateWithTimeIntervalSinceReferenceDate{
    "dateWithTimeIntervalSinceReferenceDate:"};
inline constinit const Message<double()> timeIntervalSince1970{"timeIntervalSince1970"};
inline constinit const Message<double()> timeIntervalSinceReferenceDate{"timeIntervalSinceReferenceDate"};
// Answers false for nil or an object that is not a date.
inline constinit const Message<bool(const Id&)> isEqualToDate{"isEqualToDate:"};
}  // namespace pf::msg::NSDate
