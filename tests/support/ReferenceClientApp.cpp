/*
 * Plays the client app's side of the exchange with a host app. The constructor makes one P-256 key
 * pair for the object's life; answerCheckIn parses the host's URL, opens any reports under the
 * previous bus key, derives the new bus key and seals the answer's keys. The pasteboard methods
 * depend on that bus key: serveConfigurations refuses to work until a check-in has set it, and
 * readReports uses it by default. Reports from either route end in keepReports.
 */
#include "tests/support/ReferenceClientApp.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "platform/foundation/Plist.h"
#include "platform/uikit/Pasteboard.h"
#include "tests/support/HexText.h"
#include "tests/support/ProtocPeer.h"

namespace lwtest {
namespace {

// Puts the OpenSSL free function into the deleter's type, so the aliases below release their
// object on every path, also when require throws.
template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Free<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Free<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using Bignum = std::unique_ptr<BIGNUM, Free<BIGNUM, BN_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Free<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Free<OSSL_PARAM, OSSL_PARAM_free>>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("reference client: ") + what);
}

char kGroup[] = "prime256v1";

// A P-256 key from a private scalar or a public point.
Pkey p256Key(const pf::Bytes* scalar, const pf::Bytes* point) {
  ParamBld bld(OSSL_PARAM_BLD_new());
  OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroup, 0);
  // The builder holds only a pointer to the number until OSSL_PARAM_BLD_to_param reads it, so it
  // is declared outside the block to live that long.
  Bignum bn;
  if (scalar) {
    bn.reset(BN_bin2bn(scalar->data(), static_cast<int>(scalar->size()), nullptr));
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, bn.get());
  }
  if (point) OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point->data(), point->size());
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  require(ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
              EVP_PKEY_fromdata(ctx.get(), &key, scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) == 1,
          "P-256 key");
  return Pkey(key);
}

// Splits without percent-decoding and keeps order and duplicates, so a repeated parameter stays
// visible. Only the first '=' separates, which leaves Base64 padding in the value: bks=AA== gives
// bks and AA==. Parts without '=' are dropped.
std::vector<std::pair<std::string, std::string>> queryPairs(const std::string& url) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::size_t q = url.find('?');
  if (q == std::string::npos) return pairs;
  std::size_t start = q + 1;
  while (start <= url.size()) {
    std::size_t end = url.find('&', start);
    if (end == std::string::npos) end = url.size();
    const std::string part = url.substr(start, end - start);
    const std::size_t eq = part.find('=');
    if (eq != std::string::npos) pairs.emplace_back(part.substr(0, eq), part.substr(eq + 1));
    start = end + 1;
  }
  return pairs;
}

// Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes AC 02. The
// do loop makes zero one 00 byte instead of nothing.
void varint(pf::Bytes& out, std::uint64_t value) {
  do {
    std::uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value) byte |= 0x80;
    out.append(pf::ByteView(&byte, 1));
  } while (value);
}

void varintField(pf::Bytes& out, int field, std::uint64_t value) {
  varint(out, static_cast<std::uint64_t>(field) << 3);
  varint(out, value);
}

// Wire type 2: field 103 gives the tag 826, written as BA 06, then the length and the bytes. An
// empty value still writes its tag and a zero length.
void bytesField(pf::Bytes& out, int field, pf::ByteView value) {
  varint(out, (static_cast<std::uint64_t>(field) << 3) | 2);
  varint(out, value.size());
  out.append(value);
}

std::string configurationsType(const std::string& host) { return "com.quorvane.lanternway.configurations." + host; }
std::string reportsType(const std::string& host) { return "com.quorvane.lanternway.Reports." + host; }

}  // namespace

