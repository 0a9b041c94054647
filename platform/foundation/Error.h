#pragma once

// The OS's error value: a domain, a code and a user-info dictionary, with an
// optional underlying error.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/Export.h"
#include "platform/foundation/Plist.h"

namespace pf {

// Well-known domains and user-info keys.
inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* NSPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* NSOSStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr const char* NSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* NSLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr const char* NSFilePathErrorKey = "NSFilePath";
inline constexpr const char* NSURLErrorFailingURLStringErrorKey = "NSErrorFailingURLStringKey";

class PF_EXPORT Error {
 public:
  Error(std::string domain, std::int64_t code, PlistDictionary userInfo = {})
      : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

  // An error whose user info holds only a localized description.
  static Error withDescription(std::string domain, std::int64_t code, std::string description);

  const std::string& domain() const noexcept { return domain_; }
  std::int64_t code() const noexcept { return code_; }
  const PlistDictionary& userInfo() const noexcept { return userInfo_; }
  PlistDictionary& userInfo() noexcept { return userInfo_; }

  const Error* underlyingError() const noexcept { return underlying_.get(); }
  void setUnderlyingError(Error e) { underlying_ = std::make_shared<const Error>(std::move(e)); }

  // The user info's "NSLocalizedDescription" when it is a string, otherwise
  // the OS's generic text: "The operation couldn’t be completed. (<domain>
  // error <code>.)".
  std::string localizedDescription() const;

  // "Error Domain=<domain> Code=<code> \"<description>\" UserInfo={...}"
  std::string description() const;

  friend PF_EXPORT bool operator==(const Error& a, const Error& b);

 private:
  std::string domain_;
  std::int64_t code_;
  PlistDictionary userInfo_;
  std::shared_ptr<const Error> underlying_;
};

}  // namespace pf
