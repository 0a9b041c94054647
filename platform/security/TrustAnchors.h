#pragma once

// The system trust anchors of a device: the certificates a trust evaluation
// trusts unless its trust object is restricted to its own anchors. The
// stand-in OS ships none; a test installs them on the device (below its
// root, trust/anchors/<SHA-256 of the DER>.der), and every app process on
// that device, in any OS process, then trusts them.

#include <vector>

#include "platform/base/Export.h"
#include "platform/device/Device.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Status.h"
#include "platform/security/Certificate.h"

namespace pf {

// Installs one DER certificate as a system anchor; refuses bytes that are
// not one certificate.
PF_EXPORT Status addSystemTrustAnchor(Device& device, ByteView der);
// The anchors of the running app process's device, unreadable files
// skipped; none without an app process.
PF_EXPORT std::vector<SecCertificateRef> systemTrustAnchors();

}  // namespace pf