// Keeps the key pair as raw bytes, because deriveBusKey and the answer URL take it in that form;
// the OpenSSL key itself is freed when the constructor ends.
ReferenceClientApp::ReferenceClientApp(ReferenceClientOptions options) : options_(std::move(options)) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  require(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_group_name(ctx.get(), kGroup) == 1 &&
              EVP_PKEY_keygen(ctx.get(), &key) == 1,
          "key generation");
  Pkey pkey(key);
  BIGNUM* priv = nullptr;
  require(EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &priv) == 1, "private scalar");
  Bignum owned(priv);
  scalar_ = pf::Bytes(32);
  // Pads with zeros on the left, so a scalar with leading zero bytes still fills all 32.
  require(BN_bn2binpad(priv, scalar_.data(), 32) == 32, "scalar bytes");
  // Must come before the point is read, since it decides the encoding returned: 33 bytes
  // compressed, where the buffer below has room for the 65 of an uncompressed point.
  require(EVP_PKEY_set_utf8_string_param(pkey.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                         OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_COMPRESSED) == 1,
          "point format");
  std::size_t length = 0;
  publicKey_ = pf::Bytes(65);
  require(EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, publicKey_.data(),
                                          publicKey_.size(), &length) == 1,
          "public point");
  publicKey_ = pf::Bytes(publicKey_.data(), length);
}

ReferenceClientApp::~ReferenceClientApp() = default;

// ECDH gives a 32-byte secret, PBKDF2 with HMAC-SHA1 and a single iteration mixes in the salt, and
// with app verification the result keys an HMAC-SHA256 over the executable digest. The peer
// reaches the same key from its own scalar and this side's public key, provided salt, flag and
// digest agree.
pf::Bytes ReferenceClientApp::deriveBusKey(const pf::Bytes& ownScalar, const pf::Bytes& peerPublicKey,
                                           const pf::Bytes& salt, bool appVerification,
                                           const pf::Bytes& executableDigest) {
  Pkey own = p256Key(&ownScalar, nullptr);
  Pkey peer = p256Key(nullptr, &peerPublicKey);
  PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  std::size_t length = 32;
  pf::Bytes secret(32);
  require(ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1 &&
              EVP_PKEY_derive(ctx.get(), secret.data(), &length) == 1 && length == 32,
          "shared secret");
  pf::Bytes key(32);
  require(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(secret.data()), 32, salt.data(),
                                 static_cast<int>(salt.size()), 1, 32, key.data()) == 1,
          "PBKDF2");
  if (!appVerification) return key;
  pf::Bytes verified(32);
  unsigned int macLength = 0;
  // Gives HMAC a non-null pointer for an empty digest; the length is zero, so the byte is not
  // read.
  static const unsigned char kEmpty = 0;
  require(HMAC(EVP_sha256(), key.data(), 32, executableDigest.empty() ? &kEmpty : executableDigest.data(),
               executableDigest.size(), verified.data(), &macLength) != nullptr,
          "HMAC");
  return verified;
}

// The bundle is a 32-byte IV, the 16-byte tag, then ciphertext as long as the plaintext, so a
// 32-byte key seals to 80 bytes. KEY must hold 32 bytes, as AES-256 reads that many.
pf::Bytes ReferenceClientApp::seal(const pf::Bytes& key, const pf::Bytes& plaintext) {
  pf::Bytes iv(32);
  require(RAND_bytes(iv.data(), 32) == 1, "IV");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  pf::Bytes out(32 + 16 + plaintext.size());
  int len = 0;
  // The IV length has to be set after the cipher is chosen and before the IV is loaded, as GCM
  // takes 12 bytes by default. The tag can be fetched only after the final call.
  require(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 32, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) == 1 &&
              EVP_EncryptUpdate(ctx.get(), out.data() + 48, &len, plaintext.data(),
                                static_cast<int>(plaintext.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), out.data() + 48 + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + 32) == 1,
          "sealing");
  std::copy(iv.data(), iv.data() + 32, out.data());
  return out;
}

