#pragma once

// A reference client app, written on OpenSSL and the platform only (never on
// the SDK's bus, key or sealing code), so that the SDK and this peer cannot
// share one mistake. It answers "lanternway:///checkIn" with the host app's
// "/appConfigurationsUpdated" URL carrying its public key, the sealed app,
// shared and first-unlock keys, sealed configurations and the settings; it
// serves the configurations item on the general pasteboard and opens the
// reports item the host app leaves there. On request it misbehaves.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Bytes.h"
#include "platform/foundation/URL.h"

namespace lwtest {

// Ways to misbehave in an answer.
struct ReferenceClientMisbehaviour {
  std::optional<std::size_t> sealedAppKeyLength;  // cut or pad "ak" to this many bytes
  std::map<std::string, int> repeat;              // parameter name -> extra copies
  bool sealUnderWrongKey = false;                 // "ak", "sk", "fk" under another key
  bool omitSharedKey = false;                     // "ak" without "sk"
  bool omitAppAndSharedKeys = false;
  bool omitClientPublicKey = false;
};

// One policy the client app hands out: its type id, uuid and payload (the
// policy message's bytes).
struct ReferenceClientPolicy {
  int typeId = 0;
  std::string uuid;
  pf::Bytes payload;
};

struct ReferenceClientOptions {
  bool appVerification = false;
  // The host app's executable digest, handed over by the test.
  pf::Bytes hostExecutableDigest;
  std::vector<std::string> settings{"l"};   // each value a "settings" parameter
  std::optional<pf::Bytes> configurations;  // "cfg" plaintext
  std::optional<std::string> activity;      // "lat", already Base64 text
  // Later answers hand over the keys of the first again, as a client app
  // does for one host app (else each answer makes new ones).
  bool keepKeys = false;
  ReferenceClientMisbehaviour misbehave;
};

class ReferenceClientApp {
 public:
  explicit ReferenceClientApp(ReferenceClientOptions options = {});
  ~ReferenceClientApp();
  ReferenceClientApp(const ReferenceClientApp&) = delete;
  ReferenceClientApp& operator=(const ReferenceClientApp&) = delete;

  ReferenceClientOptions& options() { return options_; }

  // The answer URL for a check-in URL, on the host app's scheme; nullopt when
  // the check-in URL lacks its key or salt.
  std::optional<std::string> answerCheckIn(const std::string& checkInURL, const std::string& hostBundleIdentifier);

  // Hands over these keys from the next answer on, as a client app does
  // with the keys it kept for the host app from an earlier run of its own
  // (with keepKeys they stay for every later answer).
  void handOverKeys(const pf::Bytes& appKey, const pf::Bytes& sharedKey, const pf::Bytes& firstUnlockKey);

  // The keys of the last answer.
  const pf::Bytes& busKey() const { return busKey_; }
  const pf::Bytes& appKey() const { return appKey_; }
  const pf::Bytes& sharedKey() const { return sharedKey_; }
  const pf::Bytes& firstUnlockKey() const { return firstUnlockKey_; }
  // The values of one parameter of the last check-in URL.
  std::vector<std::string> checkInParameter(const std::string& name) const;

  // Seals the configurations under the last bus key and leaves them on the
  // general pasteboard for the host app.
  bool serveConfigurations(const pf::Bytes& plaintext, const std::string& hostBundleIdentifier);
  // Opens the host app's reports item under the given key (default: the last bus key).
  std::optional<pf::Bytes> readReports(const std::string& hostBundleIdentifier,
                                       const std::optional<pf::Bytes>& key = std::nullopt);

  // Policies as the client app encodes them (protocol-buffers wire format
  // written by hand): the auth policy (type 103) and the clipboard policy
  // (type 101); the envelope is a binary property list of the configuration
  // messages keyed "0", "1", ...
  static pf::Bytes authPolicy(int state, int checkinIntervalSecs, int deauthorizeMins, int retireMins,
                              std::uint64_t lastSuccessfulCheckinSSE);
  static pf::Bytes clipboardPolicy(int policyType);
  // The passcode policy (type 106): required or not, the inactivity timeout,
  // the authentication mechanism, the activity pasteboard's key and name and,
  // when notifications are named, the container locked on device lock with
  // those Darwin notifications as its listeners.
  static pf::Bytes passcodePolicy(bool required, int inactivityTimeoutSecs, int authMechanism,
                                  const pf::Bytes& activityKey, const std::string& activityName,
                                  const std::vector<std::string>& deviceLockNotifications = {});
  // The "lat" text: the client's last activity at DATE (seconds since 1970)
  // as a binary property list, sealed under the activity key, Base64.
  static std::string sealedActivity(const pf::Bytes& activityKey, double date);
  static pf::Bytes configurationsEnvelope(const std::vector<ReferenceClientPolicy>& policies);
  // One length-delimited field (text, bytes or a message): appended to a
  // policy's bytes it adds a field the helpers above leave out.
  static pf::Bytes lengthDelimitedField(int field, pf::ByteView value);
  // One varint field (an integer, an enum or a boolean).
  static pf::Bytes integerField(int field, std::uint64_t value);
  // Every reports envelope received (a check-in's "rpt", opened under the
  // previous bus key, and each reports item read), each report decoded by
  // `protoc --decode_raw`, never by the SDK's schema.
  struct ReceivedReports {
    pf::Bytes envelope;
    std::vector<pf::Bytes> reports;    // the envelope's items
    std::vector<std::string> decoded;  // protoc's text of each
  };
  const std::vector<ReceivedReports>& receivedReports() const { return received_; }

  // The primitives, on OpenSSL directly.
  static pf::Bytes deriveBusKey(const pf::Bytes& ownScalar, const pf::Bytes& peerPublicKey, const pf::Bytes& salt,
                                bool appVerification, const pf::Bytes& executableDigest);
  static pf::Bytes seal(const pf::Bytes& key, const pf::Bytes& plaintext);
  static std::optional<pf::Bytes> open(const pf::Bytes& key, const pf::Bytes& bundle);
  static std::string base64(const pf::Bytes& data);
  static pf::Bytes fromBase64(const std::string& text);
  // Empty when HEX is not an even number of hex digits (HexText.h).
  static pf::Bytes fromHex(const std::string& hex);

 private:
  ReferenceClientOptions options_;
  pf::Bytes scalar_;     // own private scalar, 32 bytes big-endian
  pf::Bytes publicKey_;  // compressed
  pf::Bytes busKey_, appKey_, sharedKey_, firstUnlockKey_;
  std::vector<std::pair<std::string, std::string>> lastCheckIn_;
  std::vector<ReceivedReports> received_;
  void keepReports(const pf::Bytes& envelope);
};

}  // namespace lwtest
