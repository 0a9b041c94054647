#pragma once

// "LWDerivedCredentialService": hands a derived credential to the client
// app. The credential travels as a keyed archive (secure coding) of the
// payload dictionary, sealed as a GCM bundle under a key derived from the app
// key, which the client app holds too, in the URL
// "lanternwaydc:///new?dc=<Base64 of the bundle>".
//
// Everything runs on the caller's thread; the send opens the URL
// synchronously and belongs on the main thread.

#include <cstdint>
#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

extern "C" LW_EXPORT const char* const LWDerivedCredentialServiceErrorDomain;

enum LWDerivedCredentialServiceErrorCode : std::int64_t {
  LWDerivedCredentialServiceErrorSendFailed = -1000,
  LWDerivedCredentialServiceErrorInvalidCredential = -1001,
  LWDerivedCredentialServiceErrorSecureServicesUnavailable = -1002,
  LWDerivedCredentialServiceErrorClientNotInstalled = -1003,
  LWDerivedCredentialServiceErrorNotSupported = -1004,
  LWDerivedCredentialServiceErrorNotReady = -1005,
};

// What the client app offers (derivedCredentialSupport).
enum LWDerivedCredentialSupport : std::int64_t {
  LWDerivedCredentialSupported = 0,
  LWDerivedCredentialNotSupported = 1,        // installed, without "lanternwaydc"
  LWDerivedCredentialClientNotInstalled = 2,  // "lanternway" cannot be opened
};

// The identifier the transmission key is derived under (through the
// facade's derivedAppKeyWithIdentifier:error:).
inline constexpr const char* kLWDerivedCredentialKeyIdentifier = "BrambleOverlookPilgrimVoyages";

namespace pf {
class Class;
}

class LW_EXPORT LWDerivedCredentialService : public pf::Object {
 public:
  static pf::Class* runtimeClass();

  const std::string& brand() const { return brand_; }
  const std::string& callbackScheme() const { return callbackScheme_; }

 private:
  friend struct LWDerivedCredentialServiceAccess;
  std::string brand_;
  std::string callbackScheme_;
};

namespace lw::msg::LWDerivedCredentialService {
using OptS = const std::optional<std::string>&;
// An LWDerivedCredentialSupport.
inline constinit const pf::ClassMessage<std::int64_t()> derivedCredentialSupport{"derivedCredentialSupport"};
// YES when secure services are available and the client app supports
// derived credentials.
inline constinit const pf::ClassMessage<bool()> canSendCredential{"canSendCredential"};
// Sent to a fresh instance; nil (with an Error line) unless the client app
// supports derived credentials and both texts are non-empty.
inline constinit const pf::Message<pf::Id(OptS brand, OptS callbackScheme)> initWithBrandCallbackScheme{
    "initWithBrand:callbackScheme:"};
inline constinit const pf::Message<std::string()> brand{"brand"};
inline constinit const pf::Message<std::string()> callbackScheme{"callbackScheme"};
// Checks every certificate payload; the Error lines name the offending
// object's class, never its contents.
inline constinit const pf::Message<bool(const pf::Id& credential)> validateDerivedCredential{
    "validateDerivedCredential:"};
// NO with an error of LWDerivedCredentialServiceErrorDomain (when ERROR is
// given) at the first check that fails.
inline constinit const pf::Message<bool(const pf::Id& credential, pf::ErrorOut error)> sendDerivedCredentialWithError{
    "sendDerivedCredential:withError:"};
}  // namespace lw::msg::LWDerivedCredentialService
