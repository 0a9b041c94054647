/*
 * Keeps the app's preferences in memory, one DefaultsDomain per name, and writes them to property
 * list files a little later. A UserDefaults object holds only its domain's name; the values live
 * in one State shared by the whole OS process, so two objects with the same name see the same
 * values. Reads go through lookup, which falls back to the registered defaults, and most writes go
 * through change, which schedules a delayed flush. Everything waiting is also flushed when the app
 * goes to the background, terminates or ends, and the end of an app process empties the state for
 * the next one.
 */
#include "platform/app/UserDefaults.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/detail/DefaultsDomain.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/Env.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {
namespace {

namespace fs = std::filesystem;
using StrRef = const std::string&;
using detail::DefaultsDomain;

// Changes wait this long for the ones that follow them before the domain is
// written, as the OS's defaults do.
constexpr double kFlushDelay = 0.5;

// What all UserDefaults objects share. The mutex covers every field and is also handed to each
// DefaultsDomain made in domainPointer.
struct State {
  RecursiveMutex mutex;
  // Shared pointers let a flush go on with a domain after the map has dropped it.
  std::map<std::string, std::shared_ptr<DefaultsDomain>> domains PF_GUARDED_BY(mutex);
  // One set of fallback values for all domains; it is kept in memory and is not part of any
  // domain.
  PlistDictionary registration PF_GUARDED_BY(mutex);
  std::shared_ptr<UserDefaults> standard PF_GUARDED_BY(mutex);
  bool endHandlerAdded PF_GUARDED_BY(mutex) = false;
  bool watchingLifeCycle PF_GUARDED_BY(mutex) = false;
  std::set<std::string> flushScheduled PF_GUARDED_BY(mutex);  // domains a delayed flush will write
  // Counts app processes: a flush of an ended one does nothing.
  std::uint64_t appGeneration PF_GUARDED_BY(mutex) = 0;
};

State& state() {
  // Allocated once and not destroyed, so that the handler run at the exit of the OS process can
  // still use it.
  static auto* s = new State();
  return *s;
}

// A change that did not reach the disk is reported; synchronize answers NO
// until a later write reaches it.
void report(const std::string& name, const Status& status) {
  if (!status) systemLog(format("NSUserDefaults: domain %@ was not persisted: %@", name, status));
}

// Writes every domain's waiting changes. Never under the state's mutex (see
// DefaultsDomain.h).
void flushAll() {
  State& s = state();
  std::vector<std::pair<std::string, std::shared_ptr<DefaultsDomain>>> changed;
  {
    // Only the list of changed domains is made under the mutex; the writing follows once it is
    // released.
    RecursiveMutexLock lock(s.mutex);
    for (const auto& [name, domain] : s.domains)
      if (domain->changed()) changed.emplace_back(name, domain);
    // Delayed flushes already on their way find their name gone and do nothing, and the next
    // change to a domain can schedule a new one.
    s.flushScheduled.clear();
  }
  for (const auto& [name, domain] : changed) report(name, domain->flush());
}

// Under the state's mutex, which the analysis cannot name here (it is
// reached through state(), not a variable): so are the next two.
void resetOnAppEnd() PF_NO_THREAD_SAFETY_ANALYSIS {
  State& s = state();
  // Adds one end handler for each app process, however many callers ask. It must be added before
  // the state holds anything of that app, or the values would leak into the next one.
  if (s.endHandlerAdded) return;
  s.endHandlerAdded = true;
  AppProcess::addEndHandler([] {
    // The waiting changes have to be written first, since the clearing below drops the domains
    // that hold them.
    flushAll();
    State& st = state();
    RecursiveMutexLock lock(st.mutex);
    st.domains.clear();
    st.registration.clear();
    st.standard.reset();
    st.endHandlerAdded = false;
    // The next app process has a notification center of its own, so its observers must be added
    // anew.
    st.watchingLifeCycle = false;
    // Delayed flushes carry the number they were scheduled under; this makes those of the ended
    // app stop at the comparison in flushLater.
    ++st.appGeneration;
  });
}

// Under the state's mutex.
const std::shared_ptr<DefaultsDomain>& domainPointer(const std::string& name) PF_NO_THREAD_SAFETY_ANALYSIS {
  // Comes before the lookup so that no domain enters the map without a handler that will clear it
  // out again.
  resetOnAppEnd();
  State& s = state();
  auto it = s.domains.find(name);
  if (it == s.domains.end()) {
    // An app group's suite is shared with every member of the group.
    AppProcess& app = AppProcess::require();
    // An empty path means that the name is not one of the app's groups; the domain then belongs to
    // the app's own container.
    const fs::path group = app.groupContainer(name);
    const bool shared = !group.empty();
    const fs::path container = shared ? group : app.container().home;
    it =
        s.domains
            .emplace(name, std::make_shared<DefaultsDomain>(UserDefaults::domainFile(name), container, s.mutex, shared))
            .first;
  }
  return it->second;
}
DefaultsDomain& domainNamed(const std::string& name) { return *domainPointer(name); }

// The domain, for a flush or removal outside the state's mutex.
std::shared_ptr<DefaultsDomain> domainToWrite(const std::string& name) {
  State& s = state();
  RecursiveMutexLock lock(s.mutex);
  // Copies the pointer while the mutex is held, so the domain stays alive for the caller even if
  // the map is cleared meanwhile. A domain not used before is created here, which lets one be
  // removed without having been read first.
  return domainPointer(name);
}

// Changes reach the disk when the app goes to the background or terminates,
// and when the OS process exits without ending its app process.
void watchLifeCycle() {
  // The observers have no queue, so the center runs them within the post itself: the flush is done
  // by the time the post returns. The tokens can be dropped because the center holds them.
  for (const char* name : {UIApplicationDidEnterBackgroundNotification, UIApplicationWillTerminateNotification})
    NotificationCenter::defaultCenter()->addObserver(std::string(name), nullptr, nullptr,
                                                     [](const Id&) { flushAll(); });
  // An exit handler cannot be taken back, so it is added once for the OS process, while the
  // observers above are added for each app process.
  static std::once_flag atExit;
  std::call_once(atExit, [] {
    std::atexit([] {
      // With no app process running there is nothing to write: the end handler has already flushed
      // and cleared the state.
      if (AppProcess::current()) flushAll();
    });
  });
}

void flushLater(const std::string& name, std::uint64_t generation) {
  State& s = state();
  std::shared_ptr<DefaultsDomain> domain;
  {
    RecursiveMutexLock lock(s.mutex);
    // Goes on only if the same app process still runs and nobody has flushed the name since. Take
    // a change at 0.0 s, flushAll at 0.2 s and a change at 0.3 s: the first timer, at 0.5 s, finds
    // the name again and writes the second change early; the timer at 0.8 s finds nothing and
    // returns.
    if (generation != s.appGeneration || !s.flushScheduled.erase(name)) return;
    auto it = s.domains.find(name);
    // The map may have been emptied since the change was made; a lookup through domainPointer
    // would create the domain again just to flush it.
    if (it == s.domains.end()) return;
    domain = it->second;
  }
  report(name, domain->flush());
}

// Applies a change to the domain in memory at once; the domain is written
// after kFlushDelay, with the changes that follow meanwhile.
void change(const std::string& name, const std::function<Status(DefaultsDomain&)>& apply) {
  State& s = state();
  bool schedule = false, watch = false;
  std::uint64_t generation = 0;
  {
    RecursiveMutexLock lock(s.mutex);
    DefaultsDomain& domain = domainNamed(name);
    const Status applied = apply(domain);
    report(name, applied);
    // A refused change, or one that leaves the domain with nothing to write, needs no flush.
    if (!applied || !domain.changed()) return;
    // Only the first change of a period starts a timer, as insert reports whether the name was
    // new. Changes at 0.0, 0.1 and 0.3 s lead to a single write at about 0.5 s.
    schedule = s.flushScheduled.insert(name).second;
    watch = !s.watchingLifeCycle;
    // Set while still under the mutex, so that of several threads making a first change just one
    // adds the observers.
    s.watchingLifeCycle = true;
    generation = s.appGeneration;
  }
  // Outside the mutex: the notification center delivers under locks of its own.
  if (watch) watchLifeCycle();
  if (schedule)
    dispatchAfter(globalQueue(QueuePriority::Background), kFlushDelay,
                  [name, generation] { flushLater(name, generation); });
}

// removeObjectForKey comes here as well, with an empty Plist as the value, so setting and removing
// share the same scheduling.
void setValue(const std::string& name, StrRef key, const Plist& value) {
  change(name, [&](DefaultsDomain& domain) { return domain.set(key, value); });
}

// The domain's own value wins over a registered one, so removing a key brings the registered
// default back. A key found in neither gives an empty Plist. Values are returned as copies because
// the pointers into the dictionaries hold only while the mutex does.
Plist lookup(const std::string& domain, StrRef key) {
  State& s = state();
  RecursiveMutexLock lock(s.mutex);
  if (const Plist* v = domainNamed(domain).values().find(key)) return *v;
  if (const Plist* v = s.registration.find(key)) return *v;
  return Plist();
}

// A domain name becomes a file name in the Preferences folder: nothing that
// could name another folder, or cut the name short.
bool validSuiteName(const std::string& name) {
  // The length 2 is needed to make the zero byte part of the searched set; without it the text
  // would end after the slash. "a/b" is refused, while "com.a" passes.
  return !name.empty() && name != "NSGlobalDomain" && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// An object made through the runtime has no domain until initWithSuiteName gives it one. The
// methods that use the object's own domain call this first, so that they do not work on a domain
// without a name.
UserDefaults* checked(UserDefaults* self) {
  if (self->domainName().empty()) throw AppProcessError("user defaults object used before initialization");
  return self;
}

}  // namespace

struct UserDefaultsAccess {
  static void setDomain(UserDefaults* d, std::string name) { d->domain_ = std::move(name); }
};

// For a name that is one of the app's groups the file is <group>/Library/Preferences/<name>.plist;
// for other names it is <name>.plist in the app's own preferences folder.
fs::path UserDefaults::domainFile(const std::string& domainName) {
  AppProcess& app = AppProcess::require();
  fs::path group = app.groupContainer(domainName);
  fs::path folder = group.empty() ? app.container().preferences : group / "Library" / "Preferences";
  return folder / (domainName + ".plist");
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  return objectAs<UserDefaults>(msg::NSUserDefaults::standardUserDefaults(runtimeClass()));
}

namespace {
// +standardUserDefaults's instance.
Id standardInstance() {
  State& s = state();
  RecursiveMutexLock lock(s.mutex);
  // Made at first use in each app process and named after its bundle identifier; the end handler
  // drops it, so the next app does not inherit the name.
  if (!s.standard) {
    auto d = make<UserDefaults>();
    UserDefaultsAccess::setDomain(d.get(), AppProcess::require().bundleIdentifier());
    resetOnAppEnd();
    s.standard = d;
  }
  return s.standard;
}
}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& name) {
  if (!validSuiteName(name)) return nullptr;
  // Called for its check alone: a missing app process shows up here and not at the first read or
  // write.
  AppProcess::require();
  auto d = make<UserDefaults>();
  UserDefaultsAccess::setDomain(d.get(), name);
  return d;
}

