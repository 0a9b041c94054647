/*
 * Turns folders on the running app's device into NSBundle objects, and writes such a folder when
 * an app is installed. A bundle is filled by load(), which reads Info.plist into a dictionary;
 * identifier, executable, resource and string lookups then work from that dictionary and the
 * folder path. Reads go through the running app's environment, while installing and creating
 * system folders use the unconfined one. The main bundle and the two class-to-folder tables are
 * shared state under one mutex. The runtime class at the end maps Objective-C style messages onto
 * the C++ methods, and the C++ mainBundle() goes back through that message.
 */
#include "platform/app/Bundle.h"

#include <openssl/evp.h>

#include <fcntl.h>

#include <mutex>

#include "platform/app/AppProcess.h"
#include "platform/app/SearchPaths.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

// Guards the main bundle and both class tables below.
Mutex gBundleMutex;
std::shared_ptr<Bundle> gMain PF_GUARDED_BY(gBundleMutex);
// Created on first use, so a registration made during static initialization finds it ready, and
// never deleted, so lookups during process exit still work.
std::map<std::string, fs::path>& classBundles() PF_REQUIRES(gBundleMutex) {
  static auto* table = new std::map<std::string, fs::path>();
  return *table;
}

// Kept apart from classBundles() because these folders are relative to a device's system Library:
// they become full paths only at lookup, for whichever device is running then.
std::map<std::string, fs::path>& systemClassBundles() PF_REQUIRES(gBundleMutex) {
  static auto* table = new std::map<std::string, fs::path>();
  return *table;
}

// The system bundle's folder on the running app's device, made when missing
// (by the OS: the unconfined door).
fs::path systemBundlePath(const fs::path& relative) {
  // Without a running app there is no device to resolve against. The empty path, also returned
  // when the folder cannot be made, tells bundleForClass() to go on searching.
  AppProcess* app = AppProcess::current();
  if (!app) return {};
  fs::path path = systemLibraryFolder(app->device()) / relative;
  if (!unconfinedEnv().makeDirectories(path).ok()) return {};
  return path;
}

// A path that cannot be examined counts as no folder.
bool isFolder(const fs::path& path) {
  auto info = Env::current().stat(path);
  return info && info->kind == FileKind::Directory;
}

// Bundle files are the app's code and resources, not its state: readable by
// all, written by the installer (the unconfined door).
Status writeBundleFile(const fs::path& file, ByteView bytes) {
  // The parent folder must exist before the write, and a failure to make it is returned without
  // trying the file.
  Env& env = unconfinedEnv();
  Status s = env.makeDirectories(file.parent_path());
  if (s) s = env.writeFileAtomically(file, bytes, {.newFileMode = 0644});
  return s;
}

// Read through the running app's door: the app's sandbox reaches its own
// bundle and the OS's (below the system Library), so a link in a bundle the
// app names leads no further than the app itself reaches.
std::optional<PlistDictionary> readDictionary(const fs::path& file) {
  // An unreadable file, malformed content and a root that is not a dictionary all give the same
  // empty result, so callers cannot tell them apart and simply use their defaults.
  auto bytes = Env::current().readFile(file);
  if (!bytes) return std::nullopt;
  auto plist = Plist::read(ByteView(*bytes));
  if (!plist || !plist->asDictionary()) return std::nullopt;
  return *plist->asDictionary();
}

Status writeDictionary(const fs::path& file, const PlistDictionary& dict) {
  // Serialized in full before the disk is touched, so a value that a property list cannot hold
  // leaves an existing file as it was.
  auto bytes = Plist(dict).write(PlistFormat::XML);
  if (!bytes) return Failure::make(StatusCode::NotSupported, "value cannot be written to a property list");
  return writeBundleFile(file, *bytes);
}

// A missing key and a value of another type both come back as an empty string, which callers treat
// as "not set".
std::string stringValue(const PlistDictionary& d, const char* key) {
  const Plist* v = d.find(key);
  return v && v->asString() ? *v->asString() : std::string();
}

// Accepts a name only if joining it to a folder stays directly inside that folder: "App" passes,
// while "", "..", and "a/b" do not.
bool safeComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

void Bundle::load(const fs::path& path, const std::string& fallbackIdentifier, const std::string& fallbackExecutable) {
  path_ = path;
  info_ = readDictionary(path / "Info.plist").value_or(PlistDictionary());
  if (!fallbackIdentifier.empty() && !info_.contains("CFBundleIdentifier"))
    info_.set("CFBundleIdentifier", fallbackIdentifier);
  if (!fallbackExecutable.empty() && !info_.contains("CFBundleExecutable"))
    info_.set("CFBundleExecutable", fallbackExecutable);
}

std::shared_ptr<Bundle> Bundle::mainBundle() { return objectAs<Bundle>(msg::NSBundle::mainBundle(runtimeClass())); }

