// The URLs the client app opens on the app's scheme: the check-in answer and
// the log request.

#include <cctype>

#include "base/LWLog.h"
#include "engine/bus/LWAppInterfaceBus.h"
#include "engine/bus/LWAppInterfaceBusAnswerQuery.h"
#include "engine/bus/LWSDKSettingsMap.h"
#include "keys/Tools/LWBase64.h"
#include "keys/Tools/LWCryptoData.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/Queue.h"

namespace {

constexpr const char* kAnswerPath = "/appConfigurationsUpdated";
constexpr const char* kLogsPath = "/logs";

// Empty parts are kept: "a&&b" gives "a", "" and "b", and an empty text gives one empty part, so
// the caller has to filter.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The casts are needed because std::tolower is undefined for a negative value, which a plain char
// above 127 can have.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// TAKEN is true by default because a URL on the app's scheme counts as the bus's own even when it
// fails; only the foreign scheme in handleURL passes false.
LWBusURLOutcome failure(int code, bool taken = true) {
  LWBusURLOutcome outcome;
  outcome.taken = taken;
  outcome.fromClientApp = true;
  outcome.errorCode = code;
  outcome.errorDescription = LWAppInterfaceBusImpl::errorDescriptionForCode(code);
  return outcome;
}

LWBusURLOutcome invalidOutcome(const std::string& scheme) {
  LWLog::lwLogAtLevel(LWLogLevelError, "Invalid %@: URL.", scheme);
  return failure(LWHandleURLErrorInvalidURL);
}

}  // namespace

// Checks the scheme, then the sender, then the path, so neither handler parses a query unless the
// named source is the client app. A foreign scheme gives an outcome that is not taken; a missing
// or wrong source gives one that is taken but not marked as from the client app. handleAnswer may
// re-enter here with a log URL.
LWBusURLOutcome LWAppInterfaceBusImpl::handleURL(const pf::URL& url, const std::optional<std::string>& source) {
  const std::string scheme = url.scheme().value_or("");
  if (!isAppScheme(url)) {
    LWLog::lwLogAtLevel(LWLogLevelVerbose, "URL scheme %@ is not valid.", scheme);
    LWBusURLOutcome outcome = failure(LWHandleURLErrorInvalidScheme, false);
    outcome.fromClientApp = false;
    return outcome;
  }
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "Received %@: URL.", scheme);
  if (!source || !isQVClientBundleID(*source)) {
    LWLog::lwLogAtLevel(LWLogLevelVerbose, "Source application %@ is not a valid source apps.", source.value_or(""));
    LWBusURLOutcome outcome = invalidOutcome(scheme);
    outcome.fromClientApp = false;
    return outcome;
  }
  if (url.path() == kLogsPath) return handleLogRequest(url, *source);
  if (url.path() == kAnswerPath) return handleAnswer(url, *source);
  // Another path on the app's scheme sets no error; apart from the sender mark the outcome keeps
  // its defaults.
  LWBusURLOutcome outcome;
  outcome.fromClientApp = true;
  return outcome;
}

