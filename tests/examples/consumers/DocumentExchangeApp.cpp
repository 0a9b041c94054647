// A host app as a consumer of the installed SDK that hands a secure file to
// another managed app: once the SDK is ready it finds the classes
// LWFileEncryptionKeyProvider, LWWrappedAppKey and LWUnwrappedFile by name
// and sends their class messages through the installed headers. It exports
// its keys (the app configuration allows it), wraps its keystore, packs a
// secure file into a wrapped document laid out byte by byte here, as a
// sending app would, and reads the document back through the read handle the
// SDK answers. It keeps its settings and its recent documents as archived
// collections in secure files with the SDK's categories on NSDictionary,
// NSMutableDictionary, NSArray, NSKeyedArchiver and NSKeyedUnarchiver.
//
//   lanternway-device launch <device folder> com.example.documents ./document-exchange-app

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "LanternwaySDK.h"
#include "keys/securefile/LWSecureFileArchive.h"
#include "keys/securefile/LWUnwrappedFile.h"
#include "keys/securefile/LWWrappedAppKey.h"
#include "platform/objects/Array.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/String.h"

namespace {

namespace sdk = lw::msg::Lanternway;
namespace fekp = lw::msg::LWFileEncryptionKeyProvider;
namespace wak = lw::msg::LWWrappedAppKey;
namespace uf = lw::msg::LWUnwrappedFile;
namespace wh = lw::msg::LWWrappedFileReadHandle;
constexpr const char* kBundleIdentifier = "com.example.documents";
// A plain bool that the ready callback sets and the loop condition in main reads, with no
// synchronisation between them. That holds only while the callback is delivered on the thread that
// runs the loop.
bool gReady = false;

// Asks for the shared instance at each call instead of keeping it, so the launch callback fetches
// it after initWithDelegate has run.
pf::Id lanternway() { return sdk::sharedInstance(Lanternway::runtimeClass()); }

// Builds the class on the first call and keeps it in a local static, so later calls answer the
// same class and the name is not built twice. The method lambdas capture nothing; the ready signal
// reaches main through gReady.
pf::Class* appDelegateClass() {
  static pf::Class* cls =
      pf::ClassBuilder("DocumentExchangeAppDelegate")
          .protocol(LanternwayDelegateProtocol())
          .method(pf::msg::UIApplicationDelegate::applicationDidFinishLaunching,
                  [](pf::Object* self, pf::Sel, const pf::Id&, const pf::PlistDictionary& options) {
                    // The delegate is handed over before the start, so the SDK has a receiver for
                    // its callbacks when startWithLaunchOptions runs. self comes in as a raw
                    // pointer, and retain turns it into the Id that the message takes.
                    sdk::initWithDelegate(Lanternway::runtimeClass(), pf::retain(self));
                    sdk::startWithLaunchOptions(lanternway(), options);
                    return true;
                  })
          .method(lw::msg::LanternwayDelegate::lanternwayIsReady,
                  [](pf::Object*, pf::Sel, const pf::Id&) { gReady = true; })
          .method(lw::msg::LanternwayDelegate::authStateChanged,
                  [](pf::Object*, pf::Sel, const pf::Id& sdkObject, std::int64_t, const std::optional<std::string>&) {
                    // Reports the state as applied whatever it is: neither the state number nor
                    // the message is looked at.
                    sdk::authStateApplied(sdkObject, LWPOLICY_APPLIED, "the app follows the authorization");
                  })
          .build();
  return cls;
}

// Null data gives an empty string, so a prefix check on the result fails instead of reaching
// through a null Id. The bytes are copied, so the string may outlive the data.
std::string bytesOf(const pf::Id& data) {
  return data ? std::string(pf::msg::NSData::bytes(data).asStringView()) : std::string();
}

// A file that cannot be opened gives an empty string and no error, so the result alone does not
// tell a missing file from an empty one.
std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes eight bytes, low byte first, whatever the byte order of the machine. 300, which is
// 0x012C, becomes 2C 01 and six zero bytes.
void putU64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The wrapped-document layout: "QVFE", flag 0, u64 length and the wrapped
// keystore, flag 0, u64 length and the display name, u64 size, the file.
std::string wrappedDocument(const std::string& keystore, const std::string& name, const std::string& file) {
  // The fixed fields take 30 bytes: 4 for the mark, 1 for each of two flags and 8 for each of
  // three lengths. "Meeting memo" has 12 bytes, so its length goes out as 0C and seven zeros. Each
  // length must match the bytes appended after it, or a reader would look for the next field in
  // the wrong place.
  std::string out = "QVFE";
  out.push_back('\0');
  putU64(out, keystore.size());
  out += keystore;
  out.push_back('\0');
  putU64(out, name.size());
  out += name;
  putU64(out, file.size());
  out += file;
  return out;
}

// Hands ok back unchanged, so callers can join checks with || and stop at the first that fails,
// with only that message printed.
bool check(bool ok, const char* what) {
  if (!ok) std::printf("document-exchange-app: %s\n", what);
  return ok;
}

// The exchange of one document; false at the first step that fails.
bool exchange() {
  pf::Class* provider = pf::lookUpClass("LWFileEncryptionKeyProvider");
  pf::Class* wrappedKey = pf::lookUpClass("LWWrappedAppKey");
  pf::Class* unwrapped = pf::lookUpClass("LWUnwrappedFile");
  if (!check(provider && wrappedKey && unwrapped, "a class is not found by name")) return false;

  const pf::Id exported = fekp::getFileEncryptionKeys(provider);
  if (!check(exported != nullptr, "the keys are not exported although the configuration allows it")) return false;
  // The export is one data object holding a serialized property list, so it is decoded before its
  // entries can be counted.
  const pf::Id list = deserializedPlistFromData(exported);
  if (!check(pf::msg::NSDictionary::count(list) == 3, "the exported list does not hold three keys")) return false;

  // One error variable serves all the calls below. It is reset before the document is opened and
  // again before the missing path is tried, so the last check sees only what that last call wrote.
  std::optional<pf::Error> error;
  // The keystore is wrapped, opened and later read out of the document with the same absent group
  // ID; a change to one of these calls belongs in the others too.
  const pf::Id keystore = wak::getCryptoKeysForLWFileEncryptionWithSharedGroupID(wrappedKey, std::nullopt, &error);
  if (!check(keystore && bytesOf(keystore).starts_with("QVKI"), "no wrapped keystore")) return false;
  const pf::Id opened =
      wak::retriveCryptoKeysForLWFileEncryptionFromDataWithSharedGroupID(wrappedKey, keystore, std::nullopt, &error);
  if (!check(pf::msg::NSDictionary::count(opened) == 3, "the wrapped keystore does not open")) return false;
  (void)wak::retriveCryptoKeysForLWFileEncryptionFromDataWithSharedGroupID(
      wrappedKey, pf::make<pf::Data>(pf::Bytes::fromString("QVKX")), std::nullopt, &error);
  // The refused blob is four bytes long and differs from the QVKI mark in its last letter. The
  // returned object is dropped, so the error alone decides, and it is tested for presence before
  // it is dereferenced.
  if (!check(error && *error == pf::Error(kLWWrappedKeyErrorDomain, 0), "a foreign blob is not refused with error 0"))
    return false;

  // The secure file, written here, travels in a document of the same name.
  const std::filesystem::path documents = pf::homeDirectory() / "Documents";
  const std::string memo = "minutes of the managed meeting";
  const std::filesystem::path outbox = documents / "outbox" / "memo.txt";
  const std::filesystem::path inbox = documents / "inbox" / "memo.txt";
  std::filesystem::create_directories(outbox.parent_path());
  std::filesystem::create_directories(inbox.parent_path());
  if (!check(lw::msg::NSData::writeToSecureFileAtomically(pf::make<pf::Data>(pf::Bytes::fromString(memo)),
                                                          outbox.string(), true),
             "the secure file is not written"))
    return false;
  // Read with a plain stream and not through the SDK, so the document carries the file as it is
  // stored on disk and not the text of the memo.
  const std::string file = fileBytes(outbox);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the document is opened below. The display name differs from memo.txt, which lets the later
  // check tell a name taken from the document from one taken from the path.
  std::ofstream(inbox, std::ios::binary) << wrappedDocument(bytesOf(keystore), "Meeting memo", file);

  error.reset();
  const pf::Id handle = uf::readWrappedFileAtPathSharedGroupID(unwrapped, inbox.string(), std::nullopt, &error);
  if (!check(handle != nullptr, "the wrapped document does not open")) return false;
  const std::string read = bytesOf(pf::msg::NSFileHandle::readDataToEndOfFile(handle));
  const std::string shown = wh::displayFileName(handle);
  // The path is copied while the handle is open, because the check after closeFile needs it to see
  // that the unpacked file is gone.
  const std::filesystem::path unpacked = wh::tempFilePath(handle);
  pf::msg::NSFileHandle::closeFile(handle);
  if (!check(read == memo, "the document reads other bytes") ||
      !check(shown == "Meeting memo", "the display name differs") ||
      !check(!std::filesystem::exists(unpacked), "the unpacked file stays after closeFile"))
    return false;
  error.reset();
  (void)uf::readWrappedFileAtPathSharedGroupID(unwrapped, (documents / "missing").string(), std::nullopt, &error);
  if (!check(error && *error == pf::Error(kLWWrappedFileReadHandleErrorDomain, 0), "a missing document is not error 0"))
    return false;
  std::printf("document-exchange-app: exported 3 keys, wrapped keystore of %zu bytes, read \"%s\" as \"%s\"\n",
              bytesOf(keystore).size(), read.c_str(), shown.c_str());
  return true;
}

// The collection categories: a dictionary and an array archived into secure
// files (no plain text on disk) and read back.
bool keepSettings() {
  pf::Class* mutableDictionary = pf::lookUpClass("NSMutableDictionary");
  pf::Class* array = pf::lookUpClass("NSArray");
  pf::Class* archiver = pf::lookUpClass("NSKeyedArchiver");
  pf::Class* unarchiver = pf::lookUpClass("NSKeyedUnarchiver");
  const std::filesystem::path documents = pf::homeDirectory() / "Documents";
  const std::string settingsPath = (documents / "settings.archive").string();
  const std::string recentPath = (documents / "recent.archive").string();

  const pf::Id settings = pf::makeDictionary({{pf::makeString("server"), pf::makeString("https://installed.example")},
                                              {pf::makeString("theme"), pf::makeString("night")}});
  std::optional<pf::Error> error;
  if (!check(lw::msg::NSDictionary::writeToSecureFile(settings, settingsPath, true, &error),
             "the settings are not written"))
    return false;
  // Searches the stored bytes for a part of the server value. An empty result from fileBytes would
  // pass here too, so it is the read-back below that shows the settings are in the file.
  if (!check(fileBytes(settingsPath).find("installed.example") == std::string::npos, "the settings are plain"))
    return false;
  // The message goes to NSMutableDictionary, and the kind check below holds the result to the
  // class that was asked.
  const pf::Id settingsBack =
      lw::msg::NSDictionary::dictionaryWithContentsOfSecureFile(mutableDictionary, settingsPath, &error);
  if (!check(pf::msg::NSDictionary::isEqualToDictionary(settingsBack, settings), "the settings read back differ") ||
      !check(pf::msg::NSObject::isKindOfClass(settingsBack, mutableDictionary), "the settings read back are immutable"))
    return false;

  const pf::Id recent = pf::makeArray({pf::makeString("memo.txt"), pf::makeString("plan.txt")});
  if (!check(lw::msg::NSKeyedArchiver::archiveRootObjectToSecureFile(archiver, recent, recentPath, &error),
             "the recent documents are not archived"))
    return false;
  // One archive is read in two ways, by the keyed unarchiver and by the NSArray category, and both
  // results must equal the original array.
  const pf::Id unarchived = lw::msg::NSKeyedUnarchiver::unarchiveObjectWithSecureFile(unarchiver, recentPath, &error);
  const pf::Id recentBack = lw::msg::NSArray::arrayWithContentsOfSecureFile(array, recentPath, &error);
  if (!check(
          pf::msg::NSArray::isEqualToArray(unarchived, recent) && pf::msg::NSArray::isEqualToArray(recentBack, recent),
          "the recent documents read back differ"))
    return false;
  error.reset();
  const auto web = pf::URL::parse("https://installed.example/settings.archive");
  // The order of the operands matters: web is tested before it is dereferenced, and the call runs
  // before error is read. The refusal needs both a null result and the error.
  if (!check(web && !lw::msg::NSDictionary::dictionaryWithContentsOfSecureURL(mutableDictionary, *web, &error) &&
                 error && *error == pf::Error(pf::NSCocoaErrorDomain, 262),
             "a URL that is not a file URL is not refused with 262"))
    return false;
  std::printf("document-exchange-app: kept %zu settings and %zu recent documents in secure files\n",
              static_cast<std::size_t>(pf::msg::NSDictionary::count(settingsBack)),
              static_cast<std::size_t>(pf::msg::NSArray::count(recentBack)));
  return true;
}

}  // namespace

