/*
 * Answers questions about a device kept in a folder, and changes it. The getters read DeviceState
 * afresh on each call and the setters go through DeviceState::update, so the root path is what
 * ties them together. open hands out one shared object per real folder, found through a
 * process-wide registry. installApp checks names, makes folders and records the app, in that
 * order. Malformed arguments throw std::invalid_argument, while disk failures and name clashes
 * come back as a Status. Changes of the lock and guided access flags also post notifications, once
 * the state is stored.
 */
#include "platform/device/Device.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "platform/device/DarwinNotifyCenter.h"
#include "platform/device/detail/DeviceState.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"

namespace pf {
namespace {

namespace fs = std::filesystem;
using detail::DeviceState;

constexpr const char* kDefaultSystemVersion = "17.0";

// Going through unsigned char keeps bytes above 127 from reaching std::tolower as negative values,
// which it does not accept.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Identifiers become folder names: refuse anything that could leave the folder.
void checkIdentifier(const std::string& id, const char* what) {
  // A slash would make two path components of one name, and a NUL would end the path early in the
  // system call. Dots inside a name are fine, so "a..b" passes.
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos || id.find('\0') != std::string::npos)
    throw std::invalid_argument(std::string("invalid ") + what + ": \"" + id + "\"");
}

// Schemes and groups are fields of the device state's lines.
void checkField(const std::string& value, const char* what) {
  if (value.find_first_of("\t\n\r,") != std::string::npos)
    throw std::invalid_argument(std::string(what) + " holds a tab, comma or line break: " + value);
}

// Whether GROUP is an app group's name as the OS takes a new one: "group."
// and an identifier of ASCII letters, digits, "-" and ".", so that no name
// is empty past the prefix or looks like another's (a space, a backslash, a
// sign of another script).
bool appGroupForm(const std::string& group) {
  // The size test refuses the bare prefix. "group.notes-1" passes, while "group.my notes" fails at
  // the space.
  if (!group.starts_with(kAppGroupPrefix) || group.size() == std::string_view(kAppGroupPrefix).size()) return false;
  return std::all_of(group.begin(), group.end(),
                     [](unsigned char c) { return (c < 0x80 && std::isalnum(c)) || c == '-' || c == '.'; });
}

// Why APP clashes with the apps of STATE (its own earlier record aside); none
// when it does not.
std::optional<std::string> clashWith(const DeviceState& state, const InstalledApp& app) {
  // An app's identifiers (its bundle identifier, its keychain access groups)
  // stay with its team: no app of another team names one of them as its own,
  // so that no other team's app reaches the items of its keychain groups.
  const std::string team = teamOfApp(app.bundleIdentifier);
  // Apps of one team may share identifiers, so they are passed over: when "org.sample.a" is added,
  // "org.sample.b" is skipped and "org.other.b" is compared.
  for (const auto& [id, other] : state.apps) {
    if (id == app.bundleIdentifier || teamOfApp(id) == team) continue;
    if (other.identifiedBy(app.bundleIdentifier))
      return "the bundle identifier \"" + app.bundleIdentifier + "\" is a keychain access group of the app " + id +
             " of another team";
    for (const auto& group : app.keychainAccessGroups)
      if (other.identifiedBy(group))
        return "the keychain access group \"" + group + "\" is an identifier of the app " + id + " of another team";
  }
  // From here on the team makes no difference: an app group must not equal an identifier of
  // another installed app, even one of the same team.
  for (const auto& group : app.appGroups) {
    if (app.identifiedBy(group)) return "the app group \"" + group + "\" is an identifier of the app itself";
    for (const auto& [id, other] : state.apps)
      if (id != app.bundleIdentifier && other.identifiedBy(group))
        return "the app group \"" + group + "\" is an identifier of the app " + id;
  }
  // The same rule from the other side: the new app's identifiers must not equal a group that
  // another app already holds.
  for (const auto& [id, other] : state.apps) {
    if (id == app.bundleIdentifier) continue;
    for (const auto& group : other.appGroups)
      if (app.identifiedBy(group)) return "\"" + group + "\" is an app group of the app " + id;
  }
  // As the OS requires, a new app group's name starts with "group.", so that
  // it never takes the name of an app installed later; a group the device
  // knows already (one a device saved before this rule holds) is kept.
  auto known = [&](const std::string& group) {
    // The app's own earlier record counts as well, so installing it again with a group lacking the
    // prefix still works.
    return std::any_of(state.apps.begin(), state.apps.end(), [&](const auto& entry) {
      const std::vector<std::string>& groups = entry.second.appGroups;
      return std::find(groups.begin(), groups.end(), group) != groups.end();
    });
  };
  for (const auto& group : app.appGroups) {
    if (known(group)) continue;
    if (!group.starts_with(kAppGroupPrefix))
      return "the app group \"" + group + "\" does not start with \"" + kAppGroupPrefix + "\"";
    if (!appGroupForm(group))
      return "the app group \"" + group + "\" is not \"" + kAppGroupPrefix +
             "\" followed by letters, digits, \"-\" and \".\"";
  }
  return std::nullopt;
}

// installApp returns this fixed text; the sentence that names the clashing identifiers comes from
// nameClash.
Failure clashFailure() {
  return Failure::make(StatusCode::IllegalArgument, "an app group and an app identifier would share a name");
}

// The folders below its root that every device has.
constexpr const char* kDeviceFolders[] = {"Containers/Data", "Containers/Bundle", "Containers/Shared",
                                          "keychain",        "pasteboard",        "run"};

// The device's folder and the folders below it that every device has.
Status makeDeviceFolders(const fs::path& root) {
  Env& env = unconfinedEnv();
  if (Status s = env.makeDirectories(root); !s) return s;
  for (const char* dir : kDeviceFolders)
    if (Status s = env.makeDirectories(root / dir); !s) return s;
  return Status();
}

// Whether a device is at `root`: every folder a device has is there.
Status findDeviceFolders(const fs::path& root) {
  Env& env = unconfinedEnv();
  // A root that does not exist gets past this test, since stat fails, and is then reported as
  // ENOENT by the first folder below it.
  if (auto itself = env.stat(root); itself && itself->kind != FileKind::Directory)
    return Failure::io(ENOTDIR, "a device is a folder, and this is a file");
  for (const char* dir : kDeviceFolders) {
    auto info = env.stat(root / dir);
    if (!info || info->kind != FileKind::Directory) return Failure::io(ENOENT, "no device in this folder");
  }
  return Status();
}

// These words are stored in the device state and matched literally in openURLOutcome, so a word
// changed here must change there too. The return after the switch serves values outside the enum.
const char* outcomeName(OpenURLOutcome outcome) {
  switch (outcome) {
    case OpenURLOutcome::Opened: return "opened";
    case OpenURLOutcome::Refused: return "refused";
    case OpenURLOutcome::UserCancelled: return "cancelled";
  }
  return "opened";
}

// authenticationOutcome finds the enum value by comparing with these same words; after renaming
// one, an outcome stored under the old word reads as success.
const char* outcomeName(AuthenticationOutcome outcome) {
  switch (outcome) {
    case AuthenticationOutcome::Success: return "success";
    case AuthenticationOutcome::Failed: return "failed";
    case AuthenticationOutcome::UserCancelled: return "usercancel";
    case AuthenticationOutcome::SystemCancelled: return "systemcancel";
    case AuthenticationOutcome::PasscodeNotSet: return "nopasscode";
  }
  return "success";
}

Mutex gRegistryMutex;
// Open devices by their real root and by each root they were opened with.
std::map<std::string, std::weak_ptr<Device>>& deviceRegistry() PF_REQUIRES(gRegistryMutex) {
  // The map is never destroyed, so it stays usable while other static objects are torn down. Its
  // weak pointers let a device go when its last user does.
  static auto* devices = new std::map<std::string, std::weak_ptr<Device>>();
  return *devices;
}

}  // namespace

