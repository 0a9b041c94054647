/*
 * Resolves a host name to IPv4 text on a private serial queue. A blocking resolution there does
 * not hold up the caller, and each way out of the work hands the completion either an address or
 * nullopt.
 */
#include "network/diagnostics/LWDNSLookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/dispatch/Queue.h"
#include "platform/network/Host.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Runtime.h"

namespace {

// One queue is made at first use and shared by later calls; being serial, it runs one look-up at a
// time, so a slow name delays those behind it.
pf::QueueRef lookupQueue() {
  static pf::QueueRef queue = pf::Queue::makeSerial("com.lanternway.dns.lookup");
  return queue;
}

// The first address of the list that holds a whole IPv4 socket address.
std::optional<std::string> firstIPv4(const std::vector<pf::Bytes>& addresses) {
  for (const pf::Bytes& address : addresses) {
    // The copy below reads a whole sockaddr_in, 16 bytes. A longer IPv6 address passes this test
    // and is dropped by the family test.
    if (address.size() < 16) continue;
    sockaddr_in in{};
    std::memcpy(&in, address.data(), sizeof(in));
    if (in.sin_family != AF_INET) continue;
    char text[16] = {};
    if (inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text))) return std::string(text);
  }
  return std::nullopt;
}

void lookUpHostname(const std::optional<std::string>& hostname, LWDNSLookup::Completion completion) {
  // A missing or empty name is answered at once on the calling thread, without the queue.
  if (!hostname || hostname->empty()) return completion(std::nullopt);
  // The name is captured by copy because the caller's string may be gone when the block runs.
  lookupQueue()->async([name = *hostname, completion = std::move(completion)] {
    pf::CFHostRef host = pf::CFHostCreateWithName(name);
    if (!host) return completion(std::nullopt);
    pf::CFStreamError error;
    // Without a client the start resolves at once.
    if (!pf::CFHostStartInfoResolution(host, pf::kCFHostAddresses, &error) || error.domain != 0) {
      return completion(std::nullopt);
    }
    bool resolved = false;
    auto addresses = pf::CFHostGetAddressing(host, &resolved);
    if (!resolved || !addresses || addresses->empty()) return completion(std::nullopt);
    // A host with only IPv6 addresses gives nullopt here, although it was resolved.
    completion(firstIPv4(*addresses));
  });
}

}  // namespace


pf::Class* LWDNSLookup::runtimeClass() {
  static pf::Class* cls = pf::ClassBuilder("LWDNSLookup")
                              .method(lw::msg::LWDNSLookup::lookUpHostname,
                                      [](pf::Class*, pf::Sel, const std::optional<std::string>& hostname,
                                         Completion completion) { lookUpHostname(hostname, std::move(completion)); })
                              .build();
  return cls;
}

PF_REGISTER_CLASS("LWDNSLookup", &LWDNSLookup::runtimeClass);
