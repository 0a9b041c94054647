// The settings that the administrator's app configuration switches: the log
// level with its expiry timer and logging to file, the external HTTP stack,
// and the global HTTP proxy check.

#include <climits>

#include "engine/core/LWAppConfigKeys.h"
#include "base/LWLog.h"
#include "engine/logging/LWLogFile.h"
#include "engine/core/Lanternway_impl.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TimerObject.h"
#include "platform/network/URLTypes.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Monitor.h"
#include "platform/runtime/RootMessages.h"

// A const at namespace scope is local to its file in C++; extern "C" gives these names external
// linkage, so other files can use them.
extern "C" const char* const LWLLogLevelKey = "QV_LW_LOG_LEVEL";
extern "C" const char* const LWLExpirationKey = "QV_LW_LOG_LEVEL_EXPIRATION";
extern "C" const char* const LWLLoggingToFileKey = "QV_LW_ENABLE_LOGGING_TO_FILE";
extern "C" const char* const LWLChromiumKey = "QV_LW_ENABLE_CHROMIUM";
extern "C" const char* const LWTGlobalHTTPProxyURL = "global_http_proxy_url";
extern "C" const char* const LWConfigEnableBlurringKey = "QV_LW_ENABLE_SCREEN_BLURRING";

namespace {

namespace impl = lw::msg::Lanternway_impl;
namespace ud = pf::msg::NSUserDefaults;
namespace timer = pf::msg::NSTimer;

// The result points into config, so config must outlive it. Null means that the key is missing or
// that config is not a dictionary.
const pf::Plist* valueOf(const pf::Plist& config, const char* key) {
  const pf::PlistDictionary* entries = config.asDictionary();
  return entries ? entries->find(key) : nullptr;
}

// Returns a copy, free of config's lifetime. A value of another type, such as a number, counts as
// missing.
std::optional<std::string> configText(const pf::Plist& config, const char* key) {
  const pf::Plist* value = valueOf(config, key);
  const std::string* text = value ? value->asString() : nullptr;
  if (!text) return std::nullopt;
  return *text;
}

// Missing text matches nothing, so callers need not test for it first.
bool textIs(const std::optional<std::string>& text, std::string_view expected) {
  return text && pf::equalsIgnoringCase(*text, expected);
}

// A missing or unknown name falls back to the status level.
int levelNamed(const std::optional<std::string>& name) {
  if (textIs(name, "Debug")) return LWLogLevelDebug;
  if (textIs(name, "Verbose")) return LWLogLevelVerbose;
  if (textIs(name, "Info")) return LWLogLevelInfo;
  return LWLogLevelStatus;
}

// A proxy URL may carry a password in its user part: the line shows the
// rest of the URL only.
std::string withoutPassword(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  // The last '@' before end is taken, so a password that itself contains '@' is hidden whole.
  const std::size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return url;
  const std::size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + std::string(LWLog::kRedactedText) + url.substr(at);
}

}  // namespace

// Sets the level first and the file logging second. It runs again when the timer fires; by then
// the expiration has passed, and the else branch lowers the level.
void Lanternway_impl::configureLogLevel() {
  const pf::Plist config = impl::internalConfig(this);
  const std::optional<std::string> name = configText(config, LWLLogLevelKey);
  const pf::Plist* expirationValue = valueOf(config, LWLExpirationKey);
  // A missing expiration, or one that is not a date, becomes 1970 and so counts as expired.
  const pf::Date expiration = expirationValue && expirationValue->isDate() ? *expirationValue->asDate()
                                                                           : pf::Date::fromTimeIntervalSince1970(0);
  const double date = expiration.timeIntervalSince1970();
  const double now = pf::Clock::now();
  int level = LWLogLevelStatus;
  // With "Debug" and an expiration 600 seconds ahead, the level is Debug now and a timer is made
  // for about 600 seconds.
  if (name && date > now) {
    level = levelNamed(name);
    LWLog::setLogLevel(level);
    const double seconds = date - now;
    // Converting a double beyond the int range is undefined, hence the cap. It affects the log
    // line only; the timer gets the full date.
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Create timer to update logging level in %i seconds",
                        seconds >= INT_MAX ? INT_MAX : static_cast<int>(seconds));
    // Held weakly: a queued block never keeps a stopped engine alive.
    std::weak_ptr<Lanternway_impl> weak = pf::retainAs(this);
    // The block carries the absolute date, not the seconds left, so time spent waiting in the
    // queue does not delay the expiry.
    pf::mainQueue()->async([weak, date] {
      if (auto engine = weak.lock()) engine->scheduleLogLevelTimer(date);
    });
  } else {
    // Verbose and Debug need an expiration in the future.
    level = textIs(name, "Info") ? LWLogLevelInfo : LWLogLevelStatus;
    // "Debug" with a past date ends at the status level, while "Info" is kept with or without a
    // date.
    LWLog::setLogLevel(level);
  }

  pf::Id defaults = pf::UserDefaults::standard();
  // Returns before any default is written, so a configuration not yet delivered cannot overwrite
  // the stored switch.
  if (!ready_.load()) {
    // Before the first delivery the last administrator's switch holds.
    if (ud::boolForKey(defaults, kLWLoggingToFileEnabledDefaultsKey)) LWLogFile::enableLoggingToFile();
    return;
  }
  if (textIs(configText(config, LWLLoggingToFileKey), "Yes")) {
    // Lines written at a higher level than now allowed do not stay behind.
    const std::int64_t previous = ud::integerForKey(defaults, kLWLogLevelDefaultsKey);
    // Compares with the level stored by the last run through this branch, so it must come before
    // setInteger below. From Verbose to Info the files are deleted; from Debug to Debug they stay.
    if ((previous == LWLogLevelVerbose && level <= LWLogLevelInfo) ||
        (previous == LWLogLevelDebug && level < LWLogLevelDebug)) {
      LWLogFile::deleteLogFilesOfSharedInstance();
    }
    ud::setInteger(defaults, level, kLWLogLevelDefaultsKey);
    ud::setBool(defaults, true, kLWLoggingToFileEnabledDefaultsKey);
    ud::synchronize(defaults);
    LWLogFile::enableLoggingToFile();
  } else {
    // Cleared as well as acted on, or the branch before readiness would turn file logging on again
    // at the next start. Any text but "Yes", or no key at all, leads here.
    ud::setBool(defaults, false, kLWLoggingToFileEnabledDefaultsKey);
    ud::synchronize(defaults);
    LWLogFile::disableLoggingToFile();
    LWLogFile::deleteLogFilesOfSharedInstance();
  }
}

