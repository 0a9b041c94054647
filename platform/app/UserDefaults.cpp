#include "platform/app/UserDefaults.h"

#include <map>
#include <mutex>

#include "platform/app/AppProcess.h"
#include "platform/app/DefaultsDomain.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/MessageSend.h"

namespace pf {
namespace {

namespace fs = std::filesystem;
using S = const std::string&;
using detail::DefaultsDomain;

struct State {
  std::recursive_mutex mutex;
  std::map<std::string, DefaultsDomain> domains;
  PlistDictionary registration;
  std::shared_ptr<UserDefaults> standard;
  bool endHandlerAdded = false;
};

State& state() {
  static auto* s = new State();
  return *s;
}

void resetOnAppEnd() {
  State& s = state();
  if (s.endHandlerAdded) return;
  s.endHandlerAdded = true;
  AppProcess::addEndHandler([] {
    State& st = state();
    std::lock_guard<std::recursive_mutex> lock(st.mutex);
    st.domains.clear();
    st.registration.clear();
    st.standard.reset();
    st.endHandlerAdded = false;
  });
}

// Under the state's mutex.
DefaultsDomain& domainNamed(const std::string& name) {
  resetOnAppEnd();
  auto& domains = state().domains;
  auto it = domains.find(name);
  if (it == domains.end()) it = domains.emplace(name, DefaultsDomain(UserDefaults::domainFile(name))).first;
  return it->second;
}

// A change that did not reach the disk is never kept: it is reported, and
// synchronize answers NO until a later change reaches it.
void report(const std::string& name, const Status& status) {
  if (!status) systemLog(format("NSUserDefaults: domain %@ was not persisted: %@", name, status));
}

void modify(const std::string& name, const std::function<void(PlistDictionary&)>& change) {
  State& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  report(name, domainNamed(name).modify(change));
}

Plist lookup(const std::string& domain, S key) {
  State& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (const Plist* v = domainNamed(domain).values().find(key)) return *v;
  if (const Plist* v = s.registration.find(key)) return *v;
  return Plist();
}

// A domain name becomes a file name in the Preferences folder: nothing that
// could name another folder, or cut the name short.
bool validSuiteName(const std::string& name) {
  return !name.empty() && name != "NSGlobalDomain" && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

UserDefaults* checked(UserDefaults* self) {
  if (self->domainName().empty()) throw AppProcessError("user defaults object used before initialization");
  return self;
}

}  // namespace

struct UserDefaultsAccess {
  static void setDomain(UserDefaults* d, std::string name) { d->domain_ = std::move(name); }
};

fs::path UserDefaults::domainFile(const std::string& domainName) {
  AppProcess& app = AppProcess::require();
  fs::path group = app.groupContainer(domainName);
  fs::path folder = group.empty() ? app.container().preferences : group / "Library" / "Preferences";
  return folder / (domainName + ".plist");
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  State& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (!s.standard) {
    auto d = make<UserDefaults>();
    UserDefaultsAccess::setDomain(d.get(), AppProcess::require().bundleIdentifier());
    resetOnAppEnd();
    s.standard = d;
  }
  return s.standard;
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& name) {
  if (!validSuiteName(name)) return nullptr;
  AppProcess::require();
  auto d = make<UserDefaults>();
  UserDefaultsAccess::setDomain(d.get(), name);
  return d;
}

Plist UserDefaults::objectForKey(S key) { return send<Plist(S)>(this, "objectForKey:", key); }
void UserDefaults::setObject(const Plist& value, S key) { send<void(const Plist&, S)>(this, "setObject:forKey:", value, key); }
void UserDefaults::removeObject(S key) { send<void(S)>(this, "removeObjectForKey:", key); }
bool UserDefaults::boolForKey(S key) { return send<bool(S)>(this, "boolForKey:", key); }
void UserDefaults::setBool(bool value, S key) { send<void(bool, S)>(this, "setBool:forKey:", value, key); }
std::optional<std::string> UserDefaults::stringForKey(S key) {
  return send<std::optional<std::string>(S)>(this, "stringForKey:", key);
}
std::int64_t UserDefaults::integerForKey(S key) { return send<std::int64_t(S)>(this, "integerForKey:", key); }
void UserDefaults::setInteger(std::int64_t value, S key) {
  send<void(std::int64_t, S)>(this, "setInteger:forKey:", value, key);
}
bool UserDefaults::synchronize() { return send<bool()>(this, "synchronize"); }
void UserDefaults::removePersistentDomain(S name) { send<void(S)>(this, "removePersistentDomainForName:", name); }
PlistDictionary UserDefaults::dictionaryRepresentation() {
  return send<PlistDictionary()>(this, "dictionaryRepresentation");
}

Class* UserDefaults::runtimeClass() {
  using UD = UserDefaults;
  static Class* cls =
      ClassBuilder("NSUserDefaults")
          .native<UserDefaults>()
          .classMethod("standardUserDefaults", [](Class*, Sel) -> Id { return UserDefaults::standard(); })
          .classMethod("resetStandardUserDefaults",
                       [](Class*, Sel) {
                         State& s = state();
                         std::lock_guard<std::recursive_mutex> lock(s.mutex);
                         s.domains.clear();  // re-read from disk at next use
                       })
          .instanceMethod("initWithSuiteName:",
                          [](UD* self, Sel, const std::optional<std::string>& name) -> Id {
                            std::string domain = name ? *name : AppProcess::require().bundleIdentifier();
                            if (!validSuiteName(domain)) return nullptr;
                            AppProcess::require();
                            UserDefaultsAccess::setDomain(self, domain);
                            return retain(self);
                          })
          .instanceMethod("objectForKey:", [](UD* self, Sel, S key) -> Plist { return lookup(checked(self)->domainName(), key); })
          .instanceMethod("setObject:forKey:",
                          [](UD* self, Sel, const Plist& value, S key) {
                            modify(checked(self)->domainName(), [&](PlistDictionary& d) {
                              if (value.isNull()) d.erase(key);
                              else d.set(key, value);
                            });
                          })
          .instanceMethod("removeObjectForKey:",
                          [](UD* self, Sel, S key) {
                            modify(checked(self)->domainName(), [&](PlistDictionary& d) { d.erase(key); });
                          })
          .instanceMethod("stringForKey:",
                          [](UD* self, Sel, S key) -> std::optional<std::string> {
                            Plist v = lookup(checked(self)->domainName(), key);
                            if (auto* s = v.asString()) return *s;
                            if (v.isInteger()) return std::to_string(v.integerValue());
                            if (auto r = v.asReal(); r && v.isReal()) return std::to_string(*r);
                            return std::nullopt;
                          })
          .instanceMethod("boolForKey:", [](UD* self, Sel, S key) -> bool { return lookup(checked(self)->domainName(), key).boolValue(); })
          .instanceMethod("setBool:forKey:",
                          [](UD* self, Sel, bool value, S key) {
                            modify(checked(self)->domainName(), [&](PlistDictionary& d) { d.set(key, value); });
                          })
          .instanceMethod("integerForKey:",
                          [](UD* self, Sel, S key) -> std::int64_t { return lookup(checked(self)->domainName(), key).integerValue(); })
          .instanceMethod("setInteger:forKey:",
                          [](UD* self, Sel, std::int64_t value, S key) {
                            modify(checked(self)->domainName(), [&](PlistDictionary& d) { d.set(key, value); });
                          })
          .instanceMethod("doubleForKey:",
                          [](UD* self, Sel, S key) -> double {
                            Plist v = lookup(checked(self)->domainName(), key);
                            if (auto r = v.asReal()) return *r;
                            return static_cast<double>(v.integerValue());
                          })
          .instanceMethod("setDouble:forKey:",
                          [](UD* self, Sel, double value, S key) {
                            modify(checked(self)->domainName(), [&](PlistDictionary& d) { d.set(key, value); });
                          })
          .instanceMethod("dataForKey:",
                          [](UD* self, Sel, S key) -> std::optional<Bytes> {
                            Plist v = lookup(checked(self)->domainName(), key);
                            if (auto* b = v.asData()) return *b;
                            return std::nullopt;
                          })
          .instanceMethod("arrayForKey:",
                          [](UD* self, Sel, S key) -> std::optional<Plist::Array> {
                            Plist v = lookup(checked(self)->domainName(), key);
                            if (auto* a = v.asArray()) return *a;
                            return std::nullopt;
                          })
          .instanceMethod("dictionaryForKey:",
                          [](UD* self, Sel, S key) -> std::optional<PlistDictionary> {
                            Plist v = lookup(checked(self)->domainName(), key);
                            if (auto* d = v.asDictionary()) return *d;
                            return std::nullopt;
                          })
          .instanceMethod("dictionaryRepresentation",
                          [](UD* self, Sel) -> PlistDictionary {
                            State& s = state();
                            std::lock_guard<std::recursive_mutex> lock(s.mutex);
                            PlistDictionary out = s.registration;
                            for (const auto& [k, v] : domainNamed(checked(self)->domainName()).values()) out.set(k, v);
                            return out;
                          })
          .instanceMethod("registerDefaults:",
                          [](UD*, Sel, const PlistDictionary& values) {
                            State& s = state();
                            std::lock_guard<std::recursive_mutex> lock(s.mutex);
                            resetOnAppEnd();
                            for (const auto& [k, v] : values) s.registration.set(k, v);
                          })
          .instanceMethod("synchronize",  // every change is written at once: this only tells whether it was
                          [](UD* self, Sel) -> bool {
                            State& s = state();
                            std::lock_guard<std::recursive_mutex> lock(s.mutex);
                            return domainNamed(checked(self)->domainName()).persistence().ok();
                          })
          .instanceMethod("persistentDomainForName:",
                          [](UD*, Sel, S name) -> std::optional<PlistDictionary> {
                            if (!validSuiteName(name)) return std::nullopt;
                            State& s = state();
                            std::lock_guard<std::recursive_mutex> lock(s.mutex);
                            DefaultsDomain& d = domainNamed(name);
                            if (!d.exists() || !d.readable()) return std::nullopt;
                            return d.values();
                          })
          .instanceMethod("setPersistentDomain:forName:",
                          [](UD*, Sel, const PlistDictionary& values, S name) {
                            if (!validSuiteName(name)) return;
                            modify(name, [&](PlistDictionary& d) { d = values; });
                          })
          .instanceMethod("removePersistentDomainForName:",
                          [](UD*, Sel, S name) {
                            if (!validSuiteName(name)) return;
                            State& s = state();
                            std::lock_guard<std::recursive_mutex> lock(s.mutex);
                            report(name, domainNamed(name).remove());
                          })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSUserDefaults", &UserDefaults::runtimeClass);

}  // namespace pf
