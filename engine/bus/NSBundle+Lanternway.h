#pragma once

// NSBundle(Lanternway): the app's name and versions as the check-in and the
// version report carry them, read from the bundle's info dictionary. Added
// to NSBundle when the SDK loads; nil when the key is missing or not text.

#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/runtime/Message.h"

namespace lw::msg::NSBundle {
using OptS = std::optional<std::string>;
// "CFBundleDisplayName", else "CFBundleName".
inline constinit const pf::Message<OptS()> qvlw_bundleDisplayName{"qvlw_bundleDisplayName"};
// "CFBundleVersion".
inline constinit const pf::Message<OptS()> qvlw_versionString{"qvlw_versionString"};
// "CFBundleShortVersionString".
inline constinit const pf::Message<OptS()> qvlw_shortVersionString{"qvlw_shortVersionString"};
}  // namespace lw::msg::NSBundle

// Shortcuts on the main bundle (they send the messages); empty when there is
// none, nil from the optional form.
namespace LWMainBundleInfo {
LW_EXPORT std::optional<std::string> ofMainBundle(const pf::Message<std::optional<std::string>()>& message);
LW_EXPORT std::string displayName();
LW_EXPORT std::string version();
LW_EXPORT std::string shortVersion();
}  // namespace LWMainBundleInfo
