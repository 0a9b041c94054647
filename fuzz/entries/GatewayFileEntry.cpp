// The example gateway's file as the example client app reads it: a refused
// text with all three lines says why; an accepted one has a host, a port of
// 1 to 65535 and a certificate, and written out again reads back the same;
// reading is the same each time.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "GatewayFile.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"

namespace {

bool same(const example::GatewayInfo& a, const example::GatewayInfo& b) {
  return a.host == b.host && a.port == b.port && a.certificate == b.certificate;
}

std::string fileText(const example::GatewayInfo& gateway) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t byte : gateway.certificate) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return "gatewayHost=" + gateway.host + "\ngatewayPort=" + std::to_string(gateway.port) + "\ncertificate=" + hex +
         "\n";
}

bool hasLine(std::string_view text, std::string_view name) {
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos && line.substr(0, equals) == name) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

int lwFuzzGatewayFile(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string malformed;
  const auto gateway = example::parseGatewayText(text, &malformed);
  std::string again;
  const auto second = example::parseGatewayText(text, &again);
  LW_FUZZ_CHECK(gateway.has_value() == second.has_value() && malformed == again);
  if (!gateway) {
    const bool complete = hasLine(text, "gatewayHost") && hasLine(text, "gatewayPort") && hasLine(text, "certificate");
    LW_FUZZ_CHECK(malformed.empty() != complete);
    return 0;
  }
  LW_FUZZ_CHECK(malformed.empty());
  LW_FUZZ_CHECK(same(*gateway, *second));
  LW_FUZZ_CHECK(!gateway->host.empty() && gateway->port >= 1 && gateway->port <= 65535 &&
                !gateway->certificate.empty());
  const auto reread = example::parseGatewayText(fileText(*gateway));
  LW_FUZZ_CHECK(reread && same(*reread, *gateway));
  return 0;
}
