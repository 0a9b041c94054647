#pragma once

// The file in which the company's gateway tells where it listens
// (examples/gateway): "name=value" lines with "gatewayHost", "gatewayPort"
// (decimal, 1 to 65535) and "certificate" (the gateway's certificate in DER,
// as an even number of hex digits); other lines are ignored, and a later line
// of a name replaces an earlier one.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Bytes.h"

namespace example {

struct GatewayInfo {
  std::string host;
  int port = 0;
  pf::Bytes certificate;  // DER
};

// The gateway TEXT describes. None while a line is missing (the gateway may
// still be writing the file); none, with the reason in MALFORMED, when a
// value is not of its form.
std::optional<GatewayInfo> parseGatewayText(std::string_view text, std::string* malformed = nullptr);

// The gateway the file at PATH describes; none while it is absent or
// partial. A malformed value, or a file that cannot be read (a folder, not
// a regular file, larger than 1 MiB: BoundedFile.h), means no gateway too,
// and the client app says why on standard error.
std::optional<GatewayInfo> readGatewayFile(const std::string& path);

}  // namespace example
