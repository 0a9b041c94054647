#pragma once

// What the share extension and its host app agree on: the app group, the
// defaults key holding the paths of the last share, the URL that opens the
// host app and the file names of each kind of attachment.

#include <string_view>

namespace handvelle {

inline constexpr const char* urlScheme = "veskmobileinhouse://";
inline constexpr const char* groupID = "group.com.quarniset.vesk";
// The extension's bundle identifier; the label of its serial queue.
inline constexpr const char* appID = "com.quarniset.vesk.Handvelle";
inline constexpr const char* kSharedPathsKey = "SharedExtension";
inline constexpr const char* kPrincipalClassName = "ShareViewController";

inline constexpr const char* kImageFileFormat = "mobile_for_vesk_image_%d.%@";
inline constexpr const char* kVideoFileFormat = "mobile_for_vesk_video_%d.%@";
inline constexpr const char* kAudioFileFormat = "mobile_for_vesk_audio_%d.%@";
inline constexpr const char* kFileFileFormat = "mobile_for_vesk_file_%d.%@";
// How every name of a shared file begins, whatever its kind.
inline constexpr std::string_view kSharedFileNamePrefix = "mobile_for_vesk_";
static_assert(std::string_view(kImageFileFormat).starts_with(kSharedFileNamePrefix) &&
              std::string_view(kVideoFileFormat).starts_with(kSharedFileNamePrefix) &&
              std::string_view(kAudioFileFormat).starts_with(kSharedFileNamePrefix) &&
              std::string_view(kFileFileFormat).starts_with(kSharedFileNamePrefix));

}  // namespace handvelle
