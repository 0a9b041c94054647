#pragma once

// The steps of LWDerivedCredentialService that its methods call.

#include <cstdint>
#include <optional>
#include <string>

#include "keys/Tools/LWCryptoTypes.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Error.h"
#include "platform/runtime/Object.h"

class LWDerivedCredentialService;

// The body of validateDerivedCredential:.
bool lwValidateDerivedCredential(const pf::Id& credential);

// The keyed archive (secure coding) whose root object "Payload" is the
// payload dictionary of the credential with the service's brand and
// callback scheme, in a sensitive buffer; nothing when the archiver refuses an object.
std::optional<LWSecretBytes> lwArchiveDerivedCredentialPayload(const LWDerivedCredentialService& service,
                                                               const pf::Id& credential);

// An error of LWDerivedCredentialServiceErrorDomain with its text, looked up
// in the main bundle's localized strings.
pf::Error lwDerivedCredentialServiceError(std::int64_t code);
