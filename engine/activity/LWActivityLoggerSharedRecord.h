#pragma once

// The activity record every managed app on the device shares: one item of
// the general pasteboard, "com.quorvane.lanternway.datatype.activity", a GCM
// bundle of the packed record under the passcode policy's activity key. It
// sits beside whatever the user copied; a write replaces only this item.
// Apps whose key differs cannot open it and read nothing.

#include <optional>
#include <vector>

#include "engine/activity/LWActivityLoggerImpl.h"
#include "base/LWExport.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/SecretBytes.h"

inline constexpr const char* kLWActivityPasteboardType = "com.quorvane.lanternway.datatype.activity";

class LW_EXPORT LWActivitySharedRecord final : public LWActivityLoggerReader {
 public:
  // Seals PACKED under KEY and replaces the item; nothing without a key or
  // when sealing fails.
  static void writeActivityData(pf::ByteView packed, const pf::SecretBytes* key);
  // The one record that opens under KEY: empty when there is none or it
  // does not open, nullopt for a nil key.
  std::optional<std::vector<pf::Bytes>> readActivitiesWithKey(const pf::SecretBytes* key) override;
};
