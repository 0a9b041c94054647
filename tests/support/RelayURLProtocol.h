#pragma once

// A URL protocol class written the way the SDK's protocols are: it accepts
// http(s) requests that do not carry its own mark, marks a copy, loads it
// through a private ephemeral session of its own and relays everything that
// session reports to its client (challenges through a sender of its own).

#include <mutex>
#include <string>
#include <vector>

#include "platform/network/URLProtocol.h"
#include "platform/runtime/Class.h"

namespace lwtest {

struct RelayLog {
  std::mutex mutex;
  std::vector<std::string> accepted;      // class names, in the order they accepted
  std::vector<std::string> sessions;      // one entry per private session made
  std::vector<std::string> relayThreads;  // threads that relayed a challenge
};

RelayLog& relayLog();
// Whether this thread is inside a relay's hand-over of a challenge.
bool insideRelayHop();
void resetRelayLog();

// The relay class named NAME (made once). Its private sessions ask CHAIN().
pf::Class* relayProtocolClass(const std::string& name);
// The classes every private session's configuration carries.
void setRelayChain(std::vector<pf::Class*> chain);

}  // namespace lwtest
