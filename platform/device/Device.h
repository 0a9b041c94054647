#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/Status.h"

namespace pf {

class DarwinNotifyCenter;

// An app installed on the device.
struct PF_EXPORT InstalledApp {
  std::string bundleIdentifier;
  std::vector<std::string> urlSchemes;              // schemes the app answers, compared case-insensitively
  std::vector<std::string> appGroups;               // app-group identifiers it belongs to
  bool present = true;                              // false: known to the device but not installed now
  std::vector<std::string> keychainAccessGroups{};  // its keychain-access-groups entitlement, in order

  // Whether NAME identifies the app: its bundle identifier or one of its
  // keychain access groups. App groups live apart from these names.
  bool identifiedBy(const std::string& name) const;
};

// How the name of an app group begins (kept apart from app identifiers).
inline constexpr const char* kAppGroupPrefix = "group.";

// The stand-in has no signing identities: an app's team is its bundle
// identifier without the last label ("com.example.host" -> "com.example").
PF_EXPORT std::string teamOfApp(const std::string& bundleIdentifier);

// What happens when an app asks the system to open a URL of some scheme.
enum class OpenURLOutcome {
  Opened,         // the owning app receives the URL; the completion gets YES
  Refused,        // the system refuses; the completion gets NO
  UserCancelled,  // the confirmation was shown and the user cancelled; the completion gets NO
};

// What a local-authentication evaluation answers.
enum class AuthenticationOutcome {
  Success,
  Failed,  // wrong passcode / biometry mismatch
  UserCancelled,
  SystemCancelled,
  PasscodeNotSet,  // forced failure even though the device may have one
};

// Darwin notifications the device posts itself.
inline constexpr const char* kDeviceLockCompleteNotification = "com.apple.springboard.lockcomplete";
inline constexpr const char* kDeviceLockStateNotification = "com.apple.springboard.lockstate";
inline constexpr const char* kGuidedAccessChangedDarwinNotification = "pf.device.guidedaccess.changed";

// The device: everything that outlives one app process, kept below one directory
// that the test names. Every app process on the device (in this OS process or
// another) sees the same state; each query reads it from disk (a state that
// cannot be read answers the defaults, with a line in the system log), and
// each change answers whether it reached the disk. Invalid identifiers and
// values are programming errors (std::invalid_argument).
//
// Layout below root():
//   device.state                   settings and installed apps
//   Containers/Data/<bundle id>/   app containers (home directories)
//   Containers/Bundle/<bundle id>.app/  app bundles (Info.plist, executable, resources)
//   Containers/Shared/<group id>/  app-group containers
//   keychain/                      reserved for the device keychain
//   pasteboard/                    the pasteboards (PasteboardStore.h)
//   run/                           live processes, notification registry, URL mailboxes
class PF_EXPORT Device {
 public:
  // What open() does where no device is: the tools and tests that set a device
  // up make one there (Create); an app opens the device it is launched on and
  // is refused anything else (Refuse), so a mistyped path makes nothing.
  enum class Missing { Create, Refuse };
  // The device rooted at `root`. One object per root per OS process: opening
  // the same root again answers the same object. A folder that cannot be made
  // or resolved answers the host's failure, a root without a device under
  // Missing::Refuse "no device in this folder" (ENOENT); an empty root is a
  // programming error (std::invalid_argument).
  static Result<std::shared_ptr<Device>> open(const std::filesystem::path& root, Missing missing = Missing::Create);

  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Paths.
  std::filesystem::path appContainerPath(const std::string& bundleIdentifier) const;
  std::filesystem::path appBundlePath(const std::string& bundleIdentifier) const;
  std::filesystem::path groupContainerPath(const std::string& groupIdentifier) const;
  std::filesystem::path keychainDirectory() const { return root_ / "keychain"; }
  std::filesystem::path pasteboardDirectory() const { return root_ / "pasteboard"; }
  std::filesystem::path runDirectory() const { return root_ / "run"; }

