#pragma once

// The one staging manager of the SDK's own pasteboard data types. Writes are
// collected here and reach the real general pasteboard in one write at the
// next flush (the engine flushes when the app resigns active), so the SDK's
// items leave the app exactly when another app may read them. Reading answers
// the staged data first, so the SDK reads its own unflushed items back.
// Every operation is serialized on the manager.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/LWExport.h"
#include "engine/interfaces/LWPasteboardStaging.h"
#include "platform/foundation/Bytes.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace lw::msg::UIPasteboard {
// The real pasteboard of the name, without the SDK's proxy; for the general
// pasteboard's name the general pasteboard.
inline constinit const pf::ClassMessage<pf::Id(const std::string&, bool)> lw_pasteboardWithName{
    "lw_pasteboardWithName:create:"};
}  // namespace lw::msg::UIPasteboard

class LW_EXPORT LWPasteboardManager final : public LWPasteboardStaging {
 public:
  static LWPasteboardManager& sharedInstance();

  // Stages DATA as the one item of TYPE for the next flush, replacing what
  // was staged for the type; nil data or an empty type is ignored.
  void updatePasteboardWithData(const std::optional<pf::Bytes>& data, const std::string& type) override;
  // The staged data of TYPE as a one-element array, else the general
  // pasteboard's data of TYPE, one element per item that carries it; nullopt
  // when the pasteboard answers nothing.
  std::optional<std::vector<pf::Bytes>> readDataForPasteboardType(const std::string& type) override;
  // Writes the staged items onto the general pasteboard in one write (its
  // items less those carrying a staged type, plus one item per staged type)
  // and empties the staging.
  void flushToPasteboard() override;

  LWPasteboardManager() = default;
  LWPasteboardManager(const LWPasteboardManager&) = delete;
  LWPasteboardManager& operator=(const LWPasteboardManager&) = delete;

 private:
  std::mutex mutex_;
  std::map<std::string, pf::Bytes> staged_;
};
