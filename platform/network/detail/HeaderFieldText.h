#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/network/URLTypes.h"

namespace pf::detail {

// The characters an HTTP/1.1 header field may carry on the wire.
//
// A request's field name must be a token and its value must hold no CR, LF or
// NUL, or a caller could end the field early and write fields, or a second
// request, of its own. Why the first field that breaks this cannot be sent,
// if one does.
std::optional<std::string> unsendableHeaderField(const HTTPHeaderFields& fields);

// A received field line with each bare CR and each NUL replaced by a space, as
// HTTP/1.1 lets a recipient do, so that no CR reaches the app.
std::string withBareCRsAsSpaces(std::string_view line);

}  // namespace pf::detail
