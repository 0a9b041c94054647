/*
 * Turns the query of a check-in answer into a struct of decoded but still sealed items. The reader
 * cuts the query at each "&" and passes the parts in order to an item reader, which fills one slot
 * per known name. The first part it rejects sets the refused flag and ends the reading, leaving
 * the items read before it in place.
 */
#include "engine/bus/LWAppInterfaceBusAnswerQuery.h"

#include <string>

#include "base/LWLog.h"
#include "keys/Tools/LWBase64.h"
#include "platform/foundation/URL.h"

namespace {

// A 32-byte key sealed as a GCM bundle: IV, tag, ciphertext.
constexpr std::size_t kSealedKeyLength = 80;

// One sealed key of the answer ("ak", "sk", "fk").
struct SealedKeyRule {
  const char* name;
  const char* repeated;
  const char* badLength;
};
// The order matters: readItem picks the rule by index, 0 for "ak", 1 for "sk" and 2 for "fk".
constexpr SealedKeyRule kSealedKeys[] = {
    {"ak", "Multiple encrypted app key in the URL.", "Incorrect encrypted app key data length."},
    {"sk", "Multiple encrypted shared key in the URL.", "Incorrect encrypted shared key data length."},
    {"fk", "Multiple encrypted first unlock key in the URL.", "Incorrect encrypted first unlock key data length."},
};

// Reads one "name=value" part into ANSWER; false to refuse the query.
bool readItem(std::string_view component, LWBusAnswerQuery& answer) {
  // Only the first "=" separates, so Base64 padding stays in the value: "cfg=AAA=" gives "cfg" and
  // "AAA=".
  const std::size_t equals = component.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view name = component.substr(0, equals);
  // Percent-decoding keeps "+" (Base64 carries it); a bad escape reads as empty.
  const std::string value = pf::percentDecode(component.substr(equals + 1)).value_or("");
  auto once = [&](std::optional<pf::Bytes>& slot, const char* repeated) {
    if (slot) {
      LWLog::lwLogAtLevelMessage(LWLogLevelDebug, repeated);
      return false;
    }
    slot = qvlwDataFromBase64String(value);
    return true;
  };
  if (name == "clientPubKey") return once(answer.clientPubKey, "Client public key already exists.");
  if (name == "ak" || name == "sk" || name == "fk") {
    const SealedKeyRule& rule = kSealedKeys[name == "ak" ? 0 : name == "sk" ? 1 : 2];
    std::optional<pf::Bytes>& slot = name == "ak" ? answer.ak : name == "sk" ? answer.sk : answer.fk;
    if (!once(slot, rule.repeated)) return false;
    if (slot->size() != kSealedKeyLength) {
      LWLog::lwLogAtLevelMessage(LWLogLevelDebug, rule.badLength);
      // Emptied so that a refused answer does not carry a key of the wrong length.
      slot.reset();
      return false;
    }
  } else if (name == "cfg") {
    return once(answer.cfg, "Multiple encrypted config data in the URL.");
  } else if (name == "lat") {
    return once(answer.lat, "Multiple encrypted activity data in the URL.");
  } else if (name == "appVerification" && value == "yes") {
    answer.appVerification = true;
  } else if (name == "settings") {
    // Not guarded against repetition: a second "settings" replaces the first.
    answer.settings = LWSDKSettingsMap::make(value);
  }
  // Unknown names, and "appVerification" with a value other than exactly "yes", are passed over
  // without refusing the query.
  return true;
}

}  // namespace

LWBusAnswerQuery LWReadBusAnswerQuery(std::string_view query) {
  LWBusAnswerQuery answer;
  for (;;) {
    const std::size_t end = query.find('&');
    // An empty part has no "=" and is refused, so an empty query, "a=1&&b=2" and a trailing "&"
    // all end here.
    if (!readItem(query.substr(0, end), answer)) {
      answer.refused = true;
      return answer;
    }
    if (end == std::string_view::npos) return answer;
    query.remove_prefix(end + 1);
  }
}
