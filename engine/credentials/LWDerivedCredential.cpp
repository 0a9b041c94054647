/*
 * Checks and holds a derived credential handed over by the host app: a name, a serial number, an
 * expiration date and an array of certificates. The runtime class routes its initializer message
 * to LWDerivedCredentialAccess::init, which fills the object, and its getter messages to the C++
 * accessors. The initializer's answer must be looked at before any getter is used, because it is
 * null when a check failed.
 */
#include "engine/credentials/LWDerivedCredential.h"

#include "base/LWLog.h"
#include "engine/credentials/detail/LWDerivedCredentialChecks.h"
#include "platform/objects/Array.h"
#include "platform/objects/DateObject.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

// A const at namespace scope is local to its source file by default; the extern "C" form gives
// these external linkage and plain C names, so other code can link to them.
extern "C" const char* const LWDerivedCredentialPayloadKeyTag = "tag";
extern "C" const char* const LWDerivedCredentialPayloadKeyCert = "cert";
extern "C" const char* const LWDerivedCredentialPayloadKeyPrivateKey = "key";
extern "C" const char* const LWDerivedCredentialPayloadKeyCredentialArray = "credArray";
extern "C" const char* const LWDerivedCredentialTagAuthentication = "DerivedCredentialAuthentication";
extern "C" const char* const LWDerivedCredentialTagSigning = "DerivedCredentialSigning";
extern "C" const char* const LWDerivedCredentialTagEncryption = "DerivedCredentialEncryption";
extern "C" const char* const LWDerivedCredentialTagEscrow = "DerivedCredentialEscrow";

namespace dc = lw::msg::LWDerivedCredential;

// The fields are written only after every check has passed, so a refused call leaves the object as
// it was.
struct LWDerivedCredentialAccess {
  // Checks in the initializer's order; the first failure refuses.
  static bool init(LWDerivedCredential* self, dc::OptS name, dc::OptS serialNumber, const pf::Id& expirationDate,
                   const pf::Id& certificates) {
    if (!name || name->empty()) {
      LWLog::lwLogAtLevel(LWLogLevelError, "Derived credential name can not be empty.");
      return false;
    }
    if (!serialNumber || serialNumber->empty()) {
      LWLog::lwLogAtLevel(LWLogLevelError, "Derived credential serial number can not be empty.");
      return false;
    }
    // Only a date can be archived as the expiration the client app reads.
    if (!lwIsKindOf(expirationDate, pf::DateObject::runtimeClass())) {
      LWLog::lwLogAtLevel(LWLogLevelError, "Derived credential expiration date can not be empty.");
      return false;
    }
    // A null result and an array without items are refused alike, so items can be dereferenced for
    // the copy below.
    const std::vector<pf::Id>* items = pf::arrayItems(certificates);
    if (!items || items->empty()) {
      LWLog::lwLogAtLevel(LWLogLevelError, "Derived credential should have at least one certificate.");
      return false;
    }
    self->name_ = *name;
    self->serialNumber_ = *serialNumber;
    self->expirationDate_ = expirationDate;
    // A copy, so the host app cannot change the credential afterwards.
    self->certificates_ = pf::makeArray(*items);
    return true;
  }
};

// The class is built on the first call; the function-local static makes later calls, from
// whichever thread, return the same one.
pf::Class* LWDerivedCredential::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWDerivedCredential")
          .native<LWDerivedCredential>()
          .method(dc::initWithNameSerialNumberExpirationDateCertificates,
                  [](LWDerivedCredential* self, pf::Sel, dc::OptS name, dc::OptS serialNumber,
                     const pf::Id& expirationDate, const pf::Id& certificates) -> pf::Id {
                    // A refusal reaches the caller as null, not as an exception. On success the
                    // caller gets a new reference to this same object, not a copy.
                    if (!LWDerivedCredentialAccess::init(self, name, serialNumber, expirationDate, certificates))
                      return nullptr;
                    return pf::retain(self);
                  })
          .method(dc::name, [](LWDerivedCredential* self, pf::Sel) -> std::string { return self->name(); })
          .method(dc::serialNumber,
                  [](LWDerivedCredential* self, pf::Sel) -> std::string { return self->serialNumber(); })
          .method(dc::expirationDate, [](LWDerivedCredential* self, pf::Sel) { return self->expirationDate(); })
          .method(dc::certificates, [](LWDerivedCredential* self, pf::Sel) { return self->certificates(); })
          .build();
  return cls;
}

// Found by name from the moment the library is loaded.
PF_REGISTER_CLASS("LWDerivedCredential", &LWDerivedCredential::runtimeClass);
