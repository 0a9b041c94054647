/*
 * Runs this app's side of the exchange with the client app, which goes through URLs the system
 * opens. A check-in makes a new key pair and salt, puts the public half and the app's details in a
 * URL and opens it on the main queue; a refused or failed opening comes back as a needsCheckin
 * message to the delegate. One flag, checkInRequested_, holds off further requests until the app
 * changes between background and foreground or the opening fails. The keys, the delegate and the
 * log exporter are guarded by mutex_, and the bus key is derived anew from the stored pair at each
 * use.
 */
#include "engine/bus/LWAppInterfaceBus.h"

#include "engine/reports/LWAppIcon.h"
#include "base/LWLog.h"
#include "engine/logging/LWLogFile.h"
#include "engine/bus/LWSDKCapabilities.h"
#include "engine/bus/NSBundle+Lanternway.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/keychain/NSData+LWKeychain.h"
#include "keys/Tools/LWBase64.h"
#include "keys/Tools/LWCryptoData.h"
#include "engine/bus/LWAppInterfaceBusKey.h"
#include "engine/bus/detail/LWOpeningWatch.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/AppProcess.h"
#include "platform/app/PerProcess.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/RootMessages.h"

extern "C" {
// Keys of the dictionary checkinWithParameters reads. reportsData holds data; isFirstTime,
// hasEncryptionKeys, isForce and shouldWaitForResult are flags; the rest are strings. A value of
// another type is treated as missing or empty, not as an error.
const char* const LWAppInterfaceBusCheckinParameterKeyReportsData = "reportsData";
const char* const LWAppInterfaceBusCheckinParameterKeyAppName = "appName";
const char* const LWAppInterfaceBusCheckinParameterKeyAppVersion = "appVersion";
const char* const LWAppInterfaceBusCheckinParameterKeyAppShortVersion = "appShortVersion";
const char* const LWAppInterfaceBusCheckinParameterKeyWrapperVersion = "wrapperVersion";
const char* const LWAppInterfaceBusCheckinParameterKeyIsFirstTime = "isFirstTime";
const char* const LWAppInterfaceBusCheckinParameterKeyHasEncryptionKeys = "hasEncryptionKeys";
const char* const LWAppInterfaceBusCheckinParameterKeyEncodedActivity = "encodedActivity";
const char* const LWAppInterfaceBusCheckinParameterKeyLibraryVersion = "libraryVersion";
const char* const LWAppInterfaceBusCheckinParameterKeyIsForce = "isForce";
const char* const LWAppInterfaceBusCheckinParameterKeyShouldWaitForResult = "shouldWaitForResult";
}

namespace {

// In bytes; as Base64 in the check-in URL this becomes 44 characters.
constexpr std::size_t kSaltLength = 32;

// Keychain items of earlier versions of the library, removed when the bus is made.
const char* const kLegacyKeychainServices[] = {
    "com.quorvane.lanternway.AppKey",    "com.quorvane.lanternway.ClientKey",    "com.quorvane.lanternway.AppPrivKey",
    "com.quorvane.lanternway.AppPubKey", "com.quorvane.lanternway.ClientPubKey", "com.quorvane.lanternway.BusKeySalt",
};

const pf::Plist* parameter(const pf::PlistDictionary& parameters, const char* key) { return parameters.find(key); }

bool boolParameter(const pf::PlistDictionary& parameters, const char* key) {
  const pf::Plist* value = parameter(parameters, key);
  return value && value->boolValue();
}

// A missing value and one that is not a string both give empty text, so the check-in URL still
// carries the field, as in "&appName=&appVersion=".
std::string stringParameter(const pf::PlistDictionary& parameters, const char* key) {
  const pf::Plist* value = parameter(parameters, key);
  const std::string* text = value ? value->asString() : nullptr;
  return text ? *text : std::string();
}

const char* yesNo(bool value) { return value ? "yes" : "no"; }

std::shared_ptr<pf::Application> application() { return pf::Application::shared(); }

// The completion form of the opening exists from system version 10; the
// dialog watch serves from 9 on.
constexpr const char* kCompletionSystemVersion = "10";
constexpr const char* kOpeningWatchSystemVersion = "9";

bool systemVersionAtLeast(const char* version) {
  pf::AppProcess* process = pf::AppProcess::current();
  // Without a current process the check passes for every version, which selects the newer way of
  // opening.
  return !process || process->device().systemVersionAtLeast(version);
}

// Asks for the method as well as the version, so an application object that lacks it takes the
// path without a completion.
bool offersOpeningWithCompletion(const std::shared_ptr<pf::Application>& app) {
  return systemVersionAtLeast(kCompletionSystemVersion) &&
         pf::respondsToSelector(app.get(), pf::msg::UIApplication::openURLOptions);
}

}  // namespace

