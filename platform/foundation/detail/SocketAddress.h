#pragma once

// Socket addresses as the OS hands them out in host look-ups: the bytes of a
// struct sockaddr_in or sockaddr_in6 with port 0.

#include <optional>
#include <string>

#include "platform/foundation/Bytes.h"

namespace pf {

// Null unless the text is a numeric IPv4 or IPv6 address.
std::optional<Bytes> socketAddressFromText(const std::string& text);

}  // namespace pf
