#pragma once

// The OS's named exception: a name, a reason and optional user info.
// what() answers the reason.

#include <exception>
#include <optional>
#include <string>

#include "platform/base/Export.h"
#include "platform/foundation/Plist.h"

namespace pf {

// The OS's standard exception names.
inline constexpr const char* NSInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* NSInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* NSRangeException = "NSRangeException";
inline constexpr const char* NSMallocException = "NSMallocException";
inline constexpr const char* NSGenericException = "NSGenericException";

class PF_EXPORT Exception : public std::exception {
 public:
  Exception(std::string name, std::string reason, std::optional<PlistDictionary> userInfo = std::nullopt)
      : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {}

  const std::string& name() const noexcept { return name_; }
  const std::string& reason() const noexcept { return reason_; }
  // Absent when the exception was raised without user info.
  const std::optional<PlistDictionary>& userInfo() const noexcept { return userInfo_; }
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  std::string name_;
  std::string reason_;
  std::optional<PlistDictionary> userInfo_;
};

}  // namespace pf
