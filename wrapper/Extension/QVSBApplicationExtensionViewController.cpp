/*
 * Shows an app extension inside the app and reports its outcome through one handler. The
 * initializer stores the identifier, the input items and the handler; the first appearance looks
 * the extension up, registers the request callbacks and only then asks for the view controller to
 * present. Outcomes of the extension's request go through answer to the main queue, while a failed
 * lookup or a missing view controller calls the handler in place. The callbacks hold the
 * controller weakly, so once it is gone no outcome is reported.
 */
#include "wrapper/Extension/QVSBApplicationExtensionViewController.h"

#include <mutex>

#include "platform/dispatch/Queue.h"
#include "platform/extensions/Extension.h"
#include "platform/foundation/Exception.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "wrapper/SBLog.h"

namespace {

namespace host = cloistra::msg::QVSBApplicationExtensionViewController;
namespace ext = pf::msg::NSExtension;
namespace vc = pf::msg::UIViewController;
using ExtensionController = QVSBApplicationExtensionViewController;

pf::Mutex& standInMutex() {
  static auto* mutex = new pf::Mutex;
  return *mutex;
}
ExtensionController::StandIn& standInSlot() PF_REQUIRES(standInMutex()) {
  static auto* slot = new ExtensionController::StandIn;
  return *slot;
}

// Turns a broken precondition into an NSInternalInconsistencyException whose text is the condition
// that failed.
void require(bool condition, const char* text) {
  if (!condition) throw pf::Exception(pf::NSInternalInconsistencyException, text);
}

}  // namespace

struct ExtensionHostAccess {
  // The three arguments are checked before the superclass initializer runs and before a field is
  // written, so a refused call leaves the object untouched. Only an absent identifier is refused;
  // an empty string passes.
  static pf::Id init(ExtensionController* self, const std::optional<std::string>& identifier,
                     const std::vector<pf::Id>& items, ExtensionController::Handler handler) {
    require(identifier.has_value(), "identifier != nil");
    require(!items.empty(), "inputItems.count > 0");
    require(static_cast<bool>(handler), "completionHandler != NULL");
    pf::Id initialized = pf::msg::NSObject::init.sendSuper(ExtensionController::runtimeClass()->superclass(), self);
    self->identifier_ = *identifier;
    self->inputItems_ = items;
    self->handler_ = std::move(handler);
    return initialized;
  }

  // The handler on the main queue, while the controller lives.
  static void answer(const std::weak_ptr<ExtensionController>& weak, bool completed, std::vector<pf::Id> items,
                     std::optional<pf::Error> error) {
    // The weak pointer is locked when the block runs, not when it is queued, so a controller
    // released in between gets no call. The lock also keeps the controller alive until the handler
    // returns, even if the handler takes the overlay down.
    pf::mainQueue()->async([weak, completed, items = std::move(items), error = std::move(error)] {
      auto self = weak.lock();
      if (self && self->handler_) self->handler_(completed, items, error);
    });
  }

  static constexpr const char* kName = "-[QVSBApplicationExtensionViewController presentExtension]";

  static void presentExtension(ExtensionController* self) {
    std::optional<pf::Error> error;
    pf::Id extension = ext::extensionWithIdentifier(pf::Extension::runtimeClass(), self->identifier_, &error);
    if (!extension) {
      sbLog(SBLogError, "%s Failed to instantiate extension: %@", kName, sbErrorArg(error));
      // Calls the handler at once, within the viewWillAppear that led here, so the overlay can be
      // stopped while it is still being shown. extension_ stays null, which lets a later
      // appearance try again.
      self->handler_(false, {}, error);
      return;
    }
    self->extension_ = extension;
    // The controller keeps the extension in extension_, so a strong capture in the extension's
    // blocks would let the two keep each other alive.
    std::weak_ptr<ExtensionController> weak = pf::retainAs(self);
    ext::setRequestInterruptionBlock(extension, [weak](const pf::Id&) {
      if (weak.expired()) return;
      sbLog(SBLogError, "%s Interrupted", kName);
      // An interruption brings no error with it, so one is made here; a cancellation passes on the
      // error it was given.
      answer(weak, false, {}, pf::Error(pf::NSCocoaErrorDomain, 4097));
    });
    ext::setRequestCancellationBlock(extension, [weak](const pf::Id&, const std::optional<pf::Error>& cancelled) {
      if (weak.expired()) return;
      sbLog(SBLogError, "%s Cancelled", kName);
      answer(weak, false, {}, cancelled);
    });
    ext::setRequestCompletionBlock(extension, [weak](const pf::Id&, const std::vector<pf::Id>& returned) {
      if (weak.expired()) return;
      sbLog(SBLogDebug, "%s Completed", kName);
      answer(weak, true, returned, std::nullopt);
    });
    // The connection answers once this controller's own appearance has
    // ended (as the OS's connection does), so it can present.
    ext::instantiateViewController(
        extension, self->inputItems_,
        [weak](const pf::Id& controller, const pf::Id&, const std::optional<pf::Error>& failure) {
          // Presenting is UIKit work and belongs on the main queue, so the reply is moved there
          // whichever thread brought it.
          pf::mainQueue()->async([weak, controller, failure] {
            auto self = weak.lock();
            if (!self) return;
            if (controller) {
              sbLog(SBLogDebug, "%s Presenting view controller", kName);
              vc::presentViewController(self, controller, true, nullptr);
            } else {
              sbLog(SBLogError, "%s Failed to instantiate view controller: %@", kName, sbErrorArg(failure));
              // This block already runs on the main queue, so the handler needs no further hop.
              self->handler_(false, {}, failure);
            }
          });
        });
  }
};

void QVSBApplicationExtensionViewController::setStandIn(StandIn standIn) {
  pf::MutexLock lock(standInMutex());
  standInSlot() = std::move(standIn);
}

QVSBApplicationExtensionViewController::StandIn QVSBApplicationExtensionViewController::standIn() {
  pf::MutexLock lock(standInMutex());
  return standInSlot();
}

pf::Class* QVSBApplicationExtensionViewController::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("QVSBApplicationExtensionViewController", pf::ViewController::runtimeClass())
          .native<ExtensionController>()
          .method(host::initWithExtensionIdentifier,
                  [](ExtensionController* self, pf::Sel, const std::optional<std::string>& identifier,
                     const std::vector<pf::Id>& items, ExtensionController::Handler handler) {
                    return ExtensionHostAccess::init(self, identifier, items, std::move(handler));
                  })
          .method(vc::viewWillAppear,
                  [](ExtensionController* self, pf::Sel, bool animated) {
                    vc::viewWillAppear.sendSuper(runtimeClass()->superclass(), self, animated);
                    // An appearance can come more than once, for example after the presented
                    // controller goes; a set extension_ keeps it from starting a second request.
                    if (!self->extension_) host::presentExtension(self);
                  })
          .method(host::presentExtension,
                  [](ExtensionController* self, pf::Sel) { ExtensionHostAccess::presentExtension(self); })
          .method(host::extension, [](ExtensionController* self, pf::Sel) { return self->extension_; })
          .build();
  return cls;
}

PF_REGISTER_CLASS("QVSBApplicationExtensionViewController", &QVSBApplicationExtensionViewController::runtimeClass);
