#pragma once

// The clipboard policy as the pasteboard routing asks it: whether the app may
// copy to the general pasteboard at all, and whether its copies must go into
// the secure copy item for managed apps only. Nothing is kept here: every
// answer reads the engine at the call, and policies are asked only once the
// engine is ready (before that no copy is allowed).

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/LWExport.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace lw::msg::LWSecureCopyUtils {
inline constinit const pf::ClassMessage<pf::Id()> instance{"instance"};
inline constinit const pf::Message<bool()> allowsPasteboard{"allowsPasteboard"};
inline constinit const pf::Message<bool()> isPasteboardDataOnlyForLanternwayApps{
    "isPasteboardDataOnlyForLanternwayApps"};
inline constinit const pf::Message<void()> reportCopyFailed{"reportCopyFailed"};
}  // namespace lw::msg::LWSecureCopyUtils

class LW_EXPORT LWSecureCopyUtils : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  // The one instance, through +instance.
  static pf::Id instance();

  // YES when the engine is ready and its clipboard policy is 1 or 2.
  static bool allowsPasteboard();
  // YES when the engine is ready and its clipboard policy is 2.
  static bool isPasteboardDataOnlyForLanternwayApps();
  // Tells the host app's delegate, on the main queue, that a copy was refused.
  static void reportCopyFailed();

  // The engine's secure-services state: YES while the key master holds the
  // app and shared keys; NO without an engine.
  static bool secureServicesAvailable();
  // The clipboard policy's keys of the other managed apps (name -> key).
  static std::map<std::string, std::shared_ptr<LWSensitiveData>> securePasteboardKeys();
};
