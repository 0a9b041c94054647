// An app without the SDK on the example's device ("Jotter"): it reads the
// general pasteboard as any app may and prints what it found: the text, the
// types of each item and whether any item holds the text it looks for in the
// clear. Given "share" and a share extension, it shares one of its notes
// with that extension instead (ShareNote.h).
//
//   example-plain-app <device directory> [text to look for]
//   example-plain-app <device directory> share <extension identifier>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/app/AppProcess.h"
#include "platform/uikit/Pasteboard.h"
#include "ShareNote.h"

namespace {

namespace pm = pf::msg::UIPasteboard;

constexpr const char* kPlainApp = "org.example.jotter";

bool holdsInTheClear(const pf::PasteboardItems& items, const std::string& text) {
  for (const pf::PasteboardItem& item : items)
    for (const auto& [type, data] : item.entries())
      if (std::search(data.data(), data.data() + data.size(), text.begin(), text.end()) != data.data() + data.size())
        return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool share = argc == 4 && std::string(argv[2]) == "share";
  if (argc < 2 || argc > 4 || (argc == 4 && !share)) {
    std::fprintf(stderr, "usage: %s <device directory> [text to look for | share <extension identifier>]\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    auto device = pf::Device::open(argv[1], pf::Device::Missing::Refuse);
    if (!device) {
      std::fprintf(stderr, "%s: cannot open the device %s: %s\n", argv[0], argv[1],
                   device.status().description().c_str());
      return 1;
    }
    pf::AppProcessConfig config;
    config.device = *device;
    config.bundleIdentifier = kPlainApp;
    pf::AppProcess::start(config);
    if (share) {
      const bool finished = example::shareNote(argv[3], 60);
      pf::AppProcess::end();
      return finished ? 0 : 1;
    }
    const pf::Id pasteboard = pf::Pasteboard::general();
    const pf::PasteboardItems items = pm::items(pasteboard);
    std::string types;
    for (const pf::PasteboardItem& item : items) {
      std::string itemTypes;
      for (const std::string& type : item.types()) itemTypes += (itemTypes.empty() ? "" : " ") + type;
      types += (types.empty() ? "" : ", ") + itemTypes;
    }
    std::string fields = "text=" + pm::string(pasteboard).value_or("none") +
                         " | items=" + std::to_string(items.size()) + " | types=" + types;
    if (argc == 3) fields += std::string(" | text in the clear=") + (holdsInTheClear(items, argv[2]) ? "yes" : "no");
    std::printf("[plain] reads the general pasteboard %s\n", fields.c_str());
    pf::AppProcess::end();
    return 0;
  } catch (const std::exception& e) {
    std::printf("[plain] failed: %s\n", e.what());
    return 1;
  }
}