// Answers nullopt for a wrong key, altered bytes or a short bundle. It wants at least one byte
// beyond the 48 of IV and tag, so a sealed empty plaintext is refused too.
std::optional<pf::Bytes> ReferenceClientApp::open(const pf::Bytes& key, const pf::Bytes& bundle) {
  if (bundle.size() < 49 || key.size() != 32) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  pf::Bytes plain(bundle.size() - 48);
  int len = 0;
  pf::Bytes tag(bundle.data() + 32, 16);
  const bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 32, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bundle.data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len, bundle.data() + 48, static_cast<int>(plain.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) == 1;
  // The final call checks the tag, so the decrypted bytes must not be handed out before it
  // succeeds.
  if (!ok) return std::nullopt;
  return plain;
}

std::string ReferenceClientApp::base64(const pf::Bytes& data) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte that the resize drops: 32
  // bytes make 44 characters in a buffer of 45.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

pf::Bytes ReferenceClientApp::fromBase64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return {};
  pf::Bytes out(text.size() / 4 * 3);
  const int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as zero bytes, so QQ== reports 3 and the two '=' bring that
  // down to the one real byte.
  std::size_t padding = 0;
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
  return pf::Bytes(out.data(), static_cast<std::size_t>(n) - padding);
}

pf::Bytes ReferenceClientApp::fromHex(const std::string& hex) { return bytesOfHex(hex).value_or(pf::Bytes()); }

std::vector<std::string> ReferenceClientApp::checkInParameter(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : lastCheckIn_) {
    if (key == name) values.push_back(value);
  }
  return values;
}

void ReferenceClientApp::handOverKeys(const pf::Bytes& appKey, const pf::Bytes& sharedKey,
                                      const pf::Bytes& firstUnlockKey) {
  appKey_ = appKey;
  sharedKey_ = sharedKey;
  firstUnlockKey_ = firstUnlockKey;
}

std::optional<std::string> ReferenceClientApp::answerCheckIn(const std::string& checkInURL,
                                                             const std::string& hostBundleIdentifier) {
  // Recorded before any check, so checkInParameter reflects this URL even when the answer is
  // nullopt. A repeated key or salt is refused like a missing one.
  lastCheckIn_ = queryPairs(checkInURL);
  const auto hostKey = checkInParameter("appPubKey");
  const auto salt = checkInParameter("bks");
  if (hostKey.size() != 1 || salt.size() != 1) return std::nullopt;
  // Reports travel under the bus key of the check-in before this one.
  const auto sealedReports = checkInParameter("rpt");
  // Has to run before busKey_ is replaced below. A first check-in has no earlier key, so its
  // reports are skipped; reports that fail to open are dropped and the answer goes on.
  if (sealedReports.size() == 1 && !busKey_.empty()) {
    if (auto envelope = open(busKey_, fromBase64(sealedReports[0]))) keepReports(*envelope);
  }
  busKey_ = deriveBusKey(scalar_, fromBase64(hostKey[0]), fromBase64(salt[0]), options_.appVerification,
                         options_.hostExecutableDigest);
  auto random32 = [] {
    pf::Bytes b(32);
    RAND_bytes(b.data(), 32);
    return b;
  };
  // An empty first-unlock key means that no keys were made or handed over yet. Keys already held
  // survive only with keepKeys set.
  if (!options_.keepKeys || firstUnlockKey_.empty()) {
    appKey_ = random32();
    sharedKey_ = random32();
    firstUnlockKey_ = random32();
  }
  const ReferenceClientMisbehaviour& bad = options_.misbehave;
  // One wrong key serves ak, sk and fk alike; cfg is still sealed under the real bus key.
  const pf::Bytes sealingKey = bad.sealUnderWrongKey ? random32() : busKey_;

  std::vector<std::pair<std::string, std::string>> answer;
  if (!bad.omitClientPublicKey) answer.emplace_back("clientPubKey", base64(publicKey_));
  if (!bad.omitAppAndSharedKeys) {
    pf::Bytes ak = seal(sealingKey, appKey_);
    // A sealed key is 80 bytes, so a length of 79 cuts off its last ciphertext byte.
    if (bad.sealedAppKeyLength) {
      pf::Bytes resized(*bad.sealedAppKeyLength);
      std::copy(ak.data(), ak.data() + std::min(ak.size(), resized.size()), resized.data());
      ak = resized;
    }
    answer.emplace_back("ak", base64(ak));
    if (!bad.omitSharedKey) answer.emplace_back("sk", base64(seal(sealingKey, sharedKey_)));
  }
  answer.emplace_back("fk", base64(seal(sealingKey, firstUnlockKey_)));
  if (options_.configurations) answer.emplace_back("cfg", base64(seal(busKey_, *options_.configurations)));
  if (options_.activity) answer.emplace_back("lat", *options_.activity);
  if (options_.appVerification) answer.emplace_back("appVerification", "yes");
  for (const std::string& settings : options_.settings) answer.emplace_back("settings", settings);
  // Walks a copy, since push_back would invalidate a loop over the vector itself. The extra pairs
  // land at the end, and each pair of that name is repeated: two settings with one extra copy make
  // four.
  for (const auto& [name, copies] : bad.repeat) {
    for (const auto& pair : std::vector(answer)) {
      if (pair.first == name) {
        for (int i = 0; i < copies; ++i) answer.push_back(pair);
      }
    }
  }
  // Values are joined without percent-encoding, so Base64's + and = stand in the URL as they are.
  std::string url = "lw" + hostBundleIdentifier + ":///appConfigurationsUpdated?";
  for (std::size_t i = 0; i < answer.size(); ++i) url += (i ? "&" : "") + answer[i].first + "=" + answer[i].second;
  return url;
}

