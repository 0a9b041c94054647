#pragma once

// The extension access request record that managed apps' document-provider
// extensions read from the general pasteboard: a binary property list
// (version 1.0) of exactly five entries, "kLWValidUntilKey" (a real, the
// expiry in seconds since 1970), "kLWNonceTokenKey", "kLWVersionInfoKey"
// ("v1"), "kLWCryptoAlgorithmKey" ("hmac-sha256") and "kLWHashKey": the
// Base64 text, without line breaks, of HMAC-SHA256 under the SHA-256 digest
// of the administrator's access-control id over the UTF-8 concatenation of
// the expiry's text, the nonce, the algorithm and the version.
//
// The expiry's text is the number's stringValue: the shortest decimal that
// reads back to the same double, written without exponent ("1700000005",
// "1700000000.5"); a reader forms it the same way from the real it reads.
// The access-control id itself is never serialized, logged or described.
//
// Installed with the public headers: a managed app's document-provider
// extension reads a record with instanceFromData, checks it with isValid and
// its hash with calculateHMACForRequestWithKey under the digest it holds.

#include <optional>
#include <string>

#include "base/LWExport.h"
#include "dlp/accesscontrol/LWAccessControlConstants.h"
#include "platform/foundation/Bytes.h"

struct LW_EXPORT LWAccessControlRequest {
  std::optional<double> validUntil;
  std::optional<std::string> nonceToken;
  std::optional<std::string> versionString;
  std::optional<std::string> cryptoAlgorithm;
  std::optional<std::string> cryptoHash;
  std::optional<std::string> accessControlID;  // never serialized

  static std::optional<LWAccessControlRequest> createRequestWithAccessControlID(const std::optional<std::string>& id);
  // The serialized record; none when a field is missing or it cannot be written.
  std::optional<pf::Bytes> archivedData() const;
  // A record from serialized data: none unless the root is a dictionary
  // whose present fields have their kinds (a real or integer expiry, texts).
  static std::optional<LWAccessControlRequest> instanceFromData(pf::ByteView data);
  // Hash and nonce set, expiry not before now.
  bool isValid() const;
  bool operator==(const LWAccessControlRequest& other) const {
    return nonceToken == other.nonceToken && cryptoHash == other.cryptoHash;
  }
  // For log lines: every field but the access-control id.
  std::string description() const;
};

// LWExtensionAccessControlHelper.
struct LW_EXPORT LWExtensionAccessControlHelper {
  static double generateValidUntil();      // now + 5.0 s
  static double old_generateValidUntil();  // now + 30.0 s
  static std::string generateNonceToken();
  static std::optional<std::string> generateStringFromRequest(const LWAccessControlRequest& request);
  static std::optional<std::string> calculateHMACForRequest(const LWAccessControlRequest& request);
  static std::optional<std::string> calculateHMACForRequestWithKey(const LWAccessControlRequest& request,
                                                                   const std::optional<pf::Bytes>& key);
  static std::string calculateHMACForStringWithKey(const std::string& text, pf::ByteView key);
  static pf::Bytes calculateSHA256ForString(const std::string& text);
  // The SDK Info.plist dictionary's "QV_LW_KEYCHAIN_ACCESS_GROUP" and
  // "QV_LW_ACCESS_GROUP"; raise "LWApplicaionAccessControl" when absent.
  static std::string keychainAccessGroup();
  static std::string appsGroup();
  // The administrator's access-control id, read anew; none when not set.
  static std::optional<std::string> accessControlID();
};
