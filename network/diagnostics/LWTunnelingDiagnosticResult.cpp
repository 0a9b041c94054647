/*
 * Defines the runtime class of one diagnostic result and the native shortcut for making it. The
 * shortcut sends the class message, which allocates an instance and passes the values to the
 * initializer, so native and message callers end up in the same code. The fields are set there,
 * and the messages offer only getters for them.
 */
#include "network/diagnostics/LWTunnelingDiagnosticResult.h"

#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace {
namespace diagnostic = lw::msg::LWTunnelingDiagnosticResult;
using R = LWTunnelingDiagnosticResult;
}  // namespace

pf::Id LWTunnelingDiagnosticResult::make(std::uint64_t code, bool successful, double timestamp,
                                         const std::string& text) {
  return diagnostic::resultWithCode(runtimeClass(), code, successful, timestamp, text);
}

pf::Class* LWTunnelingDiagnosticResult::runtimeClass() {
  // The class is built at the first call and the same pointer is returned from then on.
  static pf::Class* cls =
      pf::ClassBuilder("LWTunnelingDiagnosticResult")
          .native<R>()
          .method(pf::msg::NSObject::init, [](R*, pf::Sel) -> pf::Id { return nullptr; })
          .method(diagnostic::resultWithCode,
                  [](pf::Class* c, pf::Sel, std::uint64_t code, bool ok, double at, const std::string& text) {
                    // Allocation goes to the class that received the message, so a subclass would
                    // get an instance of its own kind.
                    return diagnostic::initWithCode(pf::msg::NSObject::alloc(c), code, ok, at, text);
                  })
          .method(diagnostic::initWithCode,
                  [](R* self, pf::Sel, std::uint64_t code, bool ok, double at, const std::string& text) {
                    // The values are stored as given, with no check of the code or the time.
                    self->resultCode = code;
                    self->successful = ok;
                    self->timestamp = at;
                    self->resultDescription = text;
                    // The initializer answers an owning reference, which the raw self pointer is
                    // not.
                    return pf::retain(self);
                  })
          .method(diagnostic::resultCode, [](R* self, pf::Sel) { return self->resultCode; })
          .method(diagnostic::isSuccessful, [](R* self, pf::Sel) { return self->successful; })
          .method(diagnostic::timestamp, [](R* self, pf::Sel) { return self->timestamp; })
          .method(diagnostic::resultDescription, [](R* self, pf::Sel) { return self->resultDescription; })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWTunnelingDiagnosticResult", &LWTunnelingDiagnosticResult::runtimeClass);