std::string LWAppInterfaceBusImpl::base64OfText(const std::string& text) {
  return qvlwBase64Encode(pf::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string LWAppInterfaceBusImpl::bundleDisplayName() { return LWMainBundleInfo::displayName(); }

std::string LWAppInterfaceBusImpl::mainBundleIdentifier() {
  std::shared_ptr<pf::Bundle> bundle = pf::Bundle::mainBundle();
  return bundle ? bundle->bundleIdentifier().value_or("") : "";
}

pf::Protocol* LWAppInterfaceBusDelegateProtocol() {
  namespace busDelegate = lw::msg::LWAppInterfaceBusDelegate;
  return pf::ProtocolBuilder("LWAppInterfaceBusDelegate")
      .adopt("NSObject")
      .method(busDelegate::didReceiveSettings)
      .method(busDelegate::didReceiveConfigurations)
      .method(busDelegate::appVerificationFailed)
      .method(busDelegate::didReceiveAppKey)
      .method(busDelegate::didReceiveFirstUnlockKey)
      .method(busDelegate::needsCheckin)
      .method(busDelegate::willFlipToAgent)
      .method(busDelegate::handleEncryptedActivityData)
      .build();
}

pf::Class* LWAppInterfaceBusImpl::runtimeClass() {
  static pf::Class* cls = pf::ClassBuilder("LWAppInterfaceBus").native<LWAppInterfaceBusImpl>().build();
  return cls;
}

PF_REGISTER_CLASS("LWAppInterfaceBus", &LWAppInterfaceBusImpl::runtimeClass);

// Run for its effect alone: the protocol is built here and the returned pointer is dropped.
PF_LOAD_CODE(LWAppInterfaceBusDelegateProtocol) { LWAppInterfaceBusDelegateProtocol(); }

std::shared_ptr<LWAppInterfaceBusImpl> LWAppInterfaceBusImpl::sharedInstance() {
  // The slot is allocated and never deleted, so it stays usable while other static objects are
  // being destroyed at exit.
  static auto* slot = new pf::PerProcess<LWAppInterfaceBusImpl>();
  return slot->get([] { return pf::make<LWAppInterfaceBusImpl>(); });
}

LWAppInterfaceBusImpl::LWAppInterfaceBusImpl()
    : executableDigest_(LWMainExecutableDigest()),
      // The log store's export answers the client app's log request.
      logExporter_([](std::function<void(std::optional<pf::Bytes>)> completion) {
        LWLogFile::sharedInstance()->exportLogsWithCompletion(std::move(completion));
      }) {
  // The old items are looked up by service with the bundle identifier as account. The deletion
  // runs each time a bus is made, and its result is not looked at.
  const std::string account = mainBundleIdentifier();
  for (const char* service : kLegacyKeychainServices) LWKeychain::lw_deleteKeychainDataWithService(service, account);
}

const std::string& LWAppInterfaceBusImpl::appScheme() {
  // Per process: each app process has its own main bundle.
  static auto* slot = new pf::PerProcess<std::string>();
  // For a bundle identifier of "com.example.app" the scheme is "lwcom.example.app".
  return *slot->get([] { return std::make_shared<std::string>("lw" + mainBundleIdentifier()); });
}

bool LWAppInterfaceBusImpl::isAppScheme(const pf::URL& url) { return url.scheme() == appScheme(); }

bool LWAppInterfaceBusImpl::isQVClientPresent() {
  auto app = application();
  auto url = pf::URL::parse("lanternway:");
  return app && url && app->canOpenURL(*url);
}

const std::set<std::string>& LWAppInterfaceBusImpl::clientBundleIdentifiers() {
  // The client app's editions.
  static const std::set<std::string> identifiers{
      kLWClientAppBundleIdentifier,        "com.quorvane.fieldhand.beta",       "com.quorvane.fieldhand.dev",
      "com.quorvane.fieldhand.qa",         "com.quorvane.fieldhand.enterprise", "com.quorvane.fieldhand.education",
      "com.quorvane.fieldhand.government", "com.quorvane.fieldhand.eu",         "com.quorvane.fieldhand.cn",
      "com.quorvane.fieldhand.internal",   "com.quorvane.fieldhand.nightly",    "com.quorvane.fieldhand.staging",
      "com.quorvane.fieldhand.legacy",
  };
  return identifiers;
}

// The match is exact, so a new edition is not recognised until its full identifier is added to the
// set.
bool LWAppInterfaceBusImpl::isQVClientBundleID(const std::string& bundleIdentifier) {
  return clientBundleIdentifiers().count(bundleIdentifier) != 0;
}

// Codes outside the switch get the general text. The English sentence doubles as the key of the
// translation, so rewording it here also means changing the key in the string tables.
std::string LWAppInterfaceBusImpl::errorDescriptionForCode(int code) {
  const char* english = "An unknown error occurred.";
  switch (code) {
    case LWHandleURLErrorInvalidURL: english = "Handle failed because of invalid URL."; break;
    case LWHandleURLErrorInvalidScheme: english = "URL scheme is not valid."; break;
    case LWHandleURLErrorMissingClientKey: english = "Missing client public key in the URL."; break;
    case LWHandleURLErrorNoBusKey: english = "App was killed during checkin."; break;
    default: break;
  }
  std::shared_ptr<pf::Bundle> bundle = pf::Bundle::mainBundle();
  std::string text = bundle ? bundle->localizedString(english, std::string(), std::nullopt) : std::string();
  return text.empty() ? std::string(english) : text;
}

void LWAppInterfaceBusImpl::setDelegate(const pf::Id& delegate) {
  pf::MutexLock lock(mutex_);
  delegate_ = delegate;
}

pf::Id LWAppInterfaceBusImpl::delegate() {
  pf::MutexLock lock(mutex_);
  // The bus holds its delegate weakly: the answer is null once the delegate is gone, and otherwise
  // keeps it alive while the caller uses it.
  return delegate_.lock();
}

// Drops both key pairs, after which busKey answers null until a new check-in makes a pair. The
// check-in flag, the watch and the timer are left alone; stop ends the last two.
void LWAppInterfaceBusImpl::retire() {
  pf::MutexLock lock(mutex_);
  appPrivKey_.reset();
  appPubKey_.clear();
  clientPubKey_.clear();
  busKeySalt_.clear();
  supersededPrivKey_.reset();
  supersededSalt_.clear();
}

std::shared_ptr<LWSensitiveData> LWAppInterfaceBusImpl::busKey() {
  return busKeyFor(KeyPair::Current, nullptr, appVerificationEnabled_.load());
}

// Derives the key from the current pair or the one before it. A given clientPubKey replaces the
// stored one for this call only, so a key can be tried without being kept. The private key and the
// salt must come from the same check-in, which is why both are chosen by PAIR. A missing private
// key or a failed derivation answers null.
std::shared_ptr<LWSensitiveData> LWAppInterfaceBusImpl::busKeyFor(KeyPair pair, const pf::Bytes* clientPubKey,
                                                                  bool appVerification) {
  pf::MutexLock lock(mutex_);
  const std::shared_ptr<LWDummyContainer>& container = pair == KeyPair::Current ? appPrivKey_ : supersededPrivKey_;
  if (!container) return nullptr;
  std::shared_ptr<LWSensitiveData> privateKey = container->data();
  if (!privateKey) return nullptr;
  LWBusKeyInputs inputs;
  inputs.privateKey = privateKey->view();
  inputs.clientPublicKey = clientPubKey ? *clientPubKey : clientPubKey_;
  inputs.salt = pair == KeyPair::Current ? busKeySalt_ : supersededSalt_;
  inputs.appVerification = appVerification;
  if (executableDigest_) inputs.executableDigest = *executableDigest_;
  std::optional<LWSecretBytes> key = LWDeriveBusKey(inputs);
  if (!key) return nullptr;
  return key->sensitiveData();
}

// Seals under the current pair, so what is sealed before a check-in swaps the pair and what is
// sealed after it use different keys.
std::optional<pf::Bytes> LWAppInterfaceBusImpl::sealUnderBusKey(pf::ByteView plaintext) {
  std::shared_ptr<LWSensitiveData> key = busKey();
  if (!key) return std::nullopt;
  std::optional<LWSealedBytes> sealed = LWAES256GCMEncryptBundle(key->view(), plaintext);
  if (!sealed) return std::nullopt;
  return pf::Bytes(pf::ByteView(*sealed));
}

// Returns true once the opening is queued, not once the client app has opened; a later refusal or
// failure arrives through the delegate. A false answer with the flag already set means an earlier
// request is still out.
bool LWAppInterfaceBusImpl::checkinWithParameters(const pf::PlistDictionary& parameters, bool* reportsSealed) {
  if (reportsSealed) *reportsSealed = false;
  if (checkInRequested_.load()) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Ignoring checkin request because one has already been requested");
    return false;
  }
  if (!isQVClientPresent()) return false;
  // Set before the work begins, so a second call made meanwhile is turned away. The failure exits
  // below clear it again, or later check-ins would be ignored.
  checkInRequested_ = true;

  // Reports go out under the previous check-in's key, before the new pair exists.
  std::optional<pf::Bytes> sealedReports;
  if (const pf::Plist* reports = parameter(parameters, LWAppInterfaceBusCheckinParameterKeyReportsData);
      reports && reports->asData()) {
    sealedReports = sealUnderBusKey(*reports->asData());
    if (sealedReports) writeEncryptedReports(sealedReports);
  }

  std::optional<LWSecretBytes> salt = LWRandBytes(kSaltLength);
  pf::Bytes publicKey;
  LWSecretBytes privateKey;
  if (!salt || !LWECDHGenKeys(&publicKey, &privateKey)) {
    checkInRequested_ = false;
    return false;
  }
  {
    pf::MutexLock lock(mutex_);
    // The pair in use moves aside, where busKeyFor can still reach it. Only one older pair is
    // held: with pairs A, B and C made in turn, making C discards A. Private key and salt move
    // under one lock so that no reader sees a key with the wrong salt.
    supersededPrivKey_ = std::move(appPrivKey_);
    supersededSalt_ = std::move(busKeySalt_);
    appPrivKey_ = LWDummyContainer::containerWithData(privateKey.view());
    appPubKey_ = publicKey;
    busKeySalt_ = pf::Bytes(salt->view());
  }

  const bool waiting = boolParameter(parameters, LWAppInterfaceBusCheckinParameterKeyShouldWaitForResult);
  const bool force = boolParameter(parameters, LWAppInterfaceBusCheckinParameterKeyIsForce);
  // A forced check-in is sent as a first one: isForce set and isFirstTime unset still gives
  // firstTimeCheckin=yes.
  const bool firstTime = force || boolParameter(parameters, LWAppInterfaceBusCheckinParameterKeyIsFirstTime);
  const bool locked = boolParameter(parameters, LWAppInterfaceBusCheckinParameterKeyHasEncryptionKeys);
  // Values are Base64 or plain text and go out unescaped, as the client app reads them.
  std::string text = pf::format(
      "lanternway:///checkIn?appPubKey=%@&bks=%@&appName=%@&appVersion=%@&appShortVersion=%@&libVersion=%@"
      "&wrapperVersion=%@&waiting=%@&firstTimeCheckin=%@&hasEncryptionKeys=%@&appVerification=yes&capabilities=%@",
      qvlwBase64Encode(publicKey), qvlwBase64Encode(salt->view()),
      base64OfText(stringParameter(parameters, LWAppInterfaceBusCheckinParameterKeyAppName)),
      base64OfText(stringParameter(parameters, LWAppInterfaceBusCheckinParameterKeyAppVersion)),
      base64OfText(stringParameter(parameters, LWAppInterfaceBusCheckinParameterKeyAppShortVersion)),
      stringParameter(parameters, LWAppInterfaceBusCheckinParameterKeyLibraryVersion),
      stringParameter(parameters, LWAppInterfaceBusCheckinParameterKeyWrapperVersion), std::string(yesNo(waiting)),
      std::string(yesNo(firstTime)), std::string(yesNo(!locked)), LWSDKCapabilities::sdkCapabilities());
  // The fields from here on are added only when there is something to send, unlike those above,
  // which are present even when empty.
  if (const pf::Plist* activity = parameter(parameters, LWAppInterfaceBusCheckinParameterKeyEncodedActivity);
      activity && activity->asString()) {
    text += pf::format("&lat=%@", *activity->asString());
  }
  if (sealedReports) text += pf::format("&rpt=%@", qvlwBase64Encode(*sealedReports));
  if (std::optional<pf::Bytes> icon = LWAppIcon::getAppIconData())
    text += pf::format("&appIcon=%@", qvlwBase64Encode(*icon));

  std::optional<pf::URL> url = pf::URL::parse(text);
  if (!url) {
    // Plain-text values (versions, activity) a URL may not hold make no URL:
    // the request fails without leaving the flag set.
    checkInRequested_ = false;
    return false;
  }
  // The delegate hears of the switch before the opening is queued, while this app is still in
  // front.
  tellDelegate(lw::msg::LWAppInterfaceBusDelegate::willFlipToAgent);
  openCheckinURL(*url, waiting, force);
  if (reportsSealed) *reportsSealed = sealedReports.has_value();
  return true;
}

// Opens the URL on the main queue and sorts the outcome into opened, refused by the user or failed
// in the system. The blocks hold the bus weakly, so a pending opening does not keep it alive.
void LWAppInterfaceBusImpl::openCheckinURL(const pf::URL& url, bool waiting, bool force) {
  std::weak_ptr<LWAppInterfaceBusImpl> weak = std::static_pointer_cast<LWAppInterfaceBusImpl>(pf::retain(this));
  pf::dispatchAsync(pf::mainQueue(), [weak, url, waiting, force] {
    auto app = application();
    if (!app) return;
    if (!offersOpeningWithCompletion(app)) {
      if (auto bus = weak.lock()) bus->openCheckinURLWithoutCompletion(url, waiting, force);
      return;
    }
    // The confirmation the user answers takes the foreground: an opening
    // that fails without the app resigning active failed in the system.
    auto confirmationShown = std::make_shared<std::atomic<bool>>(false);
    pf::Id center = pf::NotificationCenter::defaultCenter();
    // Registered before openURL, since the app may resign active as soon as the opening starts.
    pf::Id observer = pf::msg::NSNotificationCenter::addObserverForName(
        center, std::string(pf::UIApplicationWillResignActiveNotification), nullptr, nullptr,
        [confirmationShown](const pf::Id&) { *confirmationShown = true; });
    app->openURL(url, {}, [weak, waiting, force, confirmationShown, center, observer](bool opened) {
      // Removed whatever the outcome, so each opening leaves no observer behind.
      pf::msg::NSNotificationCenter::removeObserver(center, observer);
      if (opened) return;
      LWLog::lwLogAtLevel(LWLogLevelStatus, "User might have canceled critical openURL.");
      auto bus = weak.lock();
      if (!bus) return;
      // A prompt the user cancels has made the app resign active, so the delegate is asked again
      // at once. With no prompt shown the flag is still false, and the retry waits for the timer.
      if (confirmationShown->load()) bus->openingRefused(waiting, force);
      else bus->openingFailed(waiting, force);
    });
  });
}

void LWAppInterfaceBusImpl::openCheckinURLWithoutCompletion(const pf::URL& url, bool waiting, bool force) {
  // A watch left from an earlier opening would report a refusal that does not belong to this one.
  if (openingWatch_) openingWatch_->cancel();
  openingWatch_.reset();
  if (systemVersionAtLeast(kOpeningWatchSystemVersion)) {
    std::weak_ptr<LWAppInterfaceBusImpl> weak = std::static_pointer_cast<LWAppInterfaceBusImpl>(pf::retain(this));
    openingWatch_ = std::make_shared<LWOpeningWatch>([weak, waiting, force] {
      LWLog::lwLogAtLevel(LWLogLevelStatus, "User might have canceled critical openURL.");
      if (auto bus = weak.lock()) bus->openingRefused(waiting, force);
    });
    // Started before the opening, so that the watch is already running when the dialog appears.
    openingWatch_->begin();
  }
  // The result is ignored: on this path a refusal is learned from the watch alone.
  if (auto app = application()) (void)pf::msg::UIApplication::openURL(app, url);
}

void LWAppInterfaceBusImpl::stop() {
  // Both members are emptied before their objects are cancelled, so calling stop again does
  // nothing.
  auto watch = std::move(openingWatch_);
  if (watch) watch->cancel();
  if (auto retry = std::move(retryTimer_)) retry->invalidate();
}

void LWAppInterfaceBusImpl::openingRefused(bool waiting, bool force) {
  // Cleared before the delegate is told, because a check-in it starts in reply would otherwise be
  // ignored as already requested.
  checkInRequested_ = false;
  auto app = application();
  // Outside the active state nobody is told; the cleared flag leaves the next request free to go
  // out.
  if (app && app->state() == pf::ApplicationState::Active) {
    tellDelegate(lw::msg::LWAppInterfaceBusDelegate::needsCheckin, waiting, force);
  }
}

void LWAppInterfaceBusImpl::openingFailed(bool waiting, bool force) {
  checkInRequested_ = false;
  // Asking again at once would fail again at once: the request is made
  // again when the retry timer fires (or earlier, by the engine's own
  // triggers).
  LWLog::lwLogAtLevel(LWLogLevelDebug, "The check-in URL could not be opened; asking again in %d seconds.",
                      static_cast<int>(kOpeningRetryDelay));
  // Only one retry is pending at a time: a new failure replaces the earlier timer and starts the
  // delay afresh.
  if (retryTimer_) retryTimer_->invalidate();
  std::weak_ptr<LWAppInterfaceBusImpl> weak = std::static_pointer_cast<LWAppInterfaceBusImpl>(pf::retain(this));
  retryTimer_ = pf::Timer::scheduled(kOpeningRetryDelay, false, [weak, waiting, force](pf::Timer&) {
    auto bus = weak.lock();
    auto app = application();
    // Things may have changed during the delay. The retry is dropped if the bus is gone, another
    // check-in is already out or the app is not active, and as the timer does not repeat, it is
    // not tried again from here.
    if (!bus || bus->checkInRequested() || !app || app->state() != pf::ApplicationState::Active) return;
    bus->tellDelegate(lw::msg::LWAppInterfaceBusDelegate::needsCheckin, waiting, force);
  });
}

void LWAppInterfaceBusImpl::didEnterBackground() {
  // exchange reads and clears in one step, so the line is logged once for each request even if two
  // callers arrive together.
  if (checkInRequested_.exchange(false)) LWLog::lwLogAtLevel(LWLogLevelDebug, "Checkin has initiated");
}

void LWAppInterfaceBusImpl::didEnterForeground() {
  if (checkInRequested_.exchange(false)) {
    LWLog::lwLogAtLevel(LWLogLevelDebug,
                        "Checkin was initiated when we went into background last time. As we have come back to "
                        "foreground, we can reset the flag. This way, if a checkin request needs to be made, we can "
                        "make it.");
  }
}

// Needs a bus key that can be derived now and no request still out. The key is derived just for
// this test and dropped.
bool LWAppInterfaceBusImpl::isReadyToTerminate() { return busKey() != nullptr && !checkInRequested_.load(); }

std::shared_ptr<LWSensitiveMutableData> LWAppInterfaceBusImpl::getPasscodeExtensionFK() {
  return LWKeymaster::sharedInstance().getPasscodeExtensionFK();
}

// Answers false without opening anything when a request is already out, the URL cannot be made or
// the client app cannot take it.
bool LWAppInterfaceBusImpl::displayMessageOpened(const std::string& message) {
  if (checkInRequested_.load()) return false;
  auto app = application();
  const std::string displayName = bundleDisplayName();
  std::optional<pf::URL> url = pf::URL::parse(
      pf::format("lanternway:///showMessage?message=%@&appName=%@", base64OfText(message), base64OfText(displayName)));
  if (!app || !url || !app->canOpenURL(*url)) return false;
  // The message shares the flag with check-ins, so checkinWithParameters turns requests away until
  // the flag is cleared.
  checkInRequested_ = true;
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Opening URL: %@", url->absoluteString());
  if (app->state() == pf::ApplicationState::Background) return false;
  if (!pf::msg::UIApplication::openURL(app, *url)) {
    LWLog::lwLogAtLevel(LWLogLevelError,
                        "Unable to dispay message because openURL failed, probably because the user has failed too "
                        "many device passcode attempts. Exiting the app.");
    pf::exitProcess(0);
    return false;
  }
  return true;
}

void LWAppInterfaceBusImpl::setLogExporter(LogExporter exporter) {
  pf::MutexLock lock(mutex_);
  logExporter_ = std::move(exporter);
}

// COMPLETION gets true only when logs were sealed and staged. No key, no exporter, empty logs and
// a failed sealing all give false, and nothing is staged.
void LWAppInterfaceBusImpl::writeLogsToPasteboardWithCompletion(std::function<void(bool)> completion) {
  std::shared_ptr<LWSensitiveData> key = busKey();
  LogExporter exporter;
  {
    pf::MutexLock lock(mutex_);
    // Copied under the lock and called outside it, so an exporter that takes long or calls back
    // into the bus does not hold mutex_.
    exporter = logExporter_;
  }
  if (!key || !exporter) {
    completion(false);
    return;
  }
  // The export is sealed under the key taken now, whatever a later check-in does.
  auto self = std::static_pointer_cast<LWAppInterfaceBusImpl>(pf::retain(this));
  // The strong reference keeps the bus alive until the exporter has answered, as stageLogs is
  // called on it then.
  exporter([self, key, completion](std::optional<pf::Bytes> logs) {
    std::optional<LWSealedBytes> sealed =
        logs && !logs->empty() ? LWAES256GCMEncryptBundle(key->view(), *logs) : std::nullopt;
    if (sealed) {
      self->stageLogs(pf::Bytes(pf::ByteView(*sealed)));
    }
    completion(sealed.has_value());
  });
}