// Exits with 2 for wrong usage, 1 when the device does not open, the SDK is not ready in time or a
// step fails, and 0 when both the exchange and the settings succeed.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <device folder>\n", argv[0]);
    return 2;
  }
  auto device = pf::Device::open(argv[1]);
  if (!device) {
    std::fprintf(stderr, "%s: cannot open the device %s: %s\n", argv[0], argv[1],
                 device.status().description().c_str());
    return 1;
  }
  pf::AppProcessConfig config;
  config.device = *device;
  config.bundleIdentifier = kBundleIdentifier;
  config.principalClassName = LWUIApplicationClassName;
  pf::AppProcess::start(config);
  const pf::Id delegate = pf::classCreateInstance(appDelegateClass());
  auto app = pf::Application::main(delegate);
  // The delegate's launch callback is what starts the SDK, so launching comes before the wait for
  // gReady.
  app->finishLaunching();
  app->becomeActive();
  // The last argument is the limit that the message below names; change both together.
  if (!pf::runMainLoopUntil([] { return gReady; }, 1e9, 30)) {
    std::printf("document-exchange-app: not ready within 30 s\n");
    return 1;
  }
  // keepSettings runs only if the exchange succeeded. The result is kept instead of returned at
  // once, so the app still leaves the foreground and the process is ended after a failed step.
  const bool exchanged = exchange() && keepSettings();
  app->resignActive();
  app->enterBackground();
  pf::AppProcess::end();
  return exchanged ? 0 : 1;
}
