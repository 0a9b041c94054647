#pragma once

// What the protocol files share: the full names of their methods for
// log lines, the marker test and the client of a load.

#include <string>

#include "network/protocol/LWHTTPURLProtocol.h"

namespace lwnet {

// "-[Class selector]" or "+[Class selector]" for the receiving class.
std::string methodName(const pf::Object* self, const char* selector);
std::string classMethodName(const pf::Class* cls, const char* selector);

// Whether RESPONSE carries the marker value of SELF's seeded entry.
bool carriesOwnMarker(LWHTTPURLProtocol* self, const pf::Id& response);
// RESPONSE without the marker header (RESPONSE itself when it has none).
pf::Id withoutMarker(const pf::Id& response);
// The system HTTP protocol's canonical form of REQUEST (REQUEST when there
// is no system HTTP protocol).
pf::Id systemCanonicalRequest(const pf::Id& request);

}  // namespace lwnet
