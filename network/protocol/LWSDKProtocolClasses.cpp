#include "network/protocol/LWSDKProtocolClasses.h"

#include "network/protocol/LWHTTPURLProtocol.h"
#include "network/tunnel/LWTunnelingURLProtocol.h"
#include "platform/network/URLProtocol.h"
#include "platform/runtime/Runtime.h"

std::vector<pf::Class*> lwSDKProtocolClasses() {
  std::vector<pf::Class*> classes;
  for (const char* name : kLWSDKProtocolClassNames)
    if (pf::Class* cls = pf::lookUpClass(name)) classes.push_back(cls);
  return classes;
}

namespace {

// The certificate and Client TLS protocols stand in the chain on the
// base protocol; until their own conditions are built they take nothing.
pf::Class* notYetAccepting(const char* name, pf::Class* superclass) {
  return pf::ClassBuilder(name, superclass)
      .method(pf::msg::NSURLProtocol::canInitWithRequest, [](pf::Class*, pf::Sel, const pf::Id&) { return false; })
      .build();
}

pf::Class* clientTLSProtocol() {
  static pf::Class* cls = notYetAccepting("LWClientTLSProtocol", LWHTTPURLProtocol::runtimeClass());
  return cls;
}
pf::Class* certProtocol() {
  static pf::Class* cls = notYetAccepting("LWCertURLProtocol", clientTLSProtocol());
  return cls;
}

}  // namespace

PF_REGISTER_CLASS("LWClientTLSProtocol", &clientTLSProtocol);
PF_REGISTER_CLASS("LWCertURLProtocol", &certProtocol);
PF_REGISTER_CLASS("LWTunnelingURLProtocol", &LWTunnelingURLProtocol::runtimeClass);
