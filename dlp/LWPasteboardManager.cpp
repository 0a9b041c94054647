/*
 * Holds the SDK's pasteboard data in memory by type and later merges it into the general
 * pasteboard. Staging, reading and flushing share one map under one mutex. The load code at the
 * end installs the factory method through which generalPasteboard reaches the pasteboard, so it
 * must have run before the first flush or the first read of an unstaged type.
 */
#include "dlp/LWPasteboardManager.h"

#include <atomic>

#include "engine/hooks/LWMethodSwizzleUtil.h"
#include "platform/app/PerProcess.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/Pasteboard.h"

namespace {

pf::Id generalPasteboard() {
  return lw::msg::UIPasteboard::lw_pasteboardWithName(pf::Pasteboard::runtimeClass(), *pf::UIPasteboardNameGeneral(),
                                                      true);
}

}  // namespace

LWPasteboardManager& LWPasteboardManager::sharedInstance() {
  // One manager per app process; the holder is never freed.
  static auto* slot = new pf::PerProcess<LWPasteboardManager>();
  return *slot->get([] { return std::make_shared<LWPasteboardManager>(); });
}

namespace {
// The bus and the engine reach the manager through the staging interface.
[[maybe_unused]] const bool kRegistered = [] {
  // Only the accessor is registered during static initialization. The manager itself is made when
  // first asked for.
  LWPasteboardStaging::registerProvider([]() -> LWPasteboardStaging& { return LWPasteboardManager::sharedInstance(); });
  return true;
}();
}  // namespace

void LWPasteboardManager::updatePasteboardWithData(const std::optional<pf::Bytes>& data, const std::string& type) {
  // Only absent data is ignored. Data of zero length is staged and replaces what was there.
  if (!data || type.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  staged_[type] = *data;
}

std::optional<std::vector<pf::Bytes>> LWPasteboardManager::readDataForPasteboardType(const std::string& type) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = staged_.find(type); it != staged_.end()) return std::vector<pf::Bytes>{it->second};
  // The pasteboard is called with the mutex held, here and in the flush. The mutex is not
  // recursive, so nothing on that path may call back into the manager.
  return pf::msg::UIPasteboard::dataForPasteboardTypeInItemSet(generalPasteboard(), type, std::nullopt);
}

void LWPasteboardManager::flushToPasteboard() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without staged data the pasteboard is left untouched.
  if (staged_.empty()) return;
  pf::Id pasteboard = generalPasteboard();
  pf::PasteboardItems items;
  for (const pf::PasteboardItem& item : pf::msg::UIPasteboard::items(pasteboard)) {
    bool replaced = false;
    for (const auto& [type, data] : staged_) replaced = replaced || item.contains(type);
    // An item goes as a whole when it carries one staged type. With T staged, the items {T, U} and
    // {V} become {V} and {T: staged data}.
    if (!replaced) items.push_back(item);
  }
  for (const auto& [type, data] : staged_) items.push_back(pf::PasteboardItem{{type, data}});
  pf::msg::UIPasteboard::setItemsOptions(pasteboard, items, pf::PlistDictionary{{UIPasteboardOptionLocalOnly, pf::Plist(false)}});
  // Cleared only after the write, so an exception from it leaves the data staged for another
  // flush.
  staged_.clear();
}

// Library code reaches the real pasteboard through lw_pasteboardWithName:,
// never through a proxy a later hook may hand out for the plain factory. The
// pasteboard's replacement category replaces nothing yet; it answers the
// engine's registry with its flag.
PF_LOAD_CODE(LWPasteboardCategory) {
  static std::atomic<bool> swizzlingEnabled{false};
  lwAdoptSwizzlingSupport(pf::Pasteboard::runtimeClass(), swizzlingEnabled, {}, {});
  pf::addMethod(pf::Pasteboard::runtimeClass(), lw::msg::UIPasteboard::lw_pasteboardWithName,
                [](pf::Object* cls, pf::Sel, const std::string& name, bool create) -> pf::Id {
                  return pf::msg::UIPasteboard::pasteboardWithName(cls, name, create);
                });
}
