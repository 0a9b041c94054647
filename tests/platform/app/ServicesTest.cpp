// The per-process OS services of an app: user defaults, bundle, process
// info, file manager.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/app/Bundle.h"
#include "platform/app/FileManager.h"
#include "platform/app/ProcessInfo.h"
#include "platform/app/UserDefaults.h"
#include "platform/files/FileErrors.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/PythonPeer.h"

namespace {

namespace fs = std::filesystem;

// Each test that needs an app starts an InProcessApp, whose container folders and device settings
// are the shared state, and drives the services through C++ methods and through runtime messages,
// which must reach the same objects. What lands on disk is checked from outside the services where
// possible: by Python's plistlib and hashlib, by std::filesystem or by raw bytes. This helper
// passes on only the script's output and drops its exit status, so a failed script shows up as a
// wrong text or a missing effect. Steps within a test build on the files and keys left by earlier
// ones.
std::string runPython(const std::string& script) { return lwtest::runPython(script).output; }

TEST(UserDefaultsTest, DomainsPersistAsBinaryPlistsThatOthersCanRead) {
  lwtest::InProcessApp app({.bundleIdentifier = "com.example.host", .appGroups = {"group.example"}});
  auto defaults = pf::UserDefaults::standard();
  EXPECT_EQ(defaults, pf::msg::NSUserDefaults::standardUserDefaults(pf::lookUpClass("NSUserDefaults")));
  EXPECT_TRUE(defaults->objectForKey("missing").isNull());
  EXPECT_FALSE(defaults->stringForKey("missing"));
  defaults->setObject(pf::Plist("text"), "s");
  defaults->setBool(true, "b");
  defaults->setInteger(-42, "i");
  pf::msg::NSUserDefaults::registerDefaults(defaults, pf::PlistDictionary{{"fallback", 5}, {"i", 1}});
  EXPECT_EQ("text", defaults->stringForKey("s").value_or(""));
  EXPECT_TRUE(defaults->boolForKey("b"));
  EXPECT_EQ(-42, defaults->integerForKey("i"));  // the app's value wins over the registered one
  EXPECT_EQ(5, defaults->integerForKey("fallback"));
  // The stored number is turned into text on request; the entry itself stays an integer, as the
  // file shows below.
  EXPECT_EQ("-42", defaults->stringForKey("i").value_or(""));
  defaults->removeObject("b");
  EXPECT_FALSE(defaults->boolForKey("b"));
  defaults->setObject(pf::Plist(), "s");  // null removes
  EXPECT_FALSE(defaults->stringForKey("s"));
  EXPECT_TRUE(defaults->synchronize());  // written now, not half a second later

  fs::path file = pf::UserDefaults::domainFile("com.example.host");
  EXPECT_EQ(app.process().container().preferences / "com.example.host.plist", file);
  EXPECT_EQ("bplist00", [&] {
    std::ifstream in(file, std::ios::binary);
    std::string magic(8, '\0');
    in.read(magic.data(), 8);
    return magic;
  }());
  // The file holds i alone: b and s were removed again, and the registered fallback is not written
  // out with the app's own values.
  EXPECT_EQ("{'i': -42}\n", runPython("import plistlib;print(plistlib.load(open(\"" + file.string() + "\",\"rb\")))"));

  // A group suite lives in the group's container; another name in the app's own.
  auto group = pf::UserDefaults::suite("group.example");
  group->setInteger(3, "g");
  EXPECT_TRUE(group->synchronize());
  EXPECT_TRUE(
      fs::exists(app.device().groupContainerPath("group.example") / "Library" / "Preferences" / "group.example.plist"));
  auto other = pf::msg::NSUserDefaults::initWithSuiteName(pf::classCreateInstance(pf::lookUpClass("NSUserDefaults")),
                                                          std::string("scratch"));
  ASSERT_TRUE(other);
  pf::msg::NSUserDefaults::setBool(other, true, "x");
  EXPECT_TRUE(pf::msg::NSUserDefaults::synchronize(other));
  EXPECT_TRUE(fs::exists(app.process().container().preferences / "scratch.plist"));
  // Names with a slash or a parent step could lead out of the preferences folder, and the global
  // domain's name is refused as well.
  for (const char* bad : {"", "NSGlobalDomain", "../escape", "a/b"}) EXPECT_FALSE(pf::UserDefaults::suite(bad)) << bad;

  // Another process changing the file is noticed at the next read.
  std::string script = "import plistlib;p=\"" + file.string() +
                       "\";d=plistlib.load(open(p,\"rb\"));d[\"fromPython\"]=\"yes\";plistlib.dump(d,open(p,\"wb\"),"
                       "fmt=plistlib.FMT_BINARY)";
  runPython(script);
  // defaults is the object that wrote the file earlier, so finding the new key shows that it does
  // not keep answering from its own copy.
  EXPECT_EQ("yes", defaults->stringForKey("fromPython").value_or(""));
  auto domain = pf::msg::NSUserDefaults::persistentDomainForName(defaults, "com.example.host");
  ASSERT_TRUE(domain);
  // Counts i and fromPython; registered values are not part of the persistent domain.
  EXPECT_EQ(2u, domain->size());
  // Takes away the file and the loaded values together, so a later read cannot answer from memory.
  defaults->removePersistentDomain("com.example.host");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(defaults->objectForKey("fromPython").isNull());
}

// No InProcessApp is created here, so no app is running whose domain could be opened, and the call
// throws instead of returning null.
TEST(UserDefaultsTest, NeedsARunningApp) { EXPECT_THROW(pf::UserDefaults::standard(), pf::AppProcessError); }

TEST(BundleTest, InfoPlistResourcesStringsAndDigest) {
  pf::AppBundleContents contents;
  contents.infoPlist = {{"CFBundleVersion", "1.2.3"},
                        {"CFBundleExecutable", "HostApp"},
                        {"QV_LANTERNWAY", pf::PlistDictionary{{"QV_LW_LOG_LEVEL", 3}}}};
  contents.executable = pf::Bytes::fromString("not really a program");
  contents.resourceBundles = {"LanternwayResources.bundle"};
  contents.frameworks = {{"Lanternway", pf::PlistDictionary{{"CFBundleVersion", "9.8.7"}}}};
  contents.localizedStrings = {{"en", pf::PlistDictionary{{"Hello", "Hello there"}}}};
  lwtest::InProcessApp app({.bundleIdentifier = "com.example.host", .bundle = contents});

  auto main = pf::Bundle::mainBundle();
  EXPECT_EQ(main, pf::msg::NSBundle::mainBundle(pf::lookUpClass("NSBundle")));
  EXPECT_EQ("com.example.host", pf::msg::NSBundle::bundleIdentifier(main).value_or(""));
  EXPECT_EQ(pf::Plist("1.2.3"), pf::msg::NSBundle::objectForInfoDictionaryKey(main, "CFBundleVersion"));
  EXPECT_EQ(3, main->infoDictionary().find("QV_LANTERNWAY")->find("QV_LW_LOG_LEVEL")->integerValue());
  auto exe = pf::msg::NSBundle::executablePath(main);
  ASSERT_TRUE(exe);
  EXPECT_EQ("HostApp", fs::path(*exe).filename());
  auto digest = main->executableDigest();
  ASSERT_TRUE(digest);
  // Compares with SHA-256 as Python computes it from the file. The lambda turns each digest byte
  // into two lower-case digits, for example 10 into 0a, and adds the newline that print puts out.
  EXPECT_EQ(runPython("import hashlib;print(hashlib.sha256(open(\"" + *exe + "\",\"rb\").read()).hexdigest())"), [&] {
    std::string hex;
    char b[3];
    for (auto byte : *digest) {
      std::snprintf(b, sizeof b, "%02x", byte);
      hex += b;
    }
    return hex + "\n";
  }());

  auto resource = pf::msg::NSBundle::pathForResource(main, "LanternwayResources", std::string("bundle"));
  EXPECT_TRUE(resource && fs::is_directory(*resource));
  EXPECT_FALSE(main->pathForResource("Missing", std::string("bundle")));
  // A name that steps to the parent folder finds nothing, even though that folder exists.
  EXPECT_FALSE(main->pathForResource("..", std::nullopt));
  // A known key gives its entry from the en table, while a caller's default such as "Default"
  // stands in for an unknown key.
  EXPECT_EQ("Hello there", main->localizedString("Hello", std::nullopt, std::nullopt));
  EXPECT_EQ("Unknown", main->localizedString("Unknown", std::string(""), std::nullopt));
  EXPECT_EQ("Default", main->localizedString("Unknown", std::string("Default"), std::nullopt));

  // A library's own bundle answers for its classes.
  static pf::Class* engine = pf::ClassBuilder("TestEngineClass").build();
  // Ties the class name to the framework folder. The versions differ, 9.8.7 there and 1.2.3 in the
  // app, so the check below tells the two bundles apart; a class without a registration, like
  // NSObject, belongs to the main bundle.
  pf::Bundle::registerBundleForClass("TestEngineClass", main->path() / "Frameworks" / "Lanternway.framework");
  auto library = pf::msg::NSBundle::bundleForClass(pf::lookUpClass("NSBundle"), engine);
  EXPECT_EQ(pf::Plist("9.8.7"),
            *std::dynamic_pointer_cast<pf::Bundle>(library)->infoDictionary().find("CFBundleVersion"));
  EXPECT_EQ(main, pf::Bundle::bundleForClass(pf::lookUpClass("NSObject")));
}

TEST(BundleTest, AMissingResourceBundleAndInfoPlist) {
  lwtest::InProcessApp app({.bundleIdentifier = "com.example.bare"});
  // Removed after the app is up but before the test asks for the bundle. The identifier still has
  // an answer without this file, whereas the executable's path and digest come back empty.
  fs::remove(app.device().appBundlePath("com.example.bare") / "Info.plist");
  auto main = pf::Bundle::mainBundle();
  EXPECT_EQ("com.example.bare", main->bundleIdentifier().value_or(""));
  EXPECT_FALSE(main->pathForResource("LanternwayResources", std::string("bundle")));
  EXPECT_FALSE(pf::msg::NSBundle::executablePath(main));
  EXPECT_FALSE(main->executableDigest());
}

TEST(ProcessInfoTest, EnvironmentNameAndIdentity) {
  lwtest::InProcessApp app(
      {.bundleIdentifier = "com.example.host", .environment = {{"LW_SENSITIVE_DATA_MAX_RUN_LOOP_ITERATIONS", "10"}}});
  namespace process = pf::msg::NSProcessInfo;
  pf::Id info = process::processInfo(pf::lookUpClass("NSProcessInfo"));
  EXPECT_EQ(info, pf::ProcessInfo::processInfo());
  auto env = process::environment(info);
  // Comparing the whole map shows that variables of the host test process do not leak into the
  // app's environment.
  EXPECT_EQ((std::map<std::string, std::string>{{"LW_SENSITIVE_DATA_MAX_RUN_LOOP_ITERATIONS", "10"}}), env);
  EXPECT_EQ("host", process::processName(info));
  EXPECT_EQ(::getpid(), process::processIdentifier(info));
  EXPECT_NE(process::globallyUniqueString(info), process::globallyUniqueString(info));
  // Changed while the app runs, so the device object has to give the current value, not one taken
  // at launch.
  EXPECT_TRUE((app.device().setSystemVersion("10.3.1")).ok());
  pf::Id device = pf::msg::UIDevice::currentDevice(pf::lookUpClass("UIDevice"));
  EXPECT_EQ("10.3.1", pf::msg::UIDevice::systemVersion(device));
}

TEST(FileManagerTest, OperationsAttributesAndErrors) {
  lwtest::InProcessApp app;
  auto fm = pf::FileManager::defaultManager();
  EXPECT_EQ(fm, pf::msg::NSFileManager::defaultManager(pf::lookUpClass("NSFileManager")));
  std::string docs = pf::searchPathForDirectory(pf::SearchPathDirectory::Documents);
  EXPECT_EQ(app.process().container().documents.string(), docs);
  EXPECT_EQ(docs, fm->pathForDirectory(pf::SearchPathDirectory::Documents));
  EXPECT_EQ(app.process().container().tmp.string() + "/", fm->temporaryDirectory());

  std::optional<pf::Error> error;
  // The true asks for missing parents too, so a is made along with b.
  EXPECT_TRUE(fm->createDirectory(docs + "/a/b", true, {}, &error));
  EXPECT_TRUE(fm->createFile(docs + "/a/b/f", pf::make<pf::Data>(pf::Bytes::fromString("12345")),
                             {{pf::NSFileProtectionKey, pf::NSFileProtectionComplete}}));
  // An unknown protection class is refused, and the check further down shows that no g is left
  // behind.
  EXPECT_FALSE(fm->createFile(docs + "/a/b/g", nullptr, {{pf::NSFileProtectionKey, "Bogus"}}));
  EXPECT_FALSE(fm->setAttributes({{pf::NSFileProtectionKey, "Bogus"}}, docs + "/a/b/f", &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(pf::NSFileWriteUnknownError, error->code());
  EXPECT_FALSE(fm->fileExists(docs + "/a/b/g"));
  bool isDir = false;
  EXPECT_TRUE(fm->fileExists(docs + "/a", &isDir));
  EXPECT_TRUE(isDir);
  EXPECT_EQ((std::vector<std::string>{"f"}), fm->contentsOfDirectory(docs + "/a/b").value());

  auto attributes = fm->attributesOfItem(docs + "/a/b/f", &error).value();
  EXPECT_EQ(pf::Plist(pf::NSFileTypeRegular), *attributes.find(pf::NSFileType));
  EXPECT_EQ(5, attributes.find(pf::NSFileSize)->integerValue());
  EXPECT_EQ(pf::Plist(pf::NSFileProtectionComplete), *attributes.find(pf::NSFileProtectionKey));
  EXPECT_EQ(pf::Plist(false), *attributes.find(pf::NSFileImmutable));

  // Setting the whole dictionary back, with a new protection and creation date, as the wrapper's hook does.
  attributes.set(pf::NSFileProtectionKey, pf::NSFileProtectionCompleteUntilFirstUserAuthentication);
  attributes.set(pf::NSFileCreationDate, pf::Date::fromTimeIntervalSince1970(1500000000));
  // The dictionary still carries entries that were only read, such as type and size; the call has
  // to succeed with them in it.
  EXPECT_TRUE(fm->setAttributes(attributes, docs + "/a/b/f", &error)) << (error ? error->description() : "");
  auto after = fm->attributesOfItem(docs + "/a/b/f").value();
  EXPECT_EQ(pf::Plist(pf::NSFileProtectionCompleteUntilFirstUserAuthentication), *after.find(pf::NSFileProtectionKey));
  EXPECT_EQ(pf::Plist(pf::Date::fromTimeIntervalSince1970(1500000000)), *after.find(pf::NSFileCreationDate));

  EXPECT_TRUE(fm->setAttributes({{pf::NSFileImmutable, true}}, docs + "/a/b/f"));
  error.reset();
  // The immutable file two levels down stops the removal of the tree. It has to survive this,
  // since the copy made below is read for its five bytes.
  EXPECT_FALSE(fm->removeItem(docs + "/a", &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(pf::NSFileWriteNoPermissionError, error->code());
  EXPECT_TRUE(fm->setAttributes({{pf::NSFileImmutable, false}}, docs + "/a/b/f"));

  EXPECT_TRUE(fm->copyItem(docs + "/a", docs + "/c", &error));
  EXPECT_TRUE(fm->moveItem(docs + "/c", docs + "/d", &error));
  error.reset();
  // The target exists, so the move is refused, and the error names the target rather than the
  // source: docs/a, not docs/d.
  EXPECT_FALSE(fm->moveItem(docs + "/d", docs + "/a", &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(pf::NSFileWriteFileExistsError, error->code());
  EXPECT_EQ(pf::Plist(docs + "/a"), *error->userInfo().find(pf::NSFilePathErrorKey));
  // The bytes went from a to c by copy and on to d by move, and d is still whole after the refused
  // move.
  auto contents = fm->contentsAtPath(docs + "/d/b/f");
  ASSERT_TRUE(contents);
  EXPECT_EQ(5u, pf::msg::NSData::length(contents));
  EXPECT_TRUE(fm->removeItem(docs + "/d", &error));
  error.reset();
  EXPECT_FALSE(fm->removeItem(docs + "/d", &error));
  EXPECT_EQ(pf::NSFileNoSuchFileError, error->code());
  EXPECT_FALSE(fm->contentsOfDirectory(docs + "/d", &error));
  EXPECT_FALSE(fm->attributesOfItem(docs + "/d"));
}

}  // namespace

namespace {

TEST(FileManagerTest, URLFormsAndResourceValues) {
  lwtest::InProcessApp app;
  auto fm = pf::FileManager::defaultManager();
  auto urls = pf::msg::NSFileManager::URLsForDirectory(
      fm, static_cast<std::int64_t>(pf::SearchPathDirectory::ApplicationSupport), pf::NSUserDomainMask);
  ASSERT_EQ(1u, urls.size());
  EXPECT_EQ(app.process().container().applicationSupport.string(), urls[0].path());  // path() drops the slash

  pf::URL folder = urls[0].appendingPathComponent("AppData", true);
  std::optional<pf::Error> error;
  EXPECT_TRUE(pf::msg::NSFileManager::createDirectoryAtURL(fm, folder, true, pf::PlistDictionary(), &error));
  // Read before anything is set: a new folder answers false, not null.
  EXPECT_EQ(pf::Plist(false), pf::resourceValue(folder, pf::NSURLIsExcludedFromBackupKey));
  EXPECT_TRUE(pf::setResourceValue(folder, pf::NSURLIsExcludedFromBackupKey, true, &error));
  EXPECT_EQ(pf::Plist(true), pf::resourceValue(folder, pf::NSURLIsExcludedFromBackupKey));
  EXPECT_EQ(pf::Plist(true), pf::resourceValue(folder, pf::NSURLIsDirectoryKey));
  // Two refusals follow: a key that is not known, and then a known key on a web URL, which has no
  // file behind it.
  EXPECT_FALSE(pf::setResourceValue(folder, "NSURLNoSuchKey", true, &error));
  EXPECT_FALSE(
      pf::setResourceValue(*pf::URL::parse("https://example.com/x"), pf::NSURLIsExcludedFromBackupKey, true, &error));

  auto data = pf::make<pf::Data>(pf::Bytes::fromString("abc"));
  pf::URL file = folder.appendingPathComponent("LA.plist");
  // The writing option gives the file its protection as part of the write, with no separate
  // setAttributes call; the resource value reads it back.
  EXPECT_TRUE(data->writeToURL(file, std::uint64_t{pf::NSDataWritingFileProtectionComplete}, &error));
  EXPECT_EQ(pf::Plist(pf::NSFileProtectionComplete), pf::resourceValue(file, pf::NSURLFileProtectionKey));
  EXPECT_TRUE(pf::msg::NSData::writeToURLAtomically(data, file, true));
  error.reset();
  // A web URL cannot be written to; the reset above makes sure the error comes from this call.
  EXPECT_FALSE(data->writeToURL(*pf::URL::parse("https://example.com/x"), 0, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(518, error->code());
}

}  // namespace