// These members only send messages, so C++ callers and message senders end up in the same lambdas
// registered below.
Plist UserDefaults::objectForKey(StrRef key) { return msg::NSUserDefaults::objectForKey(this, key); }
void UserDefaults::setObject(const Plist& value, StrRef key) { msg::NSUserDefaults::setObject(this, value, key); }
void UserDefaults::removeObject(StrRef key) { msg::NSUserDefaults::removeObjectForKey(this, key); }
bool UserDefaults::boolForKey(StrRef key) { return msg::NSUserDefaults::boolForKey(this, key); }
void UserDefaults::setBool(bool value, StrRef key) { msg::NSUserDefaults::setBool(this, value, key); }
std::optional<std::string> UserDefaults::stringForKey(StrRef key) {
  return msg::NSUserDefaults::stringForKey(this, key);
}
std::int64_t UserDefaults::integerForKey(StrRef key) { return msg::NSUserDefaults::integerForKey(this, key); }
void UserDefaults::setInteger(std::int64_t value, StrRef key) { msg::NSUserDefaults::setInteger(this, value, key); }
bool UserDefaults::synchronize() { return msg::NSUserDefaults::synchronize(this); }
void UserDefaults::removePersistentDomain(StrRef name) {
  msg::NSUserDefaults::removePersistentDomainForName(this, name);
}
PlistDictionary UserDefaults::dictionaryRepresentation() { return msg::NSUserDefaults::dictionaryRepresentation(this); }

