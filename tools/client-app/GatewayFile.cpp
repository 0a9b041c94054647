/*
 * Turns the text in which a gateway publishes its address and certificate into a GatewayInfo.
 * readGatewayFile loads the text through readBoundedFile and hands it to parseGatewayText, which
 * collects the name=value lines first and then checks the three it needs. No gateway comes back in
 * two ways: quietly while the file or a needed line is absent, or with a reason that
 * readGatewayFile prints.
 */
#include "GatewayFile.h"

#include <charconv>
#include <cstdio>
#include <map>

#include "BoundedFile.h"
#include "tests/support/HexText.h"

namespace example {
namespace {

std::optional<int> portOf(std::string_view text) {
  int port = 0;
  // from_chars takes no leading space or plus sign, and the check of END refuses leftovers: "443 "
  // fails on its trailing space, "70000" on the range.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
    return std::nullopt;
  return port;
}

}  // namespace

std::optional<GatewayInfo> parseGatewayText(std::string_view text, std::string* malformed) {
  std::map<std::string, std::string, std::less<>> values;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    // The first '=' splits the line, so a value may hold more of them. Nothing is trimmed: spaces
    // stay part of the name and the value.
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) values[std::string(line.substr(0, equals))] = line.substr(equals + 1);
  }
  const auto host = values.find("gatewayHost"), port = values.find("gatewayPort"),
             certificate = values.find("certificate");
  // Leaves MALFORMED untouched, which is how a caller tells a partial file from a bad value.
  if (host == values.end() || port == values.end() || certificate == values.end()) return std::nullopt;
  auto refuse = [&](const char* why) -> std::optional<GatewayInfo> {
    if (malformed) *malformed = why;
    return std::nullopt;
  };
  if (host->second.empty()) return refuse("gatewayHost is empty");
  const std::optional<int> portNumber = portOf(port->second);
  if (!portNumber) return refuse("gatewayPort is not a port number (1 to 65535)");
  std::optional<pf::Bytes> der = lwtest::bytesOfHex(certificate->second);
  if (!der) return refuse("certificate is not an even number of hex digits");
  return GatewayInfo{host->second, *portNumber, std::move(*der)};
}

std::optional<GatewayInfo> readGatewayFile(const std::string& path) {
  std::string why;
  bool missing = false;
  const std::optional<std::string> text = readBoundedFile(path, &why, &missing);
  if (!text) {
    // Not written yet is no gateway yet; any other failure is said.
    if (!missing) std::fprintf(stderr, "[client] no gateway: %s: %s\n", path.c_str(), why.c_str());
    return std::nullopt;
  }
  std::string malformed;
  auto gateway = parseGatewayText(*text, &malformed);
  if (!malformed.empty()) std::fprintf(stderr, "[client] no gateway: %s: %s\n", path.c_str(), malformed.c_str());
  return gateway;
}

}  // namespace example
