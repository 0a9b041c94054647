// MFMailComposeViewController(LWMethodSwizzle): while mail links are not
// allowed (LWOpenURLHelper's decision on "mailto"), canSendMail answers NO
// and the composer is not made; a refused composer is reported to the host
// app.

#include <atomic>

#include "dlp/LWOpenURLHelper.h"
#include "dlp/detail/LWReplacementCategory.h"
#include "platform/runtime/LoadCode.h"
#include "platform/uikit/DocumentControllers.h"

namespace {

namespace mail = pf::msg::MFMailComposeViewController;
namespace vc = pf::msg::UIViewController;
namespace helper = lw::msg::LWOpenURLHelper;
using lwdlp::systemOf;

// Read at each call: while it is false, both replacements below go straight to the system's
// methods.
std::atomic<bool> gMailSwizzlingEnabled{false};

// The flag comes first, so the helper is not asked about "mailto" while swizzling is off.
bool mailRefused() {
  return gMailSwizzlingEnabled && !helper::isSchemeAllowed(LWOpenURLHelper::runtimeClass(), "mailto");
}

}  // namespace

PF_LOAD_CODE(MFMailComposeViewControllerLWMethodSwizzle) {
  pf::Class* cls = pf::MailComposeViewController::runtimeClass();
  // canSendMail is a class method, so it goes in the separate last list and its replacement takes
  // a Class as self.
  lwdlp::adoptSwizzlingSupport(cls, gMailSwizzlingEnabled,
                               [] { return std::vector<std::string>{vc::initWithNibName.name()}; },
                               {mail::canSendMail.name()});
  pf::addMethod(cls, lwdlp::replacementOf(mail::canSendMail), [](pf::Class* self, pf::Sel cmd) {
    if (mailRefused()) return false;
    return systemOf(mail::canSendMail, cmd)(self);
  });
  pf::addMethod(cls, lwdlp::replacementOf(vc::initWithNibName),
                [](pf::Object* self, pf::Sel cmd, vc::OptS nib, const pf::Id& bundle) -> pf::Id {
                  // Decided afresh here, since a host app can make a composer without asking
                  // canSendMail, or the decision can change in between.
                  if (mailRefused()) {
                    helper::notifyOpenInOperationFailed(LWOpenURLHelper::runtimeClass());
                    return nullptr;
                  }
                  // self is a bare pointer; pf::retain makes the owning reference that the
                  // system's initializer is given.
                  return systemOf(vc::initWithNibName, cmd)(pf::retain(self), nib, bundle);
                });
}
