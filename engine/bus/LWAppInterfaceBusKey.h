#pragma once

// The bus key: the one symmetric key under which the SDK and the client app
// seal what they exchange. Both sides derive it from the P-256 shared secret
// of the check-in's key pair and the client app's public key, stretched with
// PBKDF2-HMAC-SHA1 (one iteration) over the check-in's salt; with app
// verification it is further HMAC-SHA256 keyed with that over the SHA-256 of
// the host app's executable, so a client app that sees another executable
// derives another key. Never stored: derived anew at each use.

#include <optional>
#include <string>

#include "base/LWExport.h"
#include "keys/Tools/LWCryptoTypes.h"
#include "platform/foundation/Bytes.h"

struct LWBusKeyInputs {
  pf::ByteView privateKey;
  pf::ByteView clientPublicKey;
  pf::ByteView salt;
  bool appVerification = false;
  // SHA-256 of the executable; empty when it could not be made.
  pf::ByteView executableDigest;
};

struct evp_md_st;

// Nullopt when an input is missing, the shared secret is not 32 bytes or a
// primitive refuses.
LW_EXPORT std::optional<LWSecretBytes> LWDeriveBusKey(const LWBusKeyInputs& inputs);

// SHA-256 of the main bundle's executable, made once per process; nullopt
// without an executable (no log line) or when it cannot be read (logged).
LW_EXPORT std::optional<pf::Bytes> LWMainExecutableDigest();

// The digest of the file at PATH with ALGORITHM (SHA-256 for the executable;
// another one, or none, only in the tests of its failures), read piece by
// piece through the Env; every failure is logged and gives nullopt.
LW_EXPORT std::optional<pf::Bytes> LWFileDigest(const std::string& path, const evp_md_st* algorithm);
