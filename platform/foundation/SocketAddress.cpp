/*
 * Turns numeric IPv4 text, or failing that IPv6, into the raw bytes of its socket address; host
 * names are not resolved and give nullopt.
 */
#include "platform/foundation/detail/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace pf {

std::optional<Bytes> socketAddressFromText(const std::string& text) {
  // Value-initialised, so the port in the copied bytes is zero.
  sockaddr_in v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return Bytes(reinterpret_cast<const std::uint8_t*>(&v4), sizeof v4);
  }
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    return Bytes(reinterpret_cast<const std::uint8_t*>(&v6), sizeof v6);
  }
  return std::nullopt;
}

}  // namespace pf
