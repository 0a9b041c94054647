/*
 * Answers whether the device can authenticate its owner under a policy, and plays out an
 * evaluation whose result the device decides. The C++ methods only send the runtime messages; the
 * work is in the lambdas that runtimeClass registers for "LAContext". Both the check and the
 * evaluation start with policyError, so an evaluation fails with the same error that the check
 * reports. Only when that passes does the evaluation look at the device's scripted outcome, and it
 * then hands the result to the reply on the global queue.
 */
#include "platform/app/LocalAuthentication.h"

#include "platform/app/AppProcess.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {
namespace {

Error laError(std::int64_t code, const char* text) { return Error::withDescription(LAErrorDomain, code, text); }

// Nullopt means that the policy can be evaluated. The order of the tests decides which error wins:
// a device with neither passcode nor biometrics answers LAErrorPasscodeNotSet for both policies,
// and LAErrorBiometryNotEnrolled is reached only with a passcode set and the biometrics policy
// asked.
std::optional<Error> policyError(std::int64_t policy) {
  Device& device = AppProcess::require().device();
  if (policy != LAPolicyDeviceOwnerAuthentication && policy != LAPolicyDeviceOwnerAuthenticationWithBiometrics)
    return Error::withDescription(LAErrorDomain, LAErrorSystemCancel, "Unknown policy.");
  if (!device.passcodeSet()) return laError(LAErrorPasscodeNotSet, "Passcode not set.");
  if (policy == LAPolicyDeviceOwnerAuthenticationWithBiometrics && !device.biometricsSet())
    return laError(LAErrorBiometryNotEnrolled, "No identities are enrolled.");
  return std::nullopt;
}

}  // namespace

bool AuthenticationContext::canEvaluatePolicy(std::int64_t policy, ErrorOut error) {
  return msg::LAContext::canEvaluatePolicy(this, policy, error);
}

void AuthenticationContext::evaluatePolicy(std::int64_t policy, const std::string& reason, Reply reply) {
  msg::LAContext::evaluatePolicy(this, policy, reason, std::move(reply));
}

Class* AuthenticationContext::runtimeClass() {
  using C = AuthenticationContext;
  static Class* cls =
      ClassBuilder("LAContext")
          .native<AuthenticationContext>()
          .method(msg::LAContext::canEvaluatePolicy,
                  [](C*, Sel, std::int64_t policy, ErrorOut error) -> bool {
                    auto problem = policyError(policy);
                    // The caller's error is written on failure only, and only if one was passed;
                    // after a success it keeps what it held before.
                    if (problem && error) *error = *problem;
                    return !problem;
                  })
          .method(msg::LAContext::evaluatePolicy,
                  [](C*, Sel, std::int64_t policy, const std::string&, Reply reply) {
                    std::optional<Error> error = policyError(policy);
                    // A policy error settles the result, and the scripted outcome is then not
                    // consulted.
                    if (!error) {
                      switch (AppProcess::require().device().authenticationOutcome()) {
                        case AuthenticationOutcome::Success: break;
                        case AuthenticationOutcome::Failed:
                          error = laError(LAErrorAuthenticationFailed, "Application retry limit exceeded.");
                          break;
                        case AuthenticationOutcome::UserCancelled:
                          error = laError(LAErrorUserCancel, "Canceled by user.");
                          break;
                        case AuthenticationOutcome::SystemCancelled:
                          error = laError(LAErrorSystemCancel, "Canceled by another authentication.");
                          break;
                        case AuthenticationOutcome::PasscodeNotSet:
                          error = laError(LAErrorPasscodeNotSet, "Passcode not set.");
                          break;
                      }
                    }
                    if (!reply) return;
                    // Early policy errors take this way too, so the reply is queued whatever the
                    // result. The lambda owns copies of reply and error because the method may
                    // have returned before it runs. With no error the reply gets (true, nullopt),
                    // else (false, error).
                    globalQueue()->async([reply = std::move(reply), error] { reply(!error, error); });
                  })
          .method(msg::LAContext::biometryType,
                  [](C*, Sel) -> std::int64_t { return AppProcess::require().device().biometricsSet() ? 2 : 0; })
          .method(msg::LAContext::invalidate, [](C*, Sel) {})
          .build();
  return cls;
}

PF_REGISTER_CLASS("LAContext", &AuthenticationContext::runtimeClass);

}  // namespace pf
