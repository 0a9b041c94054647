#pragma once

// The one staging manager of the SDK's own pasteboard data types (the bus's
// reports, logs and activity, the extension access-control request). Writes
// and removals are staged per type and reach the real general pasteboard in
// one write at the next flush (the engine flushes when the app resigns
// active), keeping every other item the pasteboard holds. Reading answers
// the staged data first, so the SDK reads its own unflushed items back.
// The manager works on the system's own general pasteboard, never on the
// host app's proxy, so the clipboard policy does not apply to these items.
//
// Every operation holds the manager's recursive lock, the flush for the
// whole pasteboard write; the manager takes no other lock while holding it.
//
// Runtime class "LWPasteboardManager": +sharedInstance makes the one
// instance by alloc and -initPriv; -init raises, so nothing else makes one.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/LWExport.h"
#include "engine/interfaces/LWPasteboardStaging.h"
#include "platform/foundation/Bytes.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "platform/uikit/Pasteboard.h"

#include "platform/base/ThreadAnnotations.h"

namespace lw::msg::LWPasteboardManager {
// The one instance of the app process, made on first use.
inline constinit const pf::ClassMessage<pf::Id()> sharedInstance{"sharedInstance"};
// The superclass's init, then empty staging.
inline constinit const pf::Message<pf::Id()> initPriv{"initPriv"};
}  // namespace lw::msg::LWPasteboardManager

// What -init raises: the exception's name and reason.
inline constexpr const char* kLWPasteboardManagerException = "LWPasteboardManager";
inline constexpr const char* kLWPasteboardManagerInitReason = "Please use sharedManager";

// The name of the local-only option of setItems:options:, looked up by name
// in the loaded images; "localOnly" when the system has none.
extern "C" LW_EXPORT const char* UIPasteboardOptionLocalOnlyVar(void);

class LW_EXPORT LWPasteboardManager final : public pf::Object, public LWPasteboardStaging {
 public:
  static pf::Class* runtimeClass();
  // The instance +sharedInstance answers.
  static LWPasteboardManager& sharedInstance();

  // Stages DATA as the one item of TYPE for the next flush, replacing what
  // was staged for the type; nil data or an empty type is ignored.
  void updatePasteboardWithData(const std::optional<pf::Bytes>& data, const std::string& type) override;
  // Stages the removal of every item that carries TYPE; empty is ignored.
  void updatePasteboardRemoveType(const std::string& type);
  // The staged data of TYPE as a one-element array, else the general
  // pasteboard's data of TYPE, one element per item that carries it; nullopt
  // (with an Error line) when the pasteboard answers nothing.
  std::optional<std::vector<pf::Bytes>> readDataForPasteboardType(const std::string& type) override;
  // Writes what is staged onto the general pasteboard in one write (its
  // items less those carrying an affected type, which go whole, then one
  // item per staged type) and empties the staging. Nothing staged: nothing
  // written.
  void flushToPasteboard() override;
  // Replaces the pasteboard's items: from system 10 on with the local-only
  // option off and no expiry (an expiry the replaced content carried is
  // lost), before that without options.
  void updatePasteboard(const pf::Id& pasteboard, const pf::PasteboardItems& items);

  // Staged data by type, in staging order; staged removals, duplicates kept.
  std::vector<std::pair<std::string, pf::Bytes>> entriesToAdd();
  std::vector<std::string> entriesToRemove();

  // Made by alloc; only -initPriv, sent by +sharedInstance, readies one.
  LWPasteboardManager() = default;

 private:
  void initPriv();

  pf::RecursiveMutex mutex_;
  std::vector<std::pair<std::string, pf::Bytes>> entriesToAdd_ PF_GUARDED_BY(mutex_);
  std::vector<std::string> entriesToRemove_ PF_GUARDED_BY(mutex_);
};
