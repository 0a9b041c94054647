/*
 * Picks how a shared attachment is loaded and named by testing its item provider against a fixed,
 * ordered table of types.
 */
#include "share-extension/Classes/AttachmentKinds.h"

#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/TypeIdentifiers.h"
#include "share-extension/Classes/ShareValues.h"

namespace handvelle {

const std::array<AttachmentKind, 4>& attachmentKinds() {
  // Audio of any kind is loaded as MP3.
  static const std::array<AttachmentKind, 4> kinds{{
      {kUTTypeImage, kUTTypeImage, kImageFileFormat},
      {kUTTypeMovie, kUTTypeMovie, kVideoFileFormat},
      {kUTTypeAudio, kUTTypeMP3, kAudioFileFormat},
      {kUTTypeFileURL, kUTTypeFileURL, kFileFileFormat},
  }};
  return kinds;
}

std::optional<AttachmentKind> kindOfAttachment(const pf::Id& provider) {
  // Table order decides when several types match: a provider offering both an image and a file URL
  // is taken as an image.
  for (const auto& kind : attachmentKinds())
    if (pf::msg::NSItemProvider::hasItemConformingToTypeIdentifier(provider, kind.conformsTo)) return kind;
  return std::nullopt;
}

}  // namespace handvelle
