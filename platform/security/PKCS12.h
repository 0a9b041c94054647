#pragma once

// PKCS#12 import in the OS's shape:
//
//   pf::SecPKCS12ImportOptions options;              // kSecImportExportPassphrase
//   options.passphrase = pf::SecretBytes(pf::ByteView(password));
//   std::vector<pf::SecPKCS12ImportItem> items;
//   pf::OSStatus status = pf::SecPKCS12Import(bundle, options, &items);
//
// errSecAuthFailed when the passphrase does not open the bundle, errSecDecode
// when the bytes are not a PKCS#12 bundle (damaged, truncated, too large).
// Success gives one item per identity (the stand-in reads the bundle's first
// key and its certificate): the identity, the certificate chain (the leaf
// first, then the bundle's other certificates) and a trust object for that
// chain under the basic X.509 policy; a bundle without a key and its
// certificate gives no item.
//
// Real-world bundles use RC2 and 3DES, so the import runs in a library
// context of the platform with OpenSSL's legacy provider loaded beside the
// default one. The passphrase stays in secret buffers and is never logged.

#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/SecretBytes.h"
#include "platform/security/Certificate.h"
#include "platform/security/Identity.h"
#include "platform/security/SecStatus.h"
#include "platform/security/Trust.h"

namespace pf {

struct PF_EXPORT SecPKCS12ImportOptions {
  std::optional<SecretBytes> passphrase;  // none: the empty passphrase
};

// The OS's item dictionary: kSecImportItemIdentity, ...CertChain, ...Trust,
// ...Label, ...KeyID.
struct PF_EXPORT SecPKCS12ImportItem {
  SecIdentityRef identity;
  std::vector<SecCertificateRef> certChain;
  SecTrustRef trust;
  std::string label;  // the friendly name, empty when absent
  Bytes keyID;        // the local key identifier, empty when absent
};

PF_EXPORT OSStatus SecPKCS12Import(ByteView data, const SecPKCS12ImportOptions& options,
                                   std::vector<SecPKCS12ImportItem>* items);

}  // namespace pf
