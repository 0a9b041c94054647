/*
 * Creates, signs, archives and reads back the records with which an extension asks for access. A
 * record is filled in order: the ID, then expiry, nonce, version and algorithm, then the hash over
 * those four, and last the archive, which needs them all. The access control ID is never archived,
 * so a reader has to supply it again before it can compute the hash for comparison.
 */
#include "dlp/accesscontrol/LWAccessControlRequest.h"

#include "base/LWInfoPlistHelper.h"
#include "base/LWLog.h"
#include "dlp/policy/LWPolicyReads.h"
#include "keys/Tools/LWBase64.h"
#include "keys/Tools/LWDataCrypto.h"
#include "platform/app/ProcessInfo.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Plist.h"
#include "platform/objects/Number.h"

namespace {

// These keys are the archive's format, used by both archivedData and instanceFromData. Changing
// one makes records from the other side read as lacking that field.
constexpr const char* kValidUntil = "kLWValidUntilKey";
constexpr const char* kNonce = "kLWNonceTokenKey";
constexpr const char* kVersion = "kLWVersionInfoKey";
constexpr const char* kAlgorithm = "kLWCryptoAlgorithmKey";
constexpr const char* kHash = "kLWHashKey";

// A text field: absent stays absent; another kind refuses the record.
bool readText(const pf::Plist& root, const char* key, std::optional<std::string>& into) {
  const pf::Plist* value = root.find(key);
  if (!value) return true;
  const std::string* text = value->asString();
  if (!text) return false;
  into = *text;
  return true;
}

std::string settingOrRaise(const char* key) {
  const pf::Plist settings = LWInfoPlistHelper::lanternwayControlInfoPlist();
  const pf::Plist* value = settings.find(key);
  const std::string* text = value ? value->asString() : nullptr;
  // Missing, non-text and empty settings all raise, so callers get a non-empty group name or an
  // exception.
  if (!text || text->empty()) throw pf::Exception(kAccessControlException, kAccessControlExceptionReason);
  return *text;
}

}  // namespace

const char* kLWExtensionURLSchemeForFoliomere() {
  // The static string owns the characters, so the returned pointer stays valid after the call.
  static const std::string scheme = std::string(kLWFileHostingAppKeySchemePrefix) + "-" + kLWFoliomereAppKey + ":";
  return scheme.c_str();
}

std::optional<LWAccessControlRequest> LWAccessControlRequest::createRequestWithAccessControlID(
    const std::optional<std::string>& id) {
  // Only an absent ID is refused; an empty one is accepted. The other fields stay unset, and the
  // caller fills them in.
  if (!id) return std::nullopt;
  LWAccessControlRequest request;
  request.accessControlID = id;
  return request;
}

std::optional<pf::Bytes> LWAccessControlRequest::archivedData() const {
  // All five fields or nothing, so a half-filled record is never written. The ID is not part of
  // this test.
  if (!validUntil || !nonceToken || !versionString || !cryptoAlgorithm || !cryptoHash) return std::nullopt;
  pf::PlistDictionary entries;
  entries.set(kValidUntil, *validUntil);
  entries.set(kNonce, *nonceToken);
  entries.set(kVersion, *versionString);
  entries.set(kAlgorithm, *cryptoAlgorithm);
  entries.set(kHash, *cryptoHash);
  std::string error;
  auto bytes = pf::Plist(std::move(entries)).write(pf::PlistFormat::Binary, &error);
  if (!bytes) LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Error: %@", "-[LWAccessControlRequest archivedData]", error);
  return bytes;
}

// Nil means unreadable data, a root that is no dictionary or a field of the wrong kind. A missing
// field is no error here: it stays absent, and isValid or the hash calculation turns the record
// down later.
std::optional<LWAccessControlRequest> LWAccessControlRequest::instanceFromData(pf::ByteView data) {
  static constexpr const char* kMethod = "+[LWAccessControlRequest instanceFromData:]";
  std::string error;
  auto root = pf::Plist::read(data, &error);
  if (!root || !root->isDictionary()) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Unable to unarchive dictionary: %@", kMethod,
                        root ? std::string("not a dictionary") : error);
    return std::nullopt;
  }
  LWAccessControlRequest request;
  if (const pf::Plist* until = root->find(kValidUntil)) {
    // An integer is taken as well as a real, since a whole number may be stored as either.
    if (!until->isReal() && !until->asInt64()) return std::nullopt;
    request.validUntil = until->asReal();
  }
  if (!readText(*root, kNonce, request.nonceToken) || !readText(*root, kVersion, request.versionString) ||
      !readText(*root, kAlgorithm, request.cryptoAlgorithm) || !readText(*root, kHash, request.cryptoHash))
    return std::nullopt;
  return request;
}

