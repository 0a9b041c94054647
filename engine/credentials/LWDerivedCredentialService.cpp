/*
 * Hands a host app's derived credential to the client app through a custom-scheme URL, and answers
 * beforehand whether that can work. The class built in runtimeClass() routes its messages to
 * support(), to the init and send bodies in LWDerivedCredentialServiceAccess and to the shared
 * validation step. A send checks the credential, readiness, client support and secure services in
 * that order, then derives a key, archives, encrypts, encodes and opens the URL. The instance
 * holds only the brand and callback scheme; engine state is reached through the shared Lanternway,
 * which has to be set up first.
 */
#include "engine/credentials/LWDerivedCredentialService.h"

#include "base/LWLog.h"
#include "engine/facade/Lanternway.h"
#include "engine/credentials/detail/LWDerivedCredentialSteps.h"
#include "keys/Tools/LWBase64.h"
#include "keys/Tools/LWCryptoData.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

extern "C" const char* const LWDerivedCredentialServiceErrorDomain = "LWDerivedCredentialServiceErrorDomain";

namespace dcs = lw::msg::LWDerivedCredentialService;
namespace facade = lw::msg::Lanternway;

namespace {

constexpr const char* kClientScheme = "lanternway:";
constexpr const char* kDerivedCredentialScheme = "lanternwaydc:";

// No shared application and a text that does not parse both answer false, so support() then
// reports the client as not installed.
bool applicationCanOpen(const char* text) {
  auto app = pf::Application::shared();
  std::optional<pf::URL> url = pf::URL::parse(text);
  return app && url && pf::msg::UIApplication::canOpenURL(app, *url);
}

// The general scheme is probed first, so NotSupported is answered only when "lanternway:" opens
// and "lanternwaydc:" does not. In the other order, a device without the client would come out as
// NotSupported (1) instead of ClientNotInstalled (2).
std::int64_t support() {
  if (!applicationCanOpen(kClientScheme)) return LWDerivedCredentialClientNotInstalled;
  if (!applicationCanOpen(kDerivedCredentialScheme)) return LWDerivedCredentialNotSupported;
  return LWDerivedCredentialSupported;
}

// The default covers SendFailed and codes outside the enum. These English texts double as lookup
// keys in lwDerivedCredentialServiceError, so rewording one also means renaming its entry in the
// localized strings.
const char* errorText(std::int64_t code) {
  switch (code) {
    case LWDerivedCredentialServiceErrorInvalidCredential: return "Derived credential is not valid";
    case LWDerivedCredentialServiceErrorSecureServicesUnavailable: return "Secure services are not available";
    case LWDerivedCredentialServiceErrorClientNotInstalled: return "Quorvane client application is not installed";
    case LWDerivedCredentialServiceErrorNotSupported:
      return "Quorvane client application does not support derived credentials";
    case LWDerivedCredentialServiceErrorNotReady: return "Lanternway is not ready yet";
    default: return "Failed to send derived credentials. Please try again.";
  }
}

pf::Id sharedLanternway() { return facade::sharedInstance(Lanternway::runtimeClass()); }

}  // namespace

pf::Error lwDerivedCredentialServiceError(std::int64_t code) {
  const std::string text = errorText(code);
  pf::Id bundle = pf::msg::NSBundle::mainBundle(pf::Bundle::runtimeClass());
  std::string localized =
      bundle ? pf::msg::NSBundle::localizedStringForKey(bundle, text, std::string(), std::nullopt) : text;
  return pf::Error::withDescription(LWDerivedCredentialServiceErrorDomain, code, std::move(localized));
}

struct LWDerivedCredentialServiceAccess {
  static pf::Id init(LWDerivedCredentialService* self, dcs::OptS brand, dcs::OptS callbackScheme) {
    if (dcs::derivedCredentialSupport(LWDerivedCredentialService::runtimeClass()) != LWDerivedCredentialSupported) {
      LWLog::lwLogAtLevel(LWLogLevelError, "The Quorvane client application is not installed.");
      return nullptr;
    }
    if (!brand || brand->empty()) {
      LWLog::lwLogAtLevel(LWLogLevelError, "Brand name can not be empty.");
      return nullptr;
    }
    if (!callbackScheme || callbackScheme->empty()) {
      LWLog::lwLogAtLevel(LWLogLevelError, "Callback scheme can not be empty.");
      return nullptr;
    }
    // Reached only after the three checks, so an instance that comes back from init has both texts
    // non-empty, and send can archive them without testing again.
    self->brand_ = *brand;
    self->callbackScheme_ = *callbackScheme;
    return pf::retain(self);
  }