Result<std::shared_ptr<Device>> Device::open(const fs::path& root, Missing missing) {
  if (root.empty()) throw std::invalid_argument("a device needs a root directory");
  // A root opened before is found without touching the disk.
  std::error_code ec;
  // Folds "." and ".." by text alone: "/x/./dev" and "/x/dev" give one key. Links are not followed
  // here; the real path below takes care of them.
  std::string given = fs::absolute(root, ec).lexically_normal().string();
  if (ec) given.clear();
  if (!given.empty()) {
    MutexLock lock(gRegistryMutex);
    // Indexing adds an empty entry for an unknown root, and locking that gives null, as it does
    // for a device already released. A hit ignores `missing` and checks nothing on disk.
    if (auto existing = deviceRegistry()[given].lock()) return existing;
  }
  if (Status s = missing == Missing::Create ? makeDeviceFolders(root) : findDeviceFolders(root); !s) return s.error();
  auto real = unconfinedEnv().resolve(root);
  if (!real) return real.error();
  std::string key = real->string();
  MutexLock lock(gRegistryMutex);
  // Looked up again under the real path, because another thread may have opened the device
  // meanwhile or another spelling may have led to it. With /a a link to /b, opening /a and then /b
  // yields one object, stored under both names, as long as someone holds it.
  auto device = deviceRegistry()[key].lock();
  if (!device) device.reset(new Device(fs::path(key)));
  deviceRegistry()[key] = device;
  if (!given.empty()) deviceRegistry()[given] = device;
  return device;
}

