#pragma once

// The kinds of attachment the extension takes, in the order they are tried:
// what an attachment must conform to, the type loaded and the file name
// format of its copy.

#include <array>
#include <optional>

#include "platform/runtime/Object.h"

namespace handvelle {

struct AttachmentKind {
  const char* conformsTo;
  const char* loadedType;
  const char* fileNameFormat;
};

const std::array<AttachmentKind, 4>& attachmentKinds();

// The first kind the item provider has an item conforming to
// (hasItemConformingToTypeIdentifier:, sent); nothing for an unsupported one.
std::optional<AttachmentKind> kindOfAttachment(const pf::Id& provider);

}  // namespace handvelle
