/*
 * Builds trust policy objects and gives them a runtime class whose description shows their kind
 * and host name. A policy is plain data set once at creation: the two factory functions choose the
 * kind and host, and nothing here evaluates a certificate.
 */
#include "platform/security/Policy.h"

#include "platform/foundation/Format.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

Class* SecPolicy::runtimeClass() {
  static Class* cls = ClassBuilder("SecPolicy")
                          .native<SecPolicy>()
                          .method(msg::NSObject::description,
                                  [](SecPolicy* self, Sel) -> std::string {
                                    const char* kind = self->kind() == Kind::BasicX509   ? "basicX509"
                                                       : self->kind() == Kind::SSLServer ? "sslServer"
                                                                                         : "sslClient";
                                    // The space is emitted only together with a host name, so a
                                    // server policy for api.example.com prints "<SecPolicy
                                    // sslServer api.example.com>" and a basic one "<SecPolicy
                                    // basicX509>".
                                    return format("<SecPolicy %s%s%s>", kind, self->hostname() ? " " : "",
                                                  self->hostname().value_or(""));
                                  })
                          .build();
  return cls;
}

PF_REGISTER_CLASS("SecPolicy", &SecPolicy::runtimeClass);

SecPolicyRef SecPolicyCreateBasicX509() { return make<SecPolicy>(SecPolicy::Kind::BasicX509, std::nullopt); }

SecPolicyRef SecPolicyCreateSSL(bool server, std::optional<std::string> hostname) {
  if (hostname && hostname->empty()) hostname.reset();
  return make<SecPolicy>(server ? SecPolicy::Kind::SSLServer : SecPolicy::Kind::SSLClient, std::move(hostname));
}

}  // namespace pf