Device::Device(fs::path root) : root_(std::move(root)) {}

Device::~Device() = default;

// Only builds the path and creates nothing. An identifier that checkIdentifier refuses throws,
// here and in the two functions below.
fs::path Device::appContainerPath(const std::string& bundleIdentifier) const {
  checkIdentifier(bundleIdentifier, "bundle identifier");
  return root_ / "Containers" / "Data" / bundleIdentifier;
}

fs::path Device::appBundlePath(const std::string& bundleIdentifier) const {
  checkIdentifier(bundleIdentifier, "bundle identifier");
  return root_ / "Containers" / "Bundle" / (bundleIdentifier + ".app");
}

fs::path Device::groupContainerPath(const std::string& groupIdentifier) const {
  checkIdentifier(groupIdentifier, "app group identifier");
  return root_ / "Containers" / "Shared" / groupIdentifier;
}

Status Device::installApp(const InstalledApp& app) {
  // Everything the state's line holds is checked before a folder is made,
  // so that a refused install leaves nothing behind.
  checkIdentifier(app.bundleIdentifier, "bundle identifier");
  checkField(app.bundleIdentifier, "bundle identifier");
  for (const auto& scheme : app.urlSchemes) checkField(scheme, "URL scheme");
  for (const auto& group : app.keychainAccessGroups) checkField(group, "keychain access group");
  for (const auto& group : app.appGroups) {
    checkIdentifier(group, "app group identifier");
    checkField(group, "app group");
  }
  {
    // An early refusal before folders are made; the answer that decides is the one inside update
    // below.
    auto state = DeviceState::load(root_);
    if (!state) return state.status();
    if (clashWith(*state, app)) return clashFailure();
  }
  Env& env = unconfinedEnv();
  fs::path home = appContainerPath(app.bundleIdentifier);
  std::vector<fs::path> folders{appBundlePath(app.bundleIdentifier)};
  for (const char* dir : {"Documents", "Library/Application Support", "Library/Caches", "Library/Preferences", "tmp"})
    folders.push_back(home / dir);
  // The path depends on the group alone, so apps that name the same group share one folder.
  for (const auto& group : app.appGroups) folders.push_back(groupContainerPath(group) / "Library" / "Preferences");
  for (const auto& folder : folders)
    if (Status s = env.makeDirectories(folder); !s) return s;
  // Checked again under the state's lock, against an app installed meanwhile.
  bool clashed = false;
  Status recorded = DeviceState::update(root_, [&](DeviceState& state) {
    clashed = clashWith(state, app).has_value();
    // Replaces an earlier record of the app as a whole, its present flag included.
    if (!clashed) state.apps[app.bundleIdentifier] = app;
  });
  return recorded && clashed ? Status(clashFailure()) : recorded;
}

std::optional<std::string> Device::nameClash(const InstalledApp& app) const {
  return clashWith(DeviceState::read(root_), app);
}