// Negative numbers are sign-extended to 64 bits, as the wire format does for int32, so -1 takes
// ten bytes. The one check-in time fills both fields 8 and 9.
pf::Bytes ReferenceClientApp::authPolicy(int state, int checkinIntervalSecs, int deauthorizeMins, int retireMins,
                                         std::uint64_t lastSuccessfulCheckinSSE) {
  pf::Bytes out;
  varintField(out, 1, static_cast<std::uint64_t>(state));
  varintField(out, 2, static_cast<std::uint64_t>(static_cast<std::int64_t>(checkinIntervalSecs)));
  varintField(out, 3, static_cast<std::uint64_t>(static_cast<std::int64_t>(deauthorizeMins)));
  varintField(out, 4, static_cast<std::uint64_t>(static_cast<std::int64_t>(retireMins)));
  varintField(out, 8, lastSuccessfulCheckinSSE);
  varintField(out, 9, lastSuccessfulCheckinSSE);
  return out;
}

pf::Bytes ReferenceClientApp::lengthDelimitedField(int field, pf::ByteView value) {
  pf::Bytes out;
  bytesField(out, field, value);
  return out;
}

pf::Bytes ReferenceClientApp::integerField(int field, std::uint64_t value) {
  pf::Bytes out;
  varintField(out, field, value);
  return out;
}

pf::Bytes ReferenceClientApp::clipboardPolicy(int policyType) {
  pf::Bytes out;
  varintField(out, 1, static_cast<std::uint64_t>(policyType));
  return out;
}

// Fields 17 and 18 appear only when there are notifications, with one field 18 for each name; the
// activity key and name are written even when empty.
pf::Bytes ReferenceClientApp::passcodePolicy(bool required, int inactivityTimeoutSecs, int authMechanism,
                                             const pf::Bytes& activityKey, const std::string& activityName,
                                             const std::vector<std::string>& deviceLockNotifications) {
  pf::Bytes out;
  varintField(out, 1, required ? 1 : 0);
  varintField(out, 5, static_cast<std::uint64_t>(static_cast<std::int64_t>(inactivityTimeoutSecs)));
  bytesField(out, 7, activityKey);
  bytesField(out, 8, pf::ByteView(std::string_view(activityName)));
  varintField(out, 12, static_cast<std::uint64_t>(authMechanism));
  if (!deviceLockNotifications.empty()) {
    varintField(out, 17, 1);
    for (const std::string& name : deviceLockNotifications) bytesField(out, 18, pf::ByteView(std::string_view(name)));
  }
  return out;
}