namespace {
// +mainBundle's instance.
Id sharedMainBundle() {
  // Held through creation, so callers racing to be first share a single instance.
  MutexLock lock(gBundleMutex);
  if (!gMain) {
    AppProcess& app = AppProcess::require();
    auto bundle = make<Bundle>();
    bundle->load(app.device().appBundlePath(app.bundleIdentifier()), app.bundleIdentifier(), "App");
    gMain = bundle;
    // Registered in the branch that creates the instance, so the bundle is dropped when its app
    // process ends and the next process loads its own.
    AppProcess::addEndHandler([] {
      MutexLock inner(gBundleMutex);
      gMain.reset();
    });
  }
  return gMain;
}
}  // namespace

std::shared_ptr<Bundle> Bundle::bundleWithPath(const fs::path& path) {
  // Only the folder is required; a folder without an Info.plist still gives a bundle.
  if (!isFolder(path)) return nullptr;
  auto bundle = make<Bundle>();
  bundle->load(path, "", "");
  return bundle;
}

std::shared_ptr<Bundle> Bundle::bundleForClass(const Class* cls) {
  // Walks up from the class until a registered folder opens. If B derives from A and A was
  // registered with folder P, asking for B gives P. If A is only in the system table, asking for A
  // gives the system folder but asking for B gives the main bundle. A null class skips the loop
  // and also gives the main bundle.
  for (const Class* c = cls; c; c = c->superclass()) {
    fs::path path;
    fs::path system;
    {
      // The lock covers just the table lookups; paths are copied out so that the file-system work
      // below runs without it.
      MutexLock lock(gBundleMutex);
      auto it = classBundles().find(c->name());
      if (it != classBundles().end()) path = it->second;
      auto sys = systemClassBundles().find(c->name());
      // An app's subclass of an OS class is the app's, not the OS's.
      if (path.empty() && c == cls && sys != systemClassBundles().end()) system = sys->second;
    }
    if (!system.empty()) path = systemBundlePath(system);
    // A registered folder that no longer exists does not end the search; the superclass is tried
    // next.
    if (!path.empty())
      if (auto bundle = bundleWithPath(path)) return bundle;
  }
  return mainBundle();
}

void Bundle::registerSystemBundleForClass(const std::string& className, const fs::path& relative) {
  MutexLock lock(gBundleMutex);
  // Registering a name again replaces its folder. An entry in classBundles() for the same class
  // takes precedence over this one.
  systemClassBundles()[className] = relative;
}

void Bundle::registerBundleForClass(const std::string& className, const fs::path& path) {
  MutexLock lock(gBundleMutex);
  classBundles()[className] = path;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  std::string id = stringValue(info_, "CFBundleIdentifier");
  if (id.empty()) return std::nullopt;
  return id;
}

// Empty when the name is absent or is not a single path component. Whether the file exists is not
// checked here.
fs::path Bundle::executablePath() const {
  std::string name = stringValue(info_, "CFBundleExecutable");
  if (!safeComponent(name)) return {};
  return path_ / name;
}

std::optional<Bytes> Bundle::executableDigest() const {
  fs::path exe = executablePath();
  if (exe.empty()) return std::nullopt;
  Env& env = Env::current();
  auto fd = env.open(exe, O_RDONLY);
  if (!fd) return std::nullopt;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  std::uint8_t buffer[65536];
  // Hashes in pieces, so memory use does not grow with the executable. With full reads, a file of
  // 150000 bytes arrives as 65536, 65536 and 18928 bytes, and a read of 0 ends the loop. A read or
  // digest error clears `ok`, which skips finalization but still reaches the close and the free.
  for (std::uint64_t offset = 0; ok;) {
    auto n = env.readAt(*fd, buffer, offset);
    ok = n.ok();
    if (!ok || *n == 0) break;
    ok = EVP_DigestUpdate(ctx, buffer, *n) == 1;
    offset += *n;
  }
  (void)env.close(*fd);
  // SHA-256 yields 32 bytes; the buffer is sized for that and the reported length is checked
  // against it.
  Bytes digest(32);
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1 && length == 32;
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return digest;
}

std::optional<std::string> Bundle::pathForResource(const std::string& name,
                                                   const std::optional<std::string>& type) const {
  std::string file = name;
  // "png" and ".png" both turn "icon" into "icon.png"; an absent or empty type leaves the name
  // alone.
  if (type && !type->empty()) file += (type->front() == '.' ? "" : ".") + *type;
  // Checked after the type is appended, so a slash in either part is refused.
  if (!safeComponent(file)) return std::nullopt;
  // The bundle's top folder wins over "Resources" when both hold the file.
  for (const fs::path& dir : {path_, path_ / "Resources"}) {
    fs::path candidate = dir / file;
    if (Env::current().exists(candidate, true)) return candidate.string();
  }
  return std::nullopt;
}