// Opens the keys before the delegate hears of any result: the app and shared keys as a pair, then
// the first-unlock key. Settings, app keys, first-unlock key, configurations and activity data
// then go out in that order. Apart from a failed app verification, an error before keep() leaves
// the stored client key and verification flag as they were.
LWBusURLOutcome LWAppInterfaceBusImpl::handleAnswer(const pf::URL& url, const std::string& source) {
  namespace busDelegate = lw::msg::LWAppInterfaceBusDelegate;
  const std::string scheme = url.scheme().value_or("");
  if (!url.query()) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Missing client public key in the URL.");
    LWLog::lwLogAtLevel(LWLogLevelError, "Invalid %@: URL.", scheme);
    return failure(LWHandleURLErrorMissingClientKey);
  }

  LWBusAnswerQuery answer = LWReadBusAnswerQuery(*url.query());
  if (answer.refused) return invalidOutcome(scheme);

  if (!answer.clientPubKey) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Missing client public key in the URL.");
    LWLog::lwLogAtLevel(LWLogLevelError, "Invalid %@: URL.", scheme);
    return failure(LWHandleURLErrorMissingClientKey);
  }
  // The answer's own key and flag open it; they are kept only once it has
  // opened, so an answer that fails changes nothing the bus holds.
  const bool appVerification = appVerificationEnabled_.load() || answer.appVerification;
  // Combines the answer's public key with the private key and salt of the last request, so it is
  // null when no request's values are held, as after retire().
  std::shared_ptr<LWSensitiveData> key = busKeyFor(KeyPair::Current, &*answer.clientPubKey, appVerification);
  if (!key) return failure(LWHandleURLErrorNoBusKey);
  // The lock spans only the assignment, so mutex_ is free again when the delegate calls follow.
  // The flag is only raised here: a later answer without "appVerification=yes" does not lower it.
  auto keep = [&] {
    {
      pf::MutexLock lock(mutex_);
      clientPubKey_ = *answer.clientPubKey;
    }
    if (answer.appVerification) appVerificationEnabled_ = true;
  };

  const pf::Bytes none;
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Encrypted AK data: %@", LWLog::redactBytes(answer.ak.value_or(none)));
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Encrypted SK data: %@", LWLog::redactBytes(answer.sk.value_or(none)));
  // Both keys or neither. With neither, the answer is still read on and didReceiveAppKey is simply
  // not sent.
  if (answer.ak.has_value() != answer.sk.has_value()) return invalidOutcome(scheme);
  std::optional<LWSecretBytes> appKey, sharedKey;
  if (answer.ak) {
    appKey = LWAES256GCMDecryptBundle(key->view(), *answer.ak);
    sharedKey = LWAES256GCMDecryptBundle(key->view(), *answer.sk);
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Decrypted AK data: %@",
                        LWLog::redactBytes(appKey ? appKey->view() : pf::ByteView()));
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Decrypted SK data: %@",
                        LWLog::redactBytes(sharedKey ? sharedKey->view() : pf::ByteView()));
    if (!appKey || !sharedKey) {
      LWBusURLOutcome outcome = invalidOutcome(scheme);
      // Failing to open proves a failed verification only if verification is on and the app key
      // does not open under the previous request's values either. A late answer just returns the
      // invalid URL error and leaves the current check-in waiting for its own answer.
      if (appVerification && !answersSupersededRequest(answer.ak, answer.clientPubKey, appVerification)) {
        // The client app derived another key: it saw another executable.
        keep();
        // Retired before the delegate is told, so that during the callback no bus key can be
        // derived from the failed check-in.
        retire();
        tellDelegate(busDelegate::appVerificationFailed);
      }
      return outcome;
    }
  }

  LWLog::lwLogAtLevel(LWLogLevelDebug, "Encrypted FK data: %@", LWLog::redactBytes(answer.fk.value_or(none)));
  std::optional<LWSecretBytes> firstUnlockKey;
  if (answer.fk) firstUnlockKey = LWAES256GCMDecryptBundle(key->view(), *answer.fk);
  // Covers a first-unlock key that is absent as well as one that does not open: unlike the app
  // keys, it is required.
  if (!firstUnlockKey) return invalidOutcome(scheme);
  keep();

  if (!answer.settings) {
    LWLog::lwLogAtLevel(LWLogLevelWarning, "No SDK settings found in the URL, using default");
    // The delegate thus receives a settings map with each accepted answer, never nil.
    answer.settings = LWSDKSettingsMap::make();
  }
  tellDelegate(busDelegate::didReceiveSettings, pf::Id(answer.settings));
  if (appKey) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Received ak %@, sk %@", LWLog::redactBytes(appKey->view()),
                        LWLog::redactBytes(sharedKey->view()));
    tellDelegate(busDelegate::didReceiveAppKey, pf::Id(appKey->sensitiveData()), pf::Id(sharedKey->sensitiveData()));
  }
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Received fk %@", LWLog::redactBytes(firstUnlockKey->view()));
  tellDelegate(busDelegate::didReceiveFirstUnlockKey, pf::Id(firstUnlockKey->sensitiveData()));

  if (answer.cfg) {
    // Opened after the settings and keys were delivered and kept, so a failure here does not take
    // them back. It does end the call before the activity data and a pending log request are
    // looked at.
    std::optional<LWSecretBytes> configurations = LWAES256GCMDecryptBundle(key->view(), *answer.cfg);
    if (!configurations) {
      LWLog::lwLogAtLevel(LWLogLevelDebug, "Missing configurations data");
      LWLog::lwLogAtLevel(LWLogLevelError, "Invalid %@: URL", scheme);
      return failure(LWHandleURLErrorInvalidURL);
    }
    tellDelegate(busDelegate::didReceiveConfigurations, pf::Id(configurations->sensitiveData()));
  }

  LWBusURLOutcome outcome;
  outcome.taken = true;
  outcome.fromClientApp = true;
  if (answer.lat) {
    pf::Id target = delegate();
    // The activity data is handed over still sealed. No delegate, no such method or a false result
    // turns the outcome into an error, yet a pending log request is still served below and its
    // outcome then replaces this one.
    const bool used = target && pf::respondsToSelector(target.get(), busDelegate::handleEncryptedActivityData) &&
                      busDelegate::handleEncryptedActivityData(target, pf::retain(this), *answer.lat);
    if (!used) outcome = failure(LWHandleURLErrorInvalidURL);
  }
  // A log request that came without a usable key was left pending and is replayed now, with the
  // same source so that it passes the sender check. The key cannot be null at this point, so the
  // URL reads "hasKeys=yes".
  if (logsCommandPending_.load()) {
    std::optional<pf::URL> replay =
        pf::URL::parse(pf::format("%@:///logs?hasKeys=%@", appScheme(), std::string(key ? "yes" : "no")));
    if (replay) return handleURL(*replay, source);
  }
  return outcome;
}

