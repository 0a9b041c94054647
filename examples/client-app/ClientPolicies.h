#pragma once

// What the example's administrator has set for the host app, as the client
// app hands it over at each check-in: the configuration set (a property list
// of serialized policy messages, by the reference client's encoders) and the values
// the host app should then see, as "name=value" fields.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Bytes.h"

namespace example {

struct ClientPolicies {
  pf::Bytes configurations;         // the "cfg" plaintext
  std::vector<std::string> fields;  // what the host app's delegate and getters should report
};

// The policies of a check-in answered at `now` (seconds since 1970), which
// the auth policy carries as the last check-in and the last success.
ClientPolicies makeClientPolicies(std::uint64_t now);

}  // namespace example
