// A pasteboard's file from outside (another OS process writes it), read
// through the store as an app's pasteboard calls do: a file that does not
// read back is an empty pasteboard, said so in the system log; whatever is
// read, a change writes back and reads again as written.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"
#include "platform/device/PasteboardStore.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/Env.h"

namespace {

namespace fs = std::filesystem;

// One folder for the run, below the host's temporary folder.
const fs::path& storeFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "lw-fuzz-pasteboard-XXXXXX").string();
    LW_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    return fs::path(pattern);
  }();
  return folder;
}

}  // namespace

int lwFuzzPasteboardStore(const std::uint8_t* data, std::size_t size) {
  pf::PasteboardStore store(storeFolder());
  const pf::PasteboardKey general = pf::PasteboardKey::general();
  LW_FUZZ_CHECK(pf::Env::posix().writeFileInPlace(store.fileFor(general), pf::ByteView(data, size), false).ok());

  pf::SystemLogCapture log;
  const auto read = store.read(general);
  LW_FUZZ_CHECK(read.ok() && read->has_value());
  const pf::PasteboardContent first = **read;
  if (log.count("does not read back") > 0) LW_FUZZ_CHECK(first.items.empty() && first.changeCount == 0);

  const auto changed = store.update(general, [](pf::PasteboardContent&) {});
  LW_FUZZ_CHECK(changed.ok());
  LW_FUZZ_CHECK(changed->changeCount > first.changeCount);
  const auto again = store.read(general);
  LW_FUZZ_CHECK(again.ok() && again->has_value());
  LW_FUZZ_CHECK((*again)->items == changed->items && (*again)->changeCount == changed->changeCount);
  LW_FUZZ_CHECK((*again)->localOnly == changed->localOnly);
  return 0;
}