// Call on the main thread: the timer is scheduled on the current run loop, and
// updateLogLevelTimer_ is used there without the engine lock.
void Lanternway_impl::scheduleLogLevelTimer(double date) {
  // An older timer would still fire at its own date if it were only overwritten.
  if (updateLogLevelTimer_) timer::invalidate(updateLogLevelTimer_);
  // The timer fires once and holds the engine strongly until it fires or is invalidated. If the
  // date has passed meanwhile, the interval is not positive and it fires almost at once.
  updateLogLevelTimer_ =
      timer::scheduledTimerWithTimeInterval(pf::TimerObject::runtimeClass(), date - pf::Clock::now(), pf::retain(this),
                                            impl::updateLogLevelTimerFired.sel(), nullptr, false);
}

void Lanternway_impl::configureChromiumHTTPStack() {
  const pf::Plist config = impl::internalConfig(this);
  bool enable = false;
  // The key's presence decides, not its text: "No", or a value that is not text, turns the stack
  // off, and enableChromium_ counts only when the key is absent.
  if (valueOf(config, LWLChromiumKey)) {
    enable = textIs(configText(config, LWLChromiumKey), "Yes");
  } else {
    // Covers the read of the flag only and is released before networking is called.
    pf::Synchronized guard(this);
    enable = enableChromium_;
  }
  companions_.networking->setChromiumEnabled(enable);
}

void Lanternway_impl::installDebugInfoSources() {
  // The exported logs describe the app configuration as the host app sees
  // it (no reserved keys) and the tunnelling configuration by names only.
  std::weak_ptr<Lanternway_impl> weak = pf::retainAs(this);
  auto describe = [weak](bool tunneling) -> std::string {
    auto engine = weak.lock();
    if (!engine) return "(null)";
    // Declared after engine, so the lock is released before the reference that keeps the engine
    // alive.
    pf::Synchronized guard(engine.get());
    if (!tunneling) return engine->configurations_->appConfig().description();
    pf::Id config = engine->configurations_->configurationOfType(104);
    return config ? pf::msg::NSObject::description(config) : std::string("(null)");
  };
  LWLogFile::setDebugInfoSources([describe] { return describe(false); }, [describe] { return describe(true); });
}

void Lanternway_impl::addSettingsMethods(pf::ClassBuilder& builder) {
  using Self = Lanternway_impl;
  builder.method(impl::configureLogLevel, [](Self* self, pf::Sel) { self->configureLogLevel(); })
      .method(impl::updateLogLevelTimerFired,
              [](Self* self, pf::Sel, const pf::Id& fired) {
                // On the main thread, where the timer was made.
                if (self->updateLogLevelTimer_ == fired) self->updateLogLevelTimer_ = nullptr;
                // The expired timer is forgotten first, so a new one scheduled from here finds no
                // spent timer to invalidate.
                impl::configureLogLevel(self);
              })
      .method(impl::cancelUpdateLogLevelTimer,
              [](Self* self, pf::Sel) {
                // A valid timer holds its engine, so an engine already gone
                // has none left to cancel.
                std::weak_ptr<Lanternway_impl> weak = pf::retainAs(self);
                // Runs on the main queue like the scheduling, and in order, so a timer whose
                // scheduling was queued earlier exists by now and is cancelled too.
                pf::mainQueue()->async([weak] {
                  auto self = weak.lock();
                  if (!self || !self->updateLogLevelTimer_) return;
                  timer::invalidate(self->updateLogLevelTimer_);
                  self->updateLogLevelTimer_ = nullptr;
                });
              })
      .method(impl::configureChromiumHTTPStack, [](Self* self, pf::Sel) { self->configureChromiumHTTPStack(); })
      .method(impl::isGlobalHTTPProxyURL, [](Self* self, pf::Sel, impl::OptS url) {
        if (!url) return false;
        const std::optional<std::string> configured = configText(impl::internalConfig(self), LWTGlobalHTTPProxyURL);
        // Passwords are hidden in the log line only.
        LWLog::lwLogAtLevel(LWLogLevelDebug, "Checking %@ matches GHTTP URL %@.",
                            configured ? withoutPassword(*configured) : std::string("(null)"), withoutPassword(*url));
        return configured && pf::equalsIgnoringCase(*configured, *url);
      });
}
