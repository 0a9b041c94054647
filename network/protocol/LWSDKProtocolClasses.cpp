/*
 * Looks the classes up by name at each call, so one registered later appears in a later result.
 */
#include "network/protocol/LWSDKProtocolClasses.h"

#include "network/protocol/LWHTTPURLProtocol.h"
#include "platform/network/URLProtocol.h"
#include "platform/runtime/Runtime.h"

std::vector<pf::Class*> lwSDKProtocolClasses() {
  std::vector<pf::Class*> classes;
  for (const char* name : kLWSDKProtocolClassNames)
    if (pf::Class* cls = pf::lookUpClass(name)) classes.push_back(cls);
  return classes;
}