std::string Bundle::localizedString(const std::string& key, const std::optional<std::string>& value,
                                    const std::optional<std::string>& table) const {
  std::string tableName = table && !table->empty() ? *table : "Localizable";
  if (safeComponent(tableName)) {
    // English comes before Base. A table that is missing, lacks the key or holds a non-string for
    // it passes the search on, then the caller's value is used, and last the key itself, so the
    // result is empty only if the key or the stored string is.
    for (const char* language : {"en.lproj", "Base.lproj"}) {
      if (auto strings = readDictionary(path_ / language / (tableName + ".strings")))
        if (const Plist* found = strings->find(key); found && found->asString()) return *found->asString();
    }
  }
  if (value && !value->empty()) return *value;
  return key;
}

Status writeAppBundle(Device& device, const std::string& bundleIdentifier, const AppBundleContents& contents) {
  fs::path root = device.appBundlePath(bundleIdentifier);
  // A copy, so the defaults added below reach the written file but not the caller's contents. They
  // match the fallbacks that the main bundle is loaded with.
  PlistDictionary info = contents.infoPlist;
  if (!info.contains("CFBundleIdentifier")) info.set("CFBundleIdentifier", bundleIdentifier);
  if (!info.contains("CFBundleExecutable")) info.set("CFBundleExecutable", "App");
  std::string executable = stringValue(info, "CFBundleExecutable");
  // All name checks come before the first write, so an invalid name throws with nothing written.
  // The executable's name matters only when there is an executable to write.
  if (contents.executable && !safeComponent(executable))
    throw std::invalid_argument("invalid executable name: " + executable);
  for (const auto& resource : contents.resourceBundles)
    if (!safeComponent(resource)) throw std::invalid_argument("invalid resource name: " + resource);
  for (const auto& [name, frameworkInfo] : contents.frameworks)
    if (!safeComponent(name)) throw std::invalid_argument("invalid framework name: " + name);
  for (const auto& [language, strings] : contents.localizedStrings)
    if (!safeComponent(language)) throw std::invalid_argument("invalid language: " + language);

  // `s` carries the first failure through the steps below: later writes are skipped and that
  // failure is returned, while files already written stay.
  Status s = writeDictionary(root / "Info.plist", info);
  if (s && contents.executable) s = writeBundleFile(root / executable, *contents.executable);
  for (const auto& resource : contents.resourceBundles)
    if (s) s = unconfinedEnv().makeDirectories(root / resource);
  for (const auto& [name, frameworkInfo] : contents.frameworks)
    if (s) s = writeDictionary(root / "Frameworks" / (name + ".framework") / "Info.plist", frameworkInfo);
  // The language "en" becomes "en.lproj/Localizable.strings", the table localizedString() reads
  // when none is named.
  for (const auto& [language, strings] : contents.localizedStrings)
    if (s) s = writeDictionary(root / (language + ".lproj") / "Localizable.strings", strings);
  return s;
}

Class* Bundle::runtimeClass() {
  using OptS = const std::optional<std::string>&;
  // Built once, on the first call; later calls return the same class.
  static Class* cls =
      ClassBuilder("NSBundle")
          .native<Bundle>()
          .method(msg::NSBundle::mainBundle, [](Class*, Sel) { return sharedMainBundle(); })
          .method(msg::NSBundle::bundleWithPath,
                  [](Class*, Sel, const std::string& p) -> Id { return Bundle::bundleWithPath(p); })
          .method(msg::NSBundle::bundleForClass, [](Class*, Sel, Class* c) -> Id { return Bundle::bundleForClass(c); })
          .method(msg::NSBundle::bundleIdentifier,
                  [](Bundle* self, Sel) -> std::optional<std::string> { return self->bundleIdentifier(); })
          .method(msg::NSBundle::bundlePath, [](Bundle* self, Sel) -> std::string { return self->path().string(); })
          .method(msg::NSBundle::resourcePath, [](Bundle* self, Sel) -> std::string { return self->path().string(); })
          .method(msg::NSBundle::executablePath,
                  [](Bundle* self, Sel) -> std::optional<std::string> {
                    fs::path exe = self->executablePath();
                    // Stricter than the C++ executablePath(): the message answers nil when the
                    // file is missing, not just when the name is unusable.
                    if (exe.empty() || !Env::current().exists(exe, true)) return std::nullopt;
                    return exe.string();
                  })
          .method(msg::NSBundle::infoDictionary,
                  [](Bundle* self, Sel) -> PlistDictionary { return self->infoDictionary(); })
          .method(msg::NSBundle::objectForInfoDictionaryKey,
                  [](Bundle* self, Sel, const std::string& key) -> Plist {
                    const Plist* v = self->infoDictionary().find(key);
                    // A missing key is answered with a default-constructed Plist, since the
                    // message returns a value and not a pointer.
                    return v ? *v : Plist();
                  })
          .method(msg::NSBundle::pathForResource,
                  [](Bundle* self, Sel, const std::string& name, OptS type) -> std::optional<std::string> {
                    return self->pathForResource(name, type);
                  })
          .method(msg::NSBundle::localizedStringForKey,
                  [](Bundle* self, Sel, const std::string& key, OptS value, OptS table) -> std::string {
                    return self->localizedString(key, value, table);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSBundle", &Bundle::runtimeClass);

}  // namespace pf
