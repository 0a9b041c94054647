#pragma once

// A controller that handed a refused target the dummy file keeps the dummy
// URL; the document it showed is remembered on it, so the next secure
// presentation offers the document again rather than the dummy.

#include <optional>

#include "platform/foundation/URL.h"
#include "platform/runtime/Object.h"

void LWRememberDocument(const pf::Id& controller, const pf::URL& dummy, const pf::URL& original);
// The document behind CURRENT when CURRENT is the dummy remembered on the
// controller; else CURRENT.
std::optional<pf::URL> LWDocumentBehind(const pf::Id& controller, const std::optional<pf::URL>& current);