  // The checks in their order; the first that fails answers its code.
  static bool send(LWDerivedCredentialService* self, const pf::Id& credential, pf::ErrorOut error) {
    auto fail = [error](std::int64_t code) {
      if (error) *error = lwDerivedCredentialServiceError(code);
      return false;
    };
    if (!dcs::validateDerivedCredential(self, credential))
      return fail(LWDerivedCredentialServiceErrorInvalidCredential);
    pf::Id lanternway = sharedLanternway();
    if (!facade::isReady(lanternway)) return fail(LWDerivedCredentialServiceErrorNotReady);
    // Support is asked again although init required it, since the client app can be removed or
    // replaced while the service object lives. The default takes ClientNotInstalled and unexpected
    // values.
    switch (dcs::derivedCredentialSupport(LWDerivedCredentialService::runtimeClass())) {
      case LWDerivedCredentialSupported: break;
      case LWDerivedCredentialNotSupported: return fail(LWDerivedCredentialServiceErrorNotSupported);
      default: return fail(LWDerivedCredentialServiceErrorClientNotInstalled);
    }
    if (facade::secureServicesAvailability(lanternway) != LWSECURESERVICES_AVAILABLE)
      return fail(LWDerivedCredentialServiceErrorSecureServicesUnavailable);

    std::optional<pf::Error> derivationError;
    pf::Id key = facade::derivedAppKeyWithIdentifier(lanternway, std::string(kLWDerivedCredentialKeyIdentifier),
                                                     &derivationError);
    // An answer of the wrong length counts as a failed derivation, so the encryption below gets
    // exactly LWGCMBundleKeyLength bytes. The caller sees only SendFailed; the derivation's own
    // error goes to the verbose line, as "(null)" when there is none.
    if (!key || pf::msg::NSData::length(key) != LWGCMBundleKeyLength) {
      Lanternway::logAtLevel(LWLogLevelError, "Failed to derive key for transmitting derived credentials");
      Lanternway::logAtLevel(LWLogLevelVerbose, "Derivation error: %@",
                             derivationError ? derivationError->description() : std::string("(null)"));
      return fail(LWDerivedCredentialServiceErrorSendFailed);
    }

    // This stays empty both when the archiver gives nothing and when encryption fails, so one test
    // handles the two. The plaintext archive is scoped to the if and is destroyed before the URL
    // is built.
    std::optional<LWSealedBytes> sealed;
    if (std::optional<LWSecretBytes> archive = lwArchiveDerivedCredentialPayload(*self, credential))
      sealed = LWAES256GCMEncryptBundle(pf::msg::NSData::bytes(key), archive->view());
    if (!sealed) {
      Lanternway::logAtLevel(LWLogLevelError, "Encrypting certificate payload failed");
      return fail(LWDerivedCredentialServiceErrorSendFailed);
    }

    // The Base64 text goes into the query as it is, as the client app reads it.
    std::optional<pf::URL> url =
        pf::URL::parse(pf::format("%@///new?dc=%@", kDerivedCredentialScheme, qvlwBase64Encode(*sealed)));
    auto app = pf::Application::shared();
    // True from openURL means that the system accepted the URL; whether the client app took the
    // credential is not known here.
    if (!url || !app || !pf::msg::UIApplication::openURL(app, *url)) {
      Lanternway::logAtLevel(LWLogLevelError, "Sending derived credentials to agent failed");
      return fail(LWDerivedCredentialServiceErrorSendFailed);
    }
    Lanternway::logAtLevel(LWLogLevelStatus, "Sending derived credentials to agent");
    return true;
  }
};

pf::Class* LWDerivedCredentialService::runtimeClass() {
  using Self = LWDerivedCredentialService;
  static pf::Class* cls =
      pf::ClassBuilder("LWDerivedCredentialService")
          .native<Self>()
          .method(dcs::derivedCredentialSupport, [](pf::Class*, pf::Sel) { return support(); })
          .method(dcs::canSendCredential,
                  [](pf::Class* cls, pf::Sel) {
                    // Readiness and the credential itself are not looked at, so a send can still
                    // fail after YES here.
                    return facade::secureServicesAvailability(sharedLanternway()) == LWSECURESERVICES_AVAILABLE &&
                           dcs::derivedCredentialSupport(cls) == LWDerivedCredentialSupported;
                  })
          .method(dcs::initWithBrandCallbackScheme,
                  [](Self* self, pf::Sel, dcs::OptS brand, dcs::OptS scheme) {
                    return LWDerivedCredentialServiceAccess::init(self, brand, scheme);
                  })
          .method(dcs::brand, [](Self* self, pf::Sel) -> std::string { return self->brand(); })
          .method(dcs::callbackScheme, [](Self* self, pf::Sel) -> std::string { return self->callbackScheme(); })
          .method(dcs::validateDerivedCredential,
                  [](Self*, pf::Sel, const pf::Id& credential) { return lwValidateDerivedCredential(credential); })
          .method(dcs::sendDerivedCredentialWithError,
                  [](Self* self, pf::Sel, const pf::Id& credential, pf::ErrorOut error) {
                    return LWDerivedCredentialServiceAccess::send(self, credential, error);
                  })
          .build();
  return cls;
}

// Found by name from the moment the library is loaded.
PF_REGISTER_CLASS("LWDerivedCredentialService", &LWDerivedCredentialService::runtimeClass);
