/*
 * Registers the SecIdentity runtime class, whose description shows the object's address and its
 * certificate's subject summary, and hands out an identity's certificate and private key through
 * status-returning functions that share the stored objects rather than duplicate them.
 */
#include "platform/security/Identity.h"

#include "platform/foundation/Format.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

Class* SecIdentity::runtimeClass() {
  static Class* cls = ClassBuilder("SecIdentity")
                          .native<SecIdentity>()
                          .method(msg::NSObject::description,
                                  [](SecIdentity* self, Sel) -> std::string {
                                    return format("<SecIdentity %p: %s>", static_cast<const void*>(self),
                                                  SecCertificateCopySubjectSummary(self->certificate()));
                                  })
                          .build();
  return cls;
}

PF_REGISTER_CLASS("SecIdentity", &SecIdentity::runtimeClass);

OSStatus SecIdentityCopyCertificate(const SecIdentityRef& identity, SecCertificateRef* certificate) {
  // Checked before anything is written, so on errSecParam the caller's variable keeps its old
  // value.
  if (!identity || !certificate) return errSecParam;
  *certificate = identity->certificate();
  return errSecSuccess;
}

OSStatus SecIdentityCopyPrivateKey(const SecIdentityRef& identity, SecKeyRef* privateKey) {
  if (!identity || !privateKey) return errSecParam;
  *privateKey = identity->privateKey();
  return errSecSuccess;
}

}  // namespace pf
