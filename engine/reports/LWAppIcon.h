#pragma once

// LWAppIcon: the app's largest icon, for the check-in URL ("appIcon") and
// the version report. The names come from the info dictionary
// (CFBundleIcons/CFBundlePrimaryIcon/CFBundleIconFiles, else the top-level
// CFBundleIconFiles), else a fixed list; each loads as a named image of the
// main bundle and the largest area in points wins (the first of equals).
// Plain C++: the engine reaches it through the report store.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/LWExport.h"
#include "platform/foundation/Bytes.h"
#include "platform/runtime/Object.h"

class LW_EXPORT LWAppIcon {
 public:
  // The icon's PNG data, its JPEG data at quality 0.9 when PNG fails; none
  // when no image loads.
  static std::optional<pf::Bytes> getAppIconData();

  // The icon file names in the order they are tried.
  static std::vector<std::string> iconFileNames();
  // The largest of the named images; nil when none loads.
  static pf::Id largestImage(const std::vector<std::string>& names);
  // An encoder answers an NSData or nil.
  using Encoder = std::function<pf::Id(const pf::Id& image)>;
  static std::optional<pf::Bytes> representation(const pf::Id& image, const Encoder& png, const Encoder& jpeg);
};