// Example: request A, request B, then the answer to A. Its app key fails under B's values but
// opens under A's, so this returns true. Only the one request before the last is remembered; an
// answer to an older one returns false.
bool LWAppInterfaceBusImpl::answersSupersededRequest(const std::optional<pf::Bytes>& sealedKey,
                                                     const std::optional<pf::Bytes>& clientPubKey,
                                                     bool appVerification) {
  if (!sealedKey || !clientPubKey) return false;
  std::shared_ptr<LWSensitiveData> key = busKeyFor(KeyPair::Superseded, &*clientPubKey, appVerification);
  if (!key || !LWAES256GCMDecryptBundle(key->view(), *sealedKey)) return false;
  LWLog::lwLogAtLevel(LWLogLevelError, "Ignoring an answer to a superseded checkin request.");
  return true;
}

// Either starts the log export at once or marks the request pending and asks for a check-in, whose
// answer makes handleAnswer replay it.
LWBusURLOutcome LWAppInterfaceBusImpl::handleLogRequest(const pf::URL& url, const std::string&) {
  bool hasKeys = false;
  for (const std::string& component : split(url.query().value_or(""), '&')) {
    const std::size_t equals = component.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    if (equalsIgnoringCase(component.substr(0, equals), "hasKeys")) {
      // The last one wins: "hasKeys=yes&hasKeys=no" ends as false.
      hasKeys = equalsIgnoringCase(component.substr(equals + 1), "yes");
    }
  }
  LWBusURLOutcome outcome;
  outcome.taken = true;
  outcome.fromClientApp = true;
  // Both sides must hold the key: the client app says so in the URL, and the bus must be able to
  // derive its own.
  if (hasKeys && busKey()) {
    logsCommandPending_ = false;
    writeLogsToPasteboardWithCompletion([](bool staged) {
      std::optional<pf::URL> answer =
          pf::URL::parse(pf::format("lanternway:///logs?appName=%@&hasLogs=%@", base64OfText(bundleDisplayName()),
                                    std::string(staged ? "yes" : "no")));
      if (!answer) return;
      // The export may complete off the main queue, while the URL has to be opened on it. The URL
      // is captured by value because the local one is gone when the block runs.
      pf::dispatchAsync(pf::mainQueue(), [url = *answer] {
        LWLog::lwLogAtLevel(LWLogLevelDebug, "Calling: %@", url.absoluteString());
        if (auto app = pf::Application::shared()) app->openURL(url, {}, [](bool) {});
      });
    });
    return outcome;
  }
  outcome = failure(LWHandleURLErrorNoBusKey);
  // Set before the delegate is told, so that the answer to the check-in it starts finds the
  // request pending.
  logsCommandPending_ = true;
  tellDelegate(lw::msg::LWAppInterfaceBusDelegate::needsCheckin, true, false);
  return outcome;
}