std::string teamOfApp(const std::string& bundleIdentifier) {
  // Drops the last component: "org.sample.notes" gives "org.sample". A name without a dot, or
  // whose only dot is its first character, is its own team, so the result is empty only for an
  // empty name.
  const auto dot = bundleIdentifier.rfind('.');
  return dot == std::string::npos || dot == 0 ? bundleIdentifier : bundleIdentifier.substr(0, dot);
}

// The comparison is exact and case-sensitive. App groups do not count as identifiers, which lets
// clashWith test them against this set.
bool InstalledApp::identifiedBy(const std::string& name) const {
  return name == bundleIdentifier ||
         std::find(keychainAccessGroups.begin(), keychainAccessGroups.end(), name) != keychainAccessGroups.end();
}

// An app that is not present keeps its record: app and apps still return it, while appForScheme
// passes over it.
Status Device::setAppPresent(const std::string& bundleIdentifier, bool present) {
  bool known = false;
  Status s = DeviceState::update(root_, [&](DeviceState& state) {
    auto it = state.apps.find(bundleIdentifier);
    known = it != state.apps.end();
    if (known) it->second.present = present;
  });
  // Thrown after the update rather than from within it, and only if the update went through;
  // otherwise the caller gets that failure.
  if (s && !known) throw std::invalid_argument("no app " + bundleIdentifier + " on the device");
  return s;
}

std::optional<InstalledApp> Device::app(const std::string& bundleIdentifier) const {
  auto state = DeviceState::read(root_);
  auto it = state.apps.find(bundleIdentifier);
  if (it == state.apps.end()) return std::nullopt;
  return it->second;
}

std::vector<InstalledApp> Device::apps() const {
  std::vector<InstalledApp> out;
  // The temporary state lives through the loop because the range is a member of it. Before C++23,
  // a range obtained by calling a function on the temporary would not keep it alive.
  for (auto& [id, app] : DeviceState::read(root_).apps) out.push_back(app);
  return out;
}

std::optional<InstalledApp> Device::appForScheme(const std::string& scheme) const {
  std::string wanted = lower(scheme);
  for (auto& [id, app] : DeviceState::read(root_).apps) {
    // Among present apps that claim the scheme, the first in the order of state.apps answers.
    if (!app.present) continue;
    for (const auto& s : app.urlSchemes)
      if (lower(s) == wanted) return app;
  }
  return std::nullopt;
}

std::string Device::systemVersion() const {
  return DeviceState::read(root_).get("systemVersion", kDefaultSystemVersion);
}

Status Device::setSystemVersion(const std::string& version) {
  if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos)
    throw std::invalid_argument("system version must be numbers separated by dots: " + version);
  return DeviceState::update(root_, [&](DeviceState& s) { s.settings["systemVersion"] = version; });
}

bool Device::systemVersionAtLeast(const std::string& version) const {
  return compareVersions(systemVersion(), version) >= 0;
}

namespace {
// Shared by the machine, time zone and locale setters. It checks the form of the text, not whether
// such a machine, zone or locale exists.
Status setSetting(const std::filesystem::path& root, const char* key, const std::string& value) {
  if (value.empty() || value.find_first_of("\t\r\n") != std::string::npos)
    throw std::invalid_argument(std::string("device setting must be one non-empty line without tabs: ") + key);
  return DeviceState::update(root, [&](DeviceState& s) { s.settings[key] = value; });
}
}  // namespace

std::string Device::hardwareMachine() const { return DeviceState::read(root_).get("hardwareMachine", "iPhone15,2"); }
Status Device::setHardwareMachine(const std::string& machine) { return setSetting(root_, "hardwareMachine", machine); }
std::string Device::timeZoneName() const { return DeviceState::read(root_).get("timeZone", "GMT"); }
Status Device::setTimeZoneName(const std::string& name) { return setSetting(root_, "timeZone", name); }
std::string Device::localeIdentifier() const { return DeviceState::read(root_).get("locale", "en_US"); }
Status Device::setLocaleIdentifier(const std::string& identifier) { return setSetting(root_, "locale", identifier); }

