#include "platform/app/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/app/AppProcess.h"
#include "platform/app/FileOps.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {
namespace {

namespace fs = std::filesystem;
using S = const std::string&;

// One persisted domain of this process, with the copy last read from disk.
struct Domain {
  fs::path file;
  PlistDictionary values;
  bool loaded = false;
  struct timespec mtime {};
  off_t size = -1;
  ino_t inode = 0;
};

struct State {
  std::recursive_mutex mutex;
  std::map<std::string, Domain> domains;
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

class FileLock {
 public:
  explicit FileLock(const fs::path& file) {
    fd_ = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// Re-reads the file when it changed since the last read.
void refresh(Domain& d) {
  struct stat st{};
  if (::stat(d.file.c_str(), &st) != 0) {
    d.values.clear();
    d.loaded = true;
    d.size = -1;
    return;
  }
  if (d.loaded && st.st_size == d.size && st.st_ino == d.inode && st.st_mtim.tv_sec == d.mtime.tv_sec &&
      st.st_mtim.tv_nsec == d.mtime.tv_nsec)
    return;
  std::error_code ec;
  auto bytes = files::readFile(d.file, ec);
  d.values.clear();
  if (bytes) {
    auto plist = Plist::read(ByteView(*bytes));
    if (plist && plist->asDictionary()) d.values = *plist->asDictionary();
  }
  d.loaded = true;
  d.size = st.st_size;
  d.inode = st.st_ino;
  d.mtime = st.st_mtim;
}

Domain& domainNamed(const std::string& name) {
  State& s = state();
  resetOnAppEnd();
  auto it = s.domains.find(name);
  if (it == s.domains.end()) {
    Domain d;
    d.file = UserDefaults::domainFile(name);
    it = s.domains.emplace(name, std::move(d)).first;
  }
  refresh(it->second);
  return it->second;
}

// Applies `change` to the domain on disk, under the domain's lock.
void modify(const std::string& name, const std::function<void(PlistDictionary&)>& change) {
  State& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  Domain& d = domainNamed(name);
  fs::create_directories(d.file.parent_path());
  FileLock fileLock(d.file);
  d.loaded = false;
  refresh(d);
  change(d.values);
  auto bytes = Plist(d.values).write(PlistFormat::Binary);
  if (!bytes) return;
  files::WriteOptions options;
  options.atomic = true;
  std::error_code ec;
  files::writeFile(d.file, bytes->view().span(), options, ec);
  d.loaded = false;
  refresh(d);
}

Plist lookup(const std::string& domain, S key) {
  State& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (const Plist* v = domainNamed(domain).values.find(key)) return *v;
  if (const Plist* v = s.registration.find(key)) return *v;
  return Plist();
}

bool validSuiteName(const std::string& name) {
  return !name.empty() && name != "NSGlobalDomain" && name.find('/') == std::string::npos && name != "." &&
         name != "..";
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
  return objectAs<UserDefaults>(msg::NSUserDefaults::standardUserDefaults(runtimeClass()));
}

namespace {
// +standardUserDefaults's instance.
Id standardInstance() {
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
}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& name) {
  if (!validSuiteName(name)) return nullptr;
  AppProcess::require();
  auto d = make<UserDefaults>();
  UserDefaultsAccess::setDomain(d.get(), name);
  return d;
}

Plist UserDefaults::objectForKey(S key) { return msg::NSUserDefaults::objectForKey(this, key); }
void UserDefaults::setObject(const Plist& value, S key) { msg::NSUserDefaults::setObject(this, value, key); }
void UserDefaults::removeObject(S key) { msg::NSUserDefaults::removeObjectForKey(this, key); }
bool UserDefaults::boolForKey(S key) { return msg::NSUserDefaults::boolForKey(this, key); }
void UserDefaults::setBool(bool value, S key) { msg::NSUserDefaults::setBool(this, value, key); }
std::optional<std::string> UserDefaults::stringForKey(S key) { return msg::NSUserDefaults::stringForKey(this, key); }
std::int64_t UserDefaults::integerForKey(S key) { return msg::NSUserDefaults::integerForKey(this, key); }
void UserDefaults::setInteger(std::int64_t value, S key) { msg::NSUserDefaults::setInteger(this, value, key); }
bool UserDefaults::synchronize() { return msg::NSUserDefaults::synchronize(this); }
void UserDefaults::removePersistentDomain(S name) { msg::NSUserDefaults::removePersistentDomainForName(this, name); }
PlistDictionary UserDefaults::dictionaryRepresentation() { return msg::NSUserDefaults::dictionaryRepresentation(this); }

Class* UserDefaults::runtimeClass() {
  using UD = UserDefaults;
  static Class* cls =
      ClassBuilder("NSUserDefaults")
          .native<UserDefaults>()
          .method(msg::NSUserDefaults::standardUserDefaults, [](Class*, Sel) { return standardInstance(); })
          .method(msg::NSUserDefaults::resetStandardUserDefaults,
                  [](Class*, Sel) {
                    State& s = state();
                    std::lock_guard<std::recursive_mutex> lock(s.mutex);
                    s.domains.clear();  // re-read from disk at next use
                  })
          .method(msg::NSUserDefaults::initWithSuiteName,
                  [](UD* self, Sel, const std::optional<std::string>& name) -> Id {
                    std::string domain = name ? *name : AppProcess::require().bundleIdentifier();
                    if (!validSuiteName(domain)) return nullptr;
                    AppProcess::require();
                    UserDefaultsAccess::setDomain(self, domain);
                    return retain(self);
                  })
          .method(msg::NSUserDefaults::objectForKey,
                  [](UD* self, Sel, S key) -> Plist { return lookup(checked(self)->domainName(), key); })
          .method(msg::NSUserDefaults::setObject,
                  [](UD* self, Sel, const Plist& value, S key) {
                    modify(checked(self)->domainName(), [&](PlistDictionary& d) {
                      if (value.isNull())
                        d.erase(key);
                      else
                        d.set(key, value);
                    });
                  })
          .method(msg::NSUserDefaults::removeObjectForKey,
                  [](UD* self, Sel, S key) {
                    modify(checked(self)->domainName(), [&](PlistDictionary& d) { d.erase(key); });
                  })
          .method(msg::NSUserDefaults::stringForKey,
                  [](UD* self, Sel, S key) -> std::optional<std::string> {
                    Plist v = lookup(checked(self)->domainName(), key);
                    if (auto* s = v.asString()) return *s;
                    if (v.isInteger()) return std::to_string(v.integerValue());
                    if (auto r = v.asReal(); r && v.isReal()) return std::to_string(*r);
                    return std::nullopt;
                  })
          .method(msg::NSUserDefaults::boolForKey,
                  [](UD* self, Sel, S key) -> bool { return lookup(checked(self)->domainName(), key).boolValue(); })
          .method(msg::NSUserDefaults::setBool,
                  [](UD* self, Sel, bool value, S key) {
                    modify(checked(self)->domainName(), [&](PlistDictionary& d) { d.set(key, value); });
                  })
          .method(msg::NSUserDefaults::integerForKey,
                  [](UD* self, Sel, S key) -> std::int64_t {
                    return lookup(checked(self)->domainName(), key).integerValue();
                  })
          .method(msg::NSUserDefaults::setInteger,
                  [](UD* self, Sel, std::int64_t value, S key) {
                    modify(checked(self)->domainName(), [&](PlistDictionary& d) { d.set(key, value); });
                  })
          .method(msg::NSUserDefaults::doubleForKey,
                  [](UD* self, Sel, S key) -> double {
                    Plist v = lookup(checked(self)->domainName(), key);
                    if (auto r = v.asReal()) return *r;
                    return static_cast<double>(v.integerValue());
                  })
          .method(msg::NSUserDefaults::setDouble,
                  [](UD* self, Sel, double value, S key) {
                    modify(checked(self)->domainName(), [&](PlistDictionary& d) { d.set(key, value); });
                  })
          .method(msg::NSUserDefaults::dataForKey,
                  [](UD* self, Sel, S key) -> std::optional<Bytes> {
                    Plist v = lookup(checked(self)->domainName(), key);
                    if (auto* b = v.asData()) return *b;
                    return std::nullopt;
                  })
          .method(msg::NSUserDefaults::arrayForKey,
                  [](UD* self, Sel, S key) -> std::optional<Plist::Array> {
                    Plist v = lookup(checked(self)->domainName(), key);
                    if (auto* a = v.asArray()) return *a;
                    return std::nullopt;
                  })
          .method(msg::NSUserDefaults::dictionaryForKey,
                  [](UD* self, Sel, S key) -> std::optional<PlistDictionary> {
                    Plist v = lookup(checked(self)->domainName(), key);
                    if (auto* d = v.asDictionary()) return *d;
                    return std::nullopt;
                  })
          .method(msg::NSUserDefaults::dictionaryRepresentation,
                  [](UD* self, Sel) -> PlistDictionary {
                    State& s = state();
                    std::lock_guard<std::recursive_mutex> lock(s.mutex);
                    PlistDictionary out = s.registration;
                    for (const auto& [k, v] : domainNamed(checked(self)->domainName()).values) out.set(k, v);
                    return out;
                  })
          .method(msg::NSUserDefaults::registerDefaults,
                  [](UD*, Sel, const PlistDictionary& values) {
                    State& s = state();
                    std::lock_guard<std::recursive_mutex> lock(s.mutex);
                    resetOnAppEnd();
                    for (const auto& [k, v] : values) s.registration.set(k, v);
                  })
          .method(msg::NSUserDefaults::synchronize,
                  [](UD*, Sel) -> bool { return true; })  // every change is already on disk
          .method(msg::NSUserDefaults::persistentDomainForName,
                  [](UD*, Sel, S name) -> std::optional<PlistDictionary> {
                    if (!validSuiteName(name)) return std::nullopt;
                    State& s = state();
                    std::lock_guard<std::recursive_mutex> lock(s.mutex);
                    Domain& d = domainNamed(name);
                    if (!fs::exists(d.file)) return std::nullopt;
                    return d.values;
                  })
          .method(msg::NSUserDefaults::setPersistentDomain,
                  [](UD*, Sel, const PlistDictionary& values, S name) {
                    if (!validSuiteName(name)) return;
                    modify(name, [&](PlistDictionary& d) { d = values; });
                  })
          .method(msg::NSUserDefaults::removePersistentDomainForName,
                  [](UD*, Sel, S name) {
                    if (!validSuiteName(name)) return;
                    State& s = state();
                    std::lock_guard<std::recursive_mutex> lock(s.mutex);
                    Domain& d = domainNamed(name);
                    FileLock fileLock(d.file);
                    std::error_code ec;
                    fs::remove(d.file, ec);
                    d.loaded = false;
                    refresh(d);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSUserDefaults", &UserDefaults::runtimeClass);

}  // namespace pf