Class* UserDefaults::runtimeClass() {
  using UD = UserDefaults;
  static Class* cls =
      ClassBuilder("NSUserDefaults")
          .native<UserDefaults>()
          .method(msg::NSUserDefaults::standardUserDefaults, [](Class*, Sel) { return standardInstance(); })
          .method(msg::NSUserDefaults::resetStandardUserDefaults,
                  [](Class*, Sel) {
                    // Clearing alone would lose the changes still waiting in memory, so they are
                    // written first. The registered defaults and the standard object are kept.
                    flushAll();
                    State& s = state();
                    RecursiveMutexLock lock(s.mutex);
                    s.domains.clear();  // re-read from disk at next use
                  })
          .method(msg::NSUserDefaults::initWithSuiteName,
                  [](UD* self, Sel, const std::optional<std::string>& name) -> Id {
                    // Without a name the object works on the app's own domain, the one the
                    // standard object uses.
                    std::string domain = name ? *name : AppProcess::require().bundleIdentifier();
                    if (!validSuiteName(domain)) return nullptr;
                    AppProcess::require();
                    UserDefaultsAccess::setDomain(self, domain);
                    return retain(self);
                  })
          .method(msg::NSUserDefaults::objectForKey,
                  [](UD* self, Sel, StrRef key) -> Plist { return lookup(checked(self)->domainName(), key); })
          .method(msg::NSUserDefaults::setObject, [](UD* self, Sel, const Plist& value,
                                                     StrRef key) { setValue(checked(self)->domainName(), key, value); })
          .method(msg::NSUserDefaults::removeObjectForKey,
                  [](UD* self, Sel, StrRef key) { setValue(checked(self)->domainName(), key, Plist()); })
          .method(msg::NSUserDefaults::stringForKey,
                  [](UD* self, Sel, StrRef key) -> std::optional<std::string> {
                    Plist v = lookup(checked(self)->domainName(), key);
                    if (auto* s = v.asString()) return *s;
                    // Numbers are turned into text: the integer 42 gives "42", and the real 1.5
                    // gives "1.500000", as std::to_string writes six decimals. Values of other
                    // kinds give no string.
                    if (v.isInteger()) return std::to_string(v.integerValue());
                    if (auto r = v.asReal(); r && v.isReal()) return std::to_string(*r);
                    return std::nullopt;
                  })
          .method(
              msg::NSUserDefaults::boolForKey,
              [](UD* self, Sel, StrRef key) -> bool { return lookup(checked(self)->domainName(), key).boolValue(); })
          .method(
              msg::NSUserDefaults::setBool,
              [](UD* self, Sel, bool value, StrRef key) { setValue(checked(self)->domainName(), key, Plist(value)); })
          .method(msg::NSUserDefaults::integerForKey,
                  [](UD* self, Sel, StrRef key) -> std::int64_t {
                    return lookup(checked(self)->domainName(), key).integerValue();
                  })
          .method(msg::NSUserDefaults::setInteger,
                  [](UD* self, Sel, std::int64_t value, StrRef key) {
                    setValue(checked(self)->domainName(), key, Plist(value));
                  })
          .method(msg::NSUserDefaults::doubleForKey,
                  [](UD* self, Sel, StrRef key) -> double {
                    Plist v = lookup(checked(self)->domainName(), key);
                    // A value that has no real form is read through its integer value instead.
                    if (auto r = v.asReal()) return *r;
                    return static_cast<double>(v.integerValue());
                  })
          .method(
              msg::NSUserDefaults::setDouble,
              [](UD* self, Sel, double value, StrRef key) { setValue(checked(self)->domainName(), key, Plist(value)); })
          .method(msg::NSUserDefaults::dataForKey,
                  [](UD* self, Sel, StrRef key) -> std::optional<Bytes> {
                    Plist v = lookup(checked(self)->domainName(), key);
                    // Returns a copy, since v is local. A value of another type gives nullopt
                    // without conversion; the array and dictionary getters below do the same.
                    if (auto* b = v.asData()) return *b;
                    return std::nullopt;
                  })
          .method(msg::NSUserDefaults::arrayForKey,
                  [](UD* self, Sel, StrRef key) -> std::optional<Plist::Array> {
                    Plist v = lookup(checked(self)->domainName(), key);
                    if (auto* a = v.asArray()) return *a;
                    return std::nullopt;
                  })
          .method(msg::NSUserDefaults::dictionaryForKey,
                  [](UD* self, Sel, StrRef key) -> std::optional<PlistDictionary> {
                    Plist v = lookup(checked(self)->domainName(), key);
                    if (auto* d = v.asDictionary()) return *d;
                    return std::nullopt;
                  })
          .method(msg::NSUserDefaults::dictionaryRepresentation,
                  [](UD* self, Sel) -> PlistDictionary {
                    State& s = state();
                    RecursiveMutexLock lock(s.mutex);
                    // Starts from the registered defaults and lays the domain's values over them:
                    // {a: 1, b: 2} under {b: 3} gives {a: 1, b: 3}, which agrees with lookup key
                    // by key.
                    PlistDictionary out = s.registration;
                    for (const auto& [k, v] : domainNamed(checked(self)->domainName()).values()) out.set(k, v);
                    return out;
                  })
          .method(msg::NSUserDefaults::registerDefaults,
                  [](UD*, Sel, const PlistDictionary& values) {
                    State& s = state();
                    RecursiveMutexLock lock(s.mutex);
                    // Registering may be the first thing an app does, before any domain exists,
                    // and its values must still be cleared when it ends.
                    resetOnAppEnd();
                    // Merges into what is there: a key registered again takes the new value, the
                    // others stay.
                    for (const auto& [k, v] : values) s.registration.set(k, v);
                  })
          .method(msg::NSUserDefaults::synchronize,  // writes the waiting changes, then tells whether they are on disk
                  [](UD* self, Sel) -> bool {
                    const std::string& name = checked(self)->domainName();
                    auto domain = domainToWrite(name);
                    // Runs before the mutex is taken below, as a flush must. It leaves
                    // flushScheduled alone, so a delayed flush already set up for this name still
                    // runs.
                    report(name, domain->flush());
                    State& s = state();
                    RecursiveMutexLock lock(s.mutex);
                    return domain->persistence().ok();
                  })
          .method(msg::NSUserDefaults::persistentDomainForName,
                  [](UD*, Sel, StrRef name) -> std::optional<PlistDictionary> {
                    if (!validSuiteName(name)) return std::nullopt;
                    State& s = state();
                    RecursiveMutexLock lock(s.mutex);
                    DefaultsDomain& d = domainNamed(name);
                    // Lets the caller tell a domain that is missing or cannot be read from one
                    // that is merely empty.
                    if (!d.exists() || !d.readable()) return std::nullopt;
                    return d.values();
                  })
          .method(msg::NSUserDefaults::setPersistentDomain,
                  [](UD*, Sel, const PlistDictionary& values, StrRef name) {
                    if (!validSuiteName(name)) return;
                    // Replaces the whole domain in memory; the file follows with the usual delay.
                    change(name, [&](DefaultsDomain& domain) { return domain.replace(values); });
                  })
          .method(msg::NSUserDefaults::persistentDomainNames,
                  [](UD*, Sel) {
                    std::vector<std::string> names;
                    flushAll();  // domains with waiting changes are listed too
                    // Lists the app's own preferences folder only, so suites kept in a group
                    // container do not appear. A folder that cannot be listed gives an empty
                    // result.
                    auto listed = Env::current().list(AppProcess::require().container().preferences);
                    if (!listed) return names;
                    for (const std::string& file : *listed) {
                      constexpr std::string_view kSuffix = ".plist";
                      // The strict comparison skips a file named just ".plist", which would give
                      // an empty name. "com.a.plist" has 11 characters, of which the first 5,
                      // "com.a", are kept.
                      if (file.size() > kSuffix.size() && file.ends_with(kSuffix))
                        names.push_back(file.substr(0, file.size() - kSuffix.size()));
                    }
                    return names;
                  })
          .method(msg::NSUserDefaults::removePersistentDomainForName,
                  [](UD*, Sel, StrRef name) {
                    if (!validSuiteName(name)) return;
                    // Does not go through change, so no delayed flush is scheduled; the removal
                    // runs at once, outside the state's mutex, and a failure is logged.
                    report(name, domainToWrite(name)->remove());
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSUserDefaults", &UserDefaults::runtimeClass);

}  // namespace pf
