// An extension request file from outside, as the extension's process takes
// it, with two files handed over beside it ("0" and "1"): it is taken once
// (the record and the files beside it are gone afterwards, whatever it
// holds), and only when it reads as a dictionary; each file the items
// answer is a regular file in a new "shared-" folder of the extension's
// temporary directory, a handed-over one given to one item at most; a
// reference that names anything but a plain number does not reach outside
// the folder beside the record. When the extension's process ends, nothing
// of the request is left in its temporary directory.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"
#include "platform/app/AppProcess.h"
#include "platform/extensions/Extension.h"
#include "platform/extensions/detail/ExtensionRequests.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/objects/URLObject.h"
#include "platform/uikit/ItemProvider.h"

namespace {

namespace fs = std::filesystem;
namespace ip = pf::msg::NSItemProvider;

constexpr const char* kExtension = "com.example.share";
const std::map<std::string, std::string> kHandedOver = {{"0", "first file"}, {"1", "second file"}};

std::shared_ptr<pf::Device> device() {
  static std::shared_ptr<pf::Device>* made = [] {
    std::string pattern = (fs::temp_directory_path() / "lw-fuzz-extension-XXXXXX").string();
    LW_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    auto opened = pf::Device::open(pattern);
    LW_FUZZ_CHECK(opened.ok());
    LW_FUZZ_CHECK((*opened)->installApp({kExtension, {}, {}}).ok());
    return new std::shared_ptr<pf::Device>(*opened);
  }();
  return *made;
}

std::vector<std::string> sharedFolders(const fs::path& tmp) {
  std::vector<std::string> found;
  auto names = pf::Env::posix().list(tmp);
  if (names)
    for (const auto& name : *names)
      if (name.starts_with("shared-")) found.push_back(name);
  return found;
}

}  // namespace

int lwFuzzExtensionRequest(const std::uint8_t* data, std::size_t size) {
  std::shared_ptr<pf::Device> dev = device();
  pf::Env& env = pf::Env::posix();
  const fs::path requests = dev->runDirectory() / "extensions" / kExtension / "requests";
  const fs::path record = requests / "REQ-1.plist";
  const fs::path files = requests / "REQ-1.files";
  LW_FUZZ_CHECK(env.makeDirectories(files, 0700).ok());
  LW_FUZZ_CHECK(env.writeFileInPlace(requests / "outside", pf::Bytes::fromString("outside"), false).ok());
  auto outside = env.stat(requests / "outside");
  LW_FUZZ_CHECK(outside.ok());
  std::map<std::uint64_t, int> given;  // the handed-over files by inode: how many items answered each
  for (const auto& [name, text] : kHandedOver) {
    LW_FUZZ_CHECK(env.writeFileInPlace(files / name, pf::Bytes::fromString(text), false).ok());
    auto info = env.stat(files / name);
    LW_FUZZ_CHECK(info.ok());
    given[info->inode] = 0;
  }
  LW_FUZZ_CHECK(env.writeFileInPlace(record, pf::ByteView(data, size), false).ok());

  pf::AppProcessConfig config;
  config.device = dev;
  config.bundleIdentifier = kExtension;
  pf::AppProcess& app = pf::AppProcess::start(config);
  const fs::path tmp = app.container().tmp;
  auto taken = pf::detail::takeExtensionRequest(*dev, kExtension);
  LW_FUZZ_CHECK(!env.exists(record) && !env.exists(files));
  LW_FUZZ_CHECK(env.exists(requests / "outside"));
  const auto read = pf::Plist::read(pf::ByteView(data, size));
  LW_FUZZ_CHECK(taken.has_value() == (read && read->isDictionary()));

  if (taken) {
    LW_FUZZ_CHECK(taken->first.extension == kExtension && taken->first.id == "REQ-1");
    for (const pf::Id& item : taken->second) {
      for (const pf::Id& provider : pf::msg::NSExtensionItem::attachments(item)) {
        for (const auto& type : ip::registeredTypeIdentifiers(provider)) {
          std::promise<std::pair<pf::Id, bool>> answered;
          ip::loadItemForTypeIdentifier(provider, type, nullptr,
                                        [&answered](const pf::Id& loaded, const std::optional<pf::Error>& error) {
                                          answered.set_value({loaded, error.has_value()});
                                        });
          auto [loaded, failed] = answered.get_future().get();
          LW_FUZZ_CHECK(!loaded != !failed);
          const auto* url = pf::objectAs<pf::URLObject>(loaded.get());
          if (!url || !url->url() || !url->url()->isFileURL()) continue;
          const fs::path file = url->url()->path();
          LW_FUZZ_CHECK(file.parent_path().parent_path() == tmp);
          LW_FUZZ_CHECK(file.parent_path().filename().string().starts_with("shared-"));
          auto info = env.stat(file, false);
          LW_FUZZ_CHECK(info && info->kind == pf::FileKind::Regular);
          LW_FUZZ_CHECK(info->inode != outside->inode);
          if (auto it = given.find(info->inode); it != given.end()) ++it->second;
        }
      }
    }
  }
  for (const auto& [inode, count] : given) LW_FUZZ_CHECK(count <= 1);
  pf::AppProcess::end();
  LW_FUZZ_CHECK(sharedFolders(tmp).empty());
  (void)env.removeAll(tmp);
  LW_FUZZ_CHECK(env.makeDirectories(tmp).ok());
  return 0;
}
