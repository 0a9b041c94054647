#pragma once

// "LWDerivedCredential": a derived credential (certificates with their
// private keys) that the host app hands to the client app through
// LWDerivedCredentialService. Immutable once made; its initializer refuses
// a credential without name, serial number, expiration date or
// certificates.
//
// Each certificate payload is a dictionary: "tag" (the role, one of the tag
// constants), "cert" (certificate data) and "key" (private-key data); an
// escrow payload carries "credArray" (dictionaries with "cert" and "key")
// instead.

#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

// Keys of a certificate payload.
extern "C" LW_EXPORT const char* const LWDerivedCredentialPayloadKeyTag;
extern "C" LW_EXPORT const char* const LWDerivedCredentialPayloadKeyCert;
extern "C" LW_EXPORT const char* const LWDerivedCredentialPayloadKeyPrivateKey;
extern "C" LW_EXPORT const char* const LWDerivedCredentialPayloadKeyCredentialArray;
// Values of "tag".
extern "C" LW_EXPORT const char* const LWDerivedCredentialTagAuthentication;
extern "C" LW_EXPORT const char* const LWDerivedCredentialTagSigning;
extern "C" LW_EXPORT const char* const LWDerivedCredentialTagEncryption;
extern "C" LW_EXPORT const char* const LWDerivedCredentialTagEscrow;

namespace pf {
class Class;
}

class LW_EXPORT LWDerivedCredential : public pf::Object {
 public:
  static pf::Class* runtimeClass();

  const std::string& name() const { return name_; }
  const std::string& serialNumber() const { return serialNumber_; }
  const pf::Id& expirationDate() const { return expirationDate_; }  // an NSDate
  const pf::Id& certificates() const { return certificates_; }      // an NSArray, not empty

 private:
  friend struct LWDerivedCredentialAccess;
  std::string name_;
  std::string serialNumber_;
  pf::Id expirationDate_;
  pf::Id certificates_;
};

namespace lw::msg::LWDerivedCredential {
using OptS = const std::optional<std::string>&;
// Sent to a fresh instance; nil (with an Error line) for an empty or missing
// name or serial number, an expiration date that is not a date, or a
// certificate array that is missing, empty or not an array.
inline constinit const pf::Message<pf::Id(OptS name, OptS serialNumber, const pf::Id& expirationDate,
                                          const pf::Id& certificates)>
    initWithNameSerialNumberExpirationDateCertificates{"initWithName:serialNumber:expirationDate:certificates:"};
inline constinit const pf::Message<std::string()> name{"name"};
inline constinit const pf::Message<std::string()> serialNumber{"serialNumber"};
inline constinit const pf::Message<pf::Id()> expirationDate{"expirationDate"};
inline constinit const pf::Message<pf::Id()> certificates{"certificates"};
}  // namespace lw::msg::LWDerivedCredential
