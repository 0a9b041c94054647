// validateDerivedCredential: of LWDerivedCredentialService. Every line about
// an offending object names its class only: a host app that put key bytes in
// the wrong place must not find them in the log file or the log export.

#include "engine/credentials/LWDerivedCredential.h"
#include "engine/credentials/LWDerivedCredentialService.h"
#include "base/LWLog.h"
#include "engine/credentials/detail/LWDerivedCredentialChecks.h"
#include "engine/credentials/detail/LWDerivedCredentialSteps.h"
#include "platform/objects/Array.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/String.h"

namespace {

bool isNonEmptyData(const pf::Id& object) {
  return lwIsKindOf(object, pf::Data::runtimeClass()) && pf::msg::NSData::length(object) > 0;
}

bool isNonEmptyString(const pf::Id& object) {
  return lwIsKindOf(object, pf::String::runtimeClass()) && pf::msg::NSString::length(object) > 0;
}

bool isDictionary(const pf::Id& object) { return lwIsKindOf(object, pf::Dictionary::runtimeClass()); }

void logNotADictionary(const pf::Id& object) {
  LWLog::lwLogAtLevel(LWLogLevelError, "Certificate payload is not an instance of NSDictionary: %@",
                      lwClassNameOf(object));
}

// "cert" and "key" of a certificate payload or an escrowed credential.
bool hasCertificateAndKey(const pf::Id& payload) {
  pf::Id cert = pf::subscript(payload, LWDerivedCredentialPayloadKeyCert);
  if (!isNonEmptyData(cert)) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Certificate data is not valid or empty: %@", lwClassNameOf(cert));
    return false;
  }
  pf::Id key = pf::subscript(payload, LWDerivedCredentialPayloadKeyPrivateKey);
  if (!isNonEmptyData(key)) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Private key is not valid or empty: %@", lwClassNameOf(key));
    return false;
  }
  return true;
}

// An escrow payload without "credArray" passes; the first escrowed credential
// that fails makes it invalid.
bool isValidEscrow(const pf::Id& payload) {
  pf::Id escrowed = pf::subscript(payload, LWDerivedCredentialPayloadKeyCredentialArray);
  if (!escrowed) return true;
  const std::vector<pf::Id>* items = pf::arrayItems(escrowed);
  if (!items) {
    // Not a list of credentials at all.
    logNotADictionary(escrowed);
    return false;
  }
  for (const pf::Id& credential : *items) {
    if (!isDictionary(credential)) {
      logNotADictionary(credential);
      return false;
    }
    if (!hasCertificateAndKey(credential)) return false;
  }
  return true;
}

}  // namespace

bool lwValidateDerivedCredential(const pf::Id& credential) {
  if (!lwIsKindOf(credential, LWDerivedCredential::runtimeClass())) return false;
  const std::vector<pf::Id>* payloads = pf::arrayItems(lw::msg::LWDerivedCredential::certificates(credential));
  if (!payloads || payloads->empty()) return false;
  bool valid = true;
  for (const pf::Id& payload : *payloads) {
    if (!isDictionary(payload)) {
      logNotADictionary(payload);
      return false;
    }
    pf::Id tag = pf::subscript(payload, LWDerivedCredentialPayloadKeyTag);
    if (lwIsKindOf(tag, pf::String::runtimeClass()) &&
        pf::msg::NSString::UTF8String(tag) == LWDerivedCredentialTagEscrow) {
      // A failing escrow payload does not stop the walk; the others still log.
      if (!isValidEscrow(payload)) valid = false;
      continue;
    }
    if (!isNonEmptyString(tag)) {
      LWLog::lwLogAtLevel(LWLogLevelError, "Certificate tag is not valid or empty: %@", lwClassNameOf(tag));
      return false;
    }
    if (!hasCertificateAndKey(payload)) return false;
  }
  return valid;
}
