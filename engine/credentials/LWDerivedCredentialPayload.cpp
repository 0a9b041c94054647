// The payload the client app reads: a keyed archive, written with secure
// coding required, whose root object "Payload" is a dictionary of the
// credential's fields with the service's brand and callback scheme.

#include "engine/credentials/LWDerivedCredential.h"
#include "engine/credentials/LWDerivedCredentialService.h"
#include "engine/credentials/detail/LWDerivedCredentialSteps.h"
#include "keys/Tools/LWCryptoTypes.h"
#include "platform/coding/KeyedArchiver.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/String.h"
#include "platform/runtime/RootMessages.h"

namespace dc = lw::msg::LWDerivedCredential;
namespace dcs = lw::msg::LWDerivedCredentialService;

std::optional<LWSecretBytes> lwArchiveDerivedCredentialPayload(const LWDerivedCredentialService& service,
                                                               const pf::Id& credential) {
  pf::Id self = pf::retain(&service);
  pf::Id payload = pf::makeDictionary({
      {pf::makeString("certificates"), dc::certificates(credential)},
      {pf::makeString("brand"), pf::makeString(dcs::brand(self))},
      {pf::makeString("name"), pf::makeString(dc::name(credential))},
      {pf::makeString("serial number"), pf::makeString(dc::serialNumber(credential))},
      {pf::makeString("expiration"), dc::expirationDate(credential)},
      {pf::makeString("callback scheme"), pf::makeString(dcs::callbackScheme(self))},
  });
  pf::Id archiver = pf::msg::NSKeyedArchiver::initRequiringSecureCoding(
      pf::msg::NSObject::alloc(pf::KeyedArchiver::runtimeClass()), true);
  pf::msg::NSCoder::encodeObjectForKey(archiver, payload, "Payload");
  pf::msg::NSKeyedArchiver::finishEncoding(archiver);
  pf::Id data = pf::msg::NSKeyedArchiver::encodedData(archiver);
  if (!data) return std::nullopt;
  // It holds private keys: kept in a sensitive buffer from here on.
  return LWSecretBytes(pf::msg::NSData::bytes(data));
}