// The text suits the activity option, which answerCheckIn puts into the URL unchanged.
std::string ReferenceClientApp::sealedActivity(const pf::Bytes& activityKey, double date) {
  pf::PlistDictionary record;
  record.set("lastActivityClockTime", pf::Plist(pf::Date::fromTimeIntervalSince1970(date)));
  auto written = pf::Plist(std::move(record)).write(pf::PlistFormat::Binary);
  require(written.has_value(), "activity record");
  return base64(seal(activityKey, *written));
}

// The type id is used twice, as the value of field 1 and as the number of the field holding the
// payload: 101 gives 08 65 and later the tag AA 06.
pf::Bytes ReferenceClientApp::configurationsEnvelope(const std::vector<ReferenceClientPolicy>& policies) {
  pf::PlistDictionary envelope;
  int index = 0;
  for (const ReferenceClientPolicy& policy : policies) {
    pf::Bytes message;
    varintField(message, 1, static_cast<std::uint64_t>(policy.typeId));
    bytesField(message, 2, pf::ByteView(std::string_view(policy.uuid)));
    varintField(message, 4, 0);                          // pending
    bytesField(message, policy.typeId, policy.payload);  // the policy's extension field is its type id
    envelope.set(std::to_string(index++), pf::Plist(std::move(message)));
  }
  auto written = pf::Plist(std::move(envelope)).write(pf::PlistFormat::Binary);
  require(written.has_value(), "configurations envelope");
  return *written;
}

// Needs an answered check-in for the bus key. The other items are read and put back because
// setItems replaces them all, while items already holding this host's configurations type are left
// out, so a second call replaces the first one's item.
bool ReferenceClientApp::serveConfigurations(const pf::Bytes& plaintext, const std::string& hostBundleIdentifier) {
  if (busKey_.empty()) return false;
  const std::string type = configurationsType(hostBundleIdentifier);
  pf::Id pasteboard = pf::Pasteboard::general();
  pf::PasteboardItems items;
  for (const pf::PasteboardItem& item : pf::msg::UIPasteboard::items(pasteboard)) {
    if (!item.contains(type)) items.push_back(item);
  }
  items.push_back(pf::PasteboardItem{{type, seal(busKey_, plaintext)}});
  pf::msg::UIPasteboard::setItems(pasteboard, items);
  return true;
}

std::optional<pf::Bytes> ReferenceClientApp::readReports(const std::string& hostBundleIdentifier,
                                                         const std::optional<pf::Bytes>& key) {
  auto sealed = pf::msg::UIPasteboard::dataForPasteboardTypeInItemSet(pf::Pasteboard::general(),
                                                                      reportsType(hostBundleIdentifier), std::nullopt);
  if (!sealed || sealed->empty()) return std::nullopt;
  // Only the first matching item is opened; if that fails, nothing is recorded and the answer is
  // nullopt.
  std::optional<pf::Bytes> envelope = open(key.value_or(busKey_), sealed->front());
  if (envelope) keepReports(*envelope);
  return envelope;
}

// Keeps reports and decoded aligned index for index: an item that is not data adds empty bytes and
// "<not data>". An envelope that does not parse as an array is still recorded, with both lists
// empty.
void ReferenceClientApp::keepReports(const pf::Bytes& envelope) {
  ReceivedReports received{envelope, {}, {}};
  std::optional<pf::Plist> root = pf::Plist::read(envelope);
  if (const pf::Plist::Array* items = root ? root->asArray() : nullptr) {
    for (const pf::Plist& item : *items) {
      const pf::Bytes* report = item.asData();
      received.reports.push_back(report ? *report : pf::Bytes());
      received.decoded.push_back(report ? protocDecodeRaw(*report) : "<not data>");
    }
  }
  received_.push_back(std::move(received));
}

}  // namespace lwtest