bool LWAccessControlRequest::isValid() const {
  // The expiry moment itself still counts: with 105.0 as the limit, a clock at 105.0 passes and
  // one at 105.1 does not. Version and algorithm are not looked at here but in
  // calculateHMACForRequestWithKey.
  return cryptoHash && nonceToken && validUntil && *validUntil >= pf::Clock::now();
}

std::string LWAccessControlRequest::description() const {
  auto text = [](const std::optional<std::string>& s) { return s ? *s : std::string("(null)"); };
  return "<LWAccessControlRequest validUntil: " + (validUntil ? pf::Number::ofDouble(*validUntil)->text() : "(null)") +
         ", nonceToken: " + text(nonceToken) + ", version: " + text(versionString) +
         ", algorithm: " + text(cryptoAlgorithm) + ", hash: " + text(cryptoHash) + ">";
}

// Measured on the clock isValid compares with, so a request made at 100.0 is valid until 105.0.
double LWExtensionAccessControlHelper::generateValidUntil() { return pf::Clock::now() + 5.0; }
double LWExtensionAccessControlHelper::old_generateValidUntil() { return pf::Clock::now() + 30.0; }

std::string LWExtensionAccessControlHelper::generateNonceToken() {
  // A new string on each call, so two requests with the same expiry still sign different texts.
  return pf::msg::NSProcessInfo::globallyUniqueString(pf::ProcessInfo::processInfo());
}

// The text that is signed: expiry, nonce, algorithm and version joined without separators, as in
// "105.5" + "N1" + "hmac-sha256" + "v1". Both sides must build it identically, so a change of
// order or number format makes their hashes differ. The hash field is left out, as it is the
// result.
std::optional<std::string> LWExtensionAccessControlHelper::generateStringFromRequest(const LWAccessControlRequest& r) {
  if (!r.validUntil || !r.nonceToken || !r.cryptoAlgorithm || !r.versionString) return std::nullopt;
  std::string text =
      pf::Number::ofDouble(*r.validUntil)->text() + *r.nonceToken + *r.cryptoAlgorithm + *r.versionString;
  // Taken up to its first NUL.
  return text.substr(0, text.find('\0'));
}

std::optional<std::string> LWExtensionAccessControlHelper::calculateHMACForRequestWithKey(
    const LWAccessControlRequest& request, const std::optional<pf::Bytes>& key) {
  if (!key) {
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Method called with nil arguments.",
                        "+[LWExtensionAccessControlHelper calculateHMACForRequest:withKey:]");
    return std::nullopt;
  }
  // An absent version or algorithm compares unequal too, so only records naming exactly the
  // supported pair are signed.
  if (request.versionString != kLWExtensionAccessControlVersion ||
      request.cryptoAlgorithm != kLWExtensionAccessControlCryptoAlgorithm)
    return std::nullopt;
  auto text = generateStringFromRequest(request);
  if (!text) return std::nullopt;
  return calculateHMACForStringWithKey(*text, *key);
}

std::optional<std::string> LWExtensionAccessControlHelper::calculateHMACForRequest(
    const LWAccessControlRequest& request) {
  if (!request.accessControlID) return std::nullopt;
  // The key is the SHA-256 digest of the ID, not the ID's text, so two sides holding the same ID
  // derive the same key without sending it.
  return calculateHMACForRequestWithKey(request, calculateSHA256ForString(*request.accessControlID));
}

std::string LWExtensionAccessControlHelper::calculateHMACForStringWithKey(const std::string& text, pf::ByteView key) {
  auto mac = lw_hmacSHA256WithKey(pf::ByteView(text), key);
  // An empty signature stands for a MAC that could not be computed.
  const std::string signature = mac ? qvlwBase64Encode(*mac) : std::string();
  LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Calculated HMAC: %@",
                      "+[LWExtensionAccessControlHelper calculateHMACForString:withKey:]", signature);
  return signature;
}

pf::Bytes LWExtensionAccessControlHelper::calculateSHA256ForString(const std::string& text) {
  return lw_sha256(pf::ByteView(text));
}

std::string LWExtensionAccessControlHelper::keychainAccessGroup() { return settingOrRaise(kLWKeychainAccessGroupKey); }
std::string LWExtensionAccessControlHelper::appsGroup() { return settingOrRaise("QV_LW_ACCESS_GROUP"); }

// Nil when the configuration has no text under the key, which createRequestWithAccessControlID
// takes as it is and answers with nil in turn.
std::optional<std::string> LWExtensionAccessControlHelper::accessControlID() {
  const pf::Plist config = lwInternalConfig();
  const pf::Plist* value = config.find(LWAccessControlIDKey);
  const std::string* text = value ? value->asString() : nullptr;
  return text ? std::optional<std::string>(*text) : std::nullopt;
}