// Compares the components as numbers until both strings are used up: "17.10" is above "17.9"
// because 10 > 9, and "17" equals "17.0" because a finished string yields 0.
int Device::compareVersions(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    auto component = [](const std::string& s, size_t& pos) {
      unsigned long long value = 0;
      while (pos < s.size() && s[pos] != '.') {
        // Characters other than digits are passed over, so "5b2" reads as 52; an empty component
        // reads as 0.
        if (std::isdigit(static_cast<unsigned char>(s[pos]))) value = value * 10 + static_cast<unsigned>(s[pos] - '0');
        ++pos;
      }
      if (pos < s.size()) ++pos;  // the dot
      return value;
    };
    auto x = component(a, i);
    auto y = component(b, j);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool Device::passcodeSet() const { return DeviceState::read(root_).flag("passcodeSet"); }
Status Device::setPasscodeSet(bool set) {
  return DeviceState::update(root_, [&](DeviceState& s) { s.setFlag("passcodeSet", set); });
}
bool Device::biometricsSet() const { return DeviceState::read(root_).flag("biometricsSet"); }
Status Device::setBiometricsSet(bool set) {
  return DeviceState::update(root_, [&](DeviceState& s) { s.setFlag("biometricsSet", set); });
}

AuthenticationOutcome Device::authenticationOutcome() const {
  std::string name = DeviceState::read(root_).get("authenticationOutcome", "success");
  // An unknown word comes out as Success, like a missing setting. The passcode and biometrics
  // flags are not consulted here.
  for (auto o : {AuthenticationOutcome::Success, AuthenticationOutcome::Failed, AuthenticationOutcome::UserCancelled,
                 AuthenticationOutcome::SystemCancelled, AuthenticationOutcome::PasscodeNotSet})
    if (name == outcomeName(o)) return o;
  return AuthenticationOutcome::Success;
}

Status Device::scriptAuthenticationOutcome(AuthenticationOutcome outcome) {
  return DeviceState::update(root_,
                             [&](DeviceState& s) { s.settings["authenticationOutcome"] = outcomeName(outcome); });
}

bool Device::guidedAccessEnabled() const { return DeviceState::read(root_).flag("guidedAccess"); }
Status Device::setGuidedAccessEnabled(bool enabled) {
  bool changed = false;
  Status s = DeviceState::update(root_, [&](DeviceState& state) {
    changed = state.flag("guidedAccess") != enabled;
    state.setFlag("guidedAccess", enabled);
  });
  // An observer that reads the flag at once finds the new value; setting the value it already had
  // posts nothing.
  if (s && changed) notifyCenter().post(kGuidedAccessChangedDarwinNotification);
  return s;
}

bool Device::locked() const { return DeviceState::read(root_).flag("locked"); }
Status Device::setLocked(bool locked) {
  bool changed = false;
  Status s = DeviceState::update(root_, [&](DeviceState& state) {
    changed = state.flag("locked") != locked;
    state.setFlag("locked", locked);
  });
  if (!s || !changed) return s;
  // Locking posts two names, this one first; unlocking posts only the state change. A repeat of
  // the current value has already returned above.
  if (locked) notifyCenter().post(kDeviceLockCompleteNotification);
  notifyCenter().post(kDeviceLockStateNotification);
  return s;
}

OpenURLOutcome Device::openURLOutcome(const std::string& scheme) const {
  // Outcomes are kept per scheme in lower case: "Tel" and "tel" share the key "openURL.tel". A
  // scheme without a script, or with an unknown word, counts as opened.
  std::string name = DeviceState::read(root_).get("openURL." + lower(scheme), "opened");
  if (name == "refused") return OpenURLOutcome::Refused;
  if (name == "cancelled") return OpenURLOutcome::UserCancelled;
  return OpenURLOutcome::Opened;
}

Status Device::scriptOpenURL(const std::string& scheme, OpenURLOutcome outcome) {
  checkField(scheme, "URL scheme");
  return DeviceState::update(root_,
                             [&](DeviceState& s) { s.settings["openURL." + lower(scheme)] = outcomeName(outcome); });
}

DarwinNotifyCenter& Device::notifyCenter() {
  MutexLock lock(notifyMutex_);
  // Made on first use, under the lock so that two threads get the same center. The returned
  // reference is good for as long as the Device lives.
  if (!notify_) notify_ = std::make_unique<DarwinNotifyCenter>(root_);
  return *notify_;
}

}  // namespace pf
