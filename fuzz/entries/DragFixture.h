#pragma once

// A device below the host's temporary folder, made once per run, on which an
// app serves one drag to the drops of others: the three drag entries read
// their outside bytes against it.

#include <memory>
#include <string>

#include "platform/device/Device.h"
#include "platform/uikit/detail/DragLoads.h"

namespace lwfuzz {

// The drag "SESSION-A" lifted by "com.example.source": item 0 offers
// "public.utf8-plain-text" to all ("for all"), "com.example.team" to its team
// ("for the team") and "com.example.mine" to its own process only; item 1
// offers "public.data" to apps sharing its app group ("for the group").
// "com.example.sibling" (same team) and "org.other.viewer" (same group) have
// dropped it in this process; "org.other.stranger" has not.
struct DragFixture {
  std::shared_ptr<pf::Device> device;
  pf::detail::ServedDrag drag;
};
DragFixture& dragFixture();

// The bytes a representation's loader serves, or nothing when TYPE is not
// registered on item ITEM or its visibility does not admit RECEIVER.
std::optional<std::string> servedTo(std::size_t item, const std::string& type, const std::string& receiver);

}  // namespace lwfuzz