  // The setters below answer a Status for what the disk does. What the caller
  // got wrong (an identifier that could leave its folder, a field holding a
  // tab, comma or line break, an app that is not installed, a version that is
  // not dotted numbers) is a programming error of the test or host that
  // scripts the device, and throws std::invalid_argument before anything is
  // written.
  //
  // Installed apps. Installing creates the app's container and bundle folders
  // and its groups' containers; installing again replaces the record.
  //
  // App groups and app identifiers (bundle identifiers and keychain access
  // groups) never share a name, as on the OS, where they live apart (an app
  // group's name starts with "group."): the keychain takes an app's app
  // groups for access groups too, so a group named like another app's
  // identifier would open that app's items. As on the OS, a new app group's
  // name is "group." (kAppGroupPrefix), so that no group takes the name of
  // an app installed later, followed by ASCII letters, digits, "-" and "."
  // (none empty, none looking like another by a space or a backslash); a
  // group the device already knows (on a device saved before that rule)
  // stays usable. An app's identifiers stay with its team (teamOfApp): an
  // app of another team never names one as its own, as a keychain access
  // group or its bundle identifier, so that no other team's app reaches the
  // items of an app's keychain groups; apps of one team share them. An app
  // is refused (a failure, nothing written) while nameClash() names a clash
  // with an app the device knows, present or not.
  Status installApp(const InstalledApp& app);
  // Why APP cannot be installed beside the apps the device knows: one of its
  // app groups is an identifier of an app (itself included), or one of its
  // identifiers is an app group of another app or an identifier of an app of
  // another team, or a group the device does not know yet is not "group."
  // and an identifier. None when none clashes.
  std::optional<std::string> nameClash(const InstalledApp& app) const;
  Status setAppPresent(const std::string& bundleIdentifier, bool present);
  std::optional<InstalledApp> app(const std::string& bundleIdentifier) const;
  std::vector<InstalledApp> apps() const;
  // The present app that answers the scheme, if any.
  std::optional<InstalledApp> appForScheme(const std::string& scheme) const;

  // System version ("17.4"); compared numerically, component by component.
  std::string systemVersion() const;
  Status setSystemVersion(const std::string& version);
  bool systemVersionAtLeast(const std::string& version) const;
  // <0, 0, >0 as a is below, equal to, above b; missing components count 0.
  static int compareVersions(const std::string& a, const std::string& b);

  // The hardware model the system reports as "hw.machine" ("iPhone15,2"), the
  // time zone the user set (an IANA name, "GMT" unless set) and the region
  // format (a locale identifier, "en_US" unless set). The setters throw
  // std::invalid_argument for an empty value or one holding a tab or line break.
  std::string hardwareMachine() const;
  Status setHardwareMachine(const std::string& machine);
  std::string timeZoneName() const;
  Status setTimeZoneName(const std::string& name);
  std::string localeIdentifier() const;
  Status setLocaleIdentifier(const std::string& identifier);

  // Security settings.
  bool passcodeSet() const;
  Status setPasscodeSet(bool set);
  bool biometricsSet() const;
  Status setBiometricsSet(bool set);
  AuthenticationOutcome authenticationOutcome() const;  // Success unless scripted
  Status scriptAuthenticationOutcome(AuthenticationOutcome outcome);

  // Guided Access; a change posts kGuidedAccessChangedDarwinNotification, which
  // every app process turns into its own Guided Access notification.
  bool guidedAccessEnabled() const;
  Status setGuidedAccessEnabled(bool enabled);

  // Lock state; locking posts kDeviceLockCompleteNotification, every change
  // kDeviceLockStateNotification.
  bool locked() const;
  Status setLocked(bool locked);

  // Scripted outcomes of URL openings, per scheme (default Opened).
  OpenURLOutcome openURLOutcome(const std::string& scheme) const;
  Status scriptOpenURL(const std::string& scheme, OpenURLOutcome outcome);

  // The Darwin notify center of this OS process on this device.
  DarwinNotifyCenter& notifyCenter();

  // Extension point for device-wide services (the pasteboard store): one
  // object per name per device in this OS process.
  template <class T>
  std::shared_ptr<T> service(const std::string& name, const std::function<std::shared_ptr<T>(Device&)>& make) {
    MutexLock lock(servicesMutex_);
    auto it = services_.find(name);
    if (it != services_.end()) return std::static_pointer_cast<T>(it->second);
    auto made = make(*this);
    services_[name] = made;
    return made;
  }

 private:
  explicit Device(std::filesystem::path root);

  std::filesystem::path root_;
  Mutex notifyMutex_;
  std::unique_ptr<DarwinNotifyCenter> notify_ PF_GUARDED_BY(notifyMutex_);
  Mutex servicesMutex_;
  std::map<std::string, std::shared_ptr<void>> services_ PF_GUARDED_BY(servicesMutex_);
};

}  // namespace pf
