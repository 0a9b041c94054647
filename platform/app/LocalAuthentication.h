#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/Export.h"
#include "platform/foundation/Error.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

inline constexpr std::int64_t LAPolicyDeviceOwnerAuthenticationWithBiometrics = 1;
inline constexpr std::int64_t LAPolicyDeviceOwnerAuthentication = 2;

inline constexpr const char* LAErrorDomain = "com.apple.LocalAuthentication";
enum LAErrorCode : std::int64_t {
  LAErrorAuthenticationFailed = -1,
  LAErrorUserCancel = -2,
  LAErrorUserFallback = -3,
  LAErrorSystemCancel = -4,
  LAErrorPasscodeNotSet = -5,
  LAErrorBiometryNotAvailable = -6,
  LAErrorBiometryNotEnrolled = -7,
};

// The runtime class "LAContext": whether the device has a passcode or
// biometrics (the device's settings) and an evaluation whose outcome the
// device scripts. The reply runs on a global queue, never on the caller's
// thread.
class PF_EXPORT AuthenticationContext : public Object {
 public:
  using Reply = std::function<void(bool success, const std::optional<Error>& error)>;
  static Class* runtimeClass();

  bool canEvaluatePolicy(std::int64_t policy, ErrorOut error = nullptr);
  void evaluatePolicy(std::int64_t policy, const std::string& reason, Reply reply);
};

}  // namespace pf

namespace pf::msg::LAContext {
inline constinit const Message<bool(std::int64_t policy, ErrorOut)> canEvaluatePolicy{"canEvaluatePolicy:error:"};
inline constinit const Message<void(std::int64_t policy, const std::string& reason, AuthenticationContext::Reply)>
    evaluatePolicy{"evaluatePolicy:localizedReason:reply:"};
inline constinit const Message<std::int64_t()> biometryType{"biometryType"};  // 0 none, 2 face
inline constinit const Message<void()> invalidate{"invalidate"};
}  // namespace pf::msg::LAContext
