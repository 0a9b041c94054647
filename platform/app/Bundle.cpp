#include "platform/app/Bundle.h"

#include <openssl/evp.h>

#include <fstream>
#include <mutex>

#include "platform/app/AppProcess.h"
#include "platform/app/FileOps.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

std::mutex gMutex;
std::shared_ptr<Bundle> gMain;
std::map<std::string, fs::path>& classBundles() {
  static auto* table = new std::map<std::string, fs::path>();
  return *table;
}

std::optional<PlistDictionary> readDictionary(const fs::path& file) {
  std::error_code ec;
  auto bytes = files::readFile(file, ec);
  if (!bytes) return std::nullopt;
  auto plist = Plist::read(ByteView(*bytes));
  if (!plist || !plist->asDictionary()) return std::nullopt;
  return *plist->asDictionary();
}

void writeDictionary(const fs::path& file, const PlistDictionary& dict) {
  auto bytes = Plist(dict).write(PlistFormat::XML);
  if (!bytes) throw std::runtime_error("cannot encode " + file.string());
  fs::create_directories(file.parent_path());
  files::WriteOptions options;
  options.atomic = true;
  std::error_code ec;
  if (!files::writeFile(file, bytes->view().span(), options, ec))
    throw std::runtime_error("cannot write " + file.string() + ": " + ec.message());
}

std::string stringValue(const PlistDictionary& d, const char* key) {
  const Plist* v = d.find(key);
  return v && v->asString() ? *v->asString() : std::string();
}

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
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gMain) {
    AppProcess& app = AppProcess::require();
    auto bundle = make<Bundle>();
    bundle->load(app.device().appBundlePath(app.bundleIdentifier()), app.bundleIdentifier(), "App");
    gMain = bundle;
    AppProcess::addEndHandler([] {
      std::lock_guard<std::mutex> inner(gMutex);
      gMain.reset();
    });
  }
  return gMain;
}
}  // namespace

std::shared_ptr<Bundle> Bundle::bundleWithPath(const fs::path& path) {
  if (!fs::is_directory(path)) return nullptr;
  auto bundle = make<Bundle>();
  bundle->load(path, "", "");
  return bundle;
}

std::shared_ptr<Bundle> Bundle::bundleForClass(const Class* cls) {
  for (const Class* c = cls; c; c = c->superclass()) {
    fs::path path;
    {
      std::lock_guard<std::mutex> lock(gMutex);
      auto it = classBundles().find(c->name());
      if (it != classBundles().end()) path = it->second;
    }
    if (!path.empty())
      if (auto bundle = bundleWithPath(path)) return bundle;
  }
  return mainBundle();
}

void Bundle::registerBundleForClass(const std::string& className, const fs::path& path) {
  std::lock_guard<std::mutex> lock(gMutex);
  classBundles()[className] = path;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  std::string id = stringValue(info_, "CFBundleIdentifier");
  if (id.empty()) return std::nullopt;
  return id;
}

fs::path Bundle::executablePath() const {
  std::string name = stringValue(info_, "CFBundleExecutable");
  if (!safeComponent(name)) return {};
  return path_ / name;
}

std::optional<Bytes> Bundle::executableDigest() const {
  fs::path exe = executablePath();
  if (exe.empty()) return std::nullopt;
  std::ifstream in(exe, std::ios::binary);
  if (!in) return std::nullopt;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return std::nullopt;
  }
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof buffer);
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(in.gcount()));
  }
  Bytes digest(32);
  unsigned int length = 0;
  bool ok = !in.bad() && EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1 && length == 32;
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return digest;
}

std::optional<std::string> Bundle::pathForResource(const std::string& name,
                                                   const std::optional<std::string>& type) const {
  std::string file = name;
  if (type && !type->empty()) file += (type->front() == '.' ? "" : ".") + *type;
  if (!safeComponent(file)) return std::nullopt;
  for (const fs::path& dir : {path_, path_ / "Resources"}) {
    fs::path candidate = dir / file;
    if (fs::exists(candidate)) return candidate.string();
  }
  return std::nullopt;
}

std::string Bundle::localizedString(const std::string& key, const std::optional<std::string>& value,
                                    const std::optional<std::string>& table) const {
  std::string tableName = table && !table->empty() ? *table : "Localizable";
  if (safeComponent(tableName)) {
    for (const char* language : {"en.lproj", "Base.lproj"}) {
      if (auto strings = readDictionary(path_ / language / (tableName + ".strings")))
        if (const Plist* found = strings->find(key); found && found->asString()) return *found->asString();
    }
  }
  if (value && !value->empty()) return *value;
  return key;
}

void writeAppBundle(Device& device, const std::string& bundleIdentifier, const AppBundleContents& contents) {
  fs::path root = device.appBundlePath(bundleIdentifier);
  fs::create_directories(root);
  PlistDictionary info = contents.infoPlist;
  if (!info.contains("CFBundleIdentifier")) info.set("CFBundleIdentifier", bundleIdentifier);
  if (!info.contains("CFBundleExecutable")) info.set("CFBundleExecutable", "App");
  writeDictionary(root / "Info.plist", info);
  if (contents.executable) {
    std::string name = stringValue(info, "CFBundleExecutable");
    if (!safeComponent(name)) throw std::invalid_argument("invalid executable name: " + name);
    files::WriteOptions options;
    std::error_code ec;
    if (!files::writeFile(root / name, contents.executable->view().span(), options, ec))
      throw std::runtime_error("cannot write the executable: " + ec.message());
  }
  for (const auto& resource : contents.resourceBundles) {
    if (!safeComponent(resource)) throw std::invalid_argument("invalid resource name: " + resource);
    fs::create_directories(root / resource);
  }
  for (const auto& [name, frameworkInfo] : contents.frameworks) {
    if (!safeComponent(name)) throw std::invalid_argument("invalid framework name: " + name);
    writeDictionary(root / "Frameworks" / (name + ".framework") / "Info.plist", frameworkInfo);
  }
  for (const auto& [language, strings] : contents.localizedStrings) {
    if (!safeComponent(language)) throw std::invalid_argument("invalid language: " + language);
    writeDictionary(root / (language + ".lproj") / "Localizable.strings", strings);
  }
}

Class* Bundle::runtimeClass() {
  using OptS = const std::optional<std::string>&;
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
                    if (exe.empty() || !fs::exists(exe)) return std::nullopt;
                    return exe.string();
                  })
          .method(msg::NSBundle::infoDictionary,
                  [](Bundle* self, Sel) -> PlistDictionary { return self->infoDictionary(); })
          .method(msg::NSBundle::objectForInfoDictionaryKey,
                  [](Bundle* self, Sel, const std::string& key) -> Plist {
                    const Plist* v = self->infoDictionary().find(key);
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
