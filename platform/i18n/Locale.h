#pragma once

#include <memory>
#include <string>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Class;

// The runtime class "NSLocale": a locale identifier ("en_US", "de_DE").
// The current locale is the region format set on the running app's device
// (Device::localeIdentifier; "en_US" without an app); the system locale is
// the neutral one, identifier "".
class PF_EXPORT Locale : public Object {
 public:
  Locale() = default;
  explicit Locale(std::string identifier) : identifier_(std::move(identifier)) {}
  static Class* runtimeClass();
  const std::string& identifier() const { return identifier_; }
  // The locale ICU uses for the identifier ("en_US_POSIX" works as on the OS).
  std::string icuName() const { return identifier_.empty() ? "en_US_POSIX" : identifier_; }
  static std::shared_ptr<Locale> current();

 private:
  std::string identifier_;
};

}  // namespace pf

namespace pf::msg::NSLocale {
inline constinit const ClassMessage<Id()> currentLocale{"currentLocale"};
inline constinit const ClassMessage<Id()> autoupdatingCurrentLocale{"autoupdatingCurrentLocale"};
inline constinit const ClassMessage<Id()> systemLocale{"systemLocale"};
inline constinit const ClassMessage<Id(const std::string&)> localeWithLocaleIdentifier{"localeWithLocaleIdentifier:"};
inline constinit const Message<std::string()> localeIdentifier{"localeIdentifier"};
}  // namespace pf::msg::NSLocale
