#pragma once

#include <string_view>

#include "platform/uikit/Pasteboard.h"

namespace pf {
class ClassBuilder;
}

namespace pf::detail {

// The typed readers and writers (strings, URLs, images, colors, values),
// each reaching the primitives by selector.
void addTypedPasteboardMethods(ClassBuilder& builder);

// The coding registered for TYPE, or null.
const PasteboardCoding* pasteboardCodingFor(std::string_view type);

}  // namespace pf::detail
