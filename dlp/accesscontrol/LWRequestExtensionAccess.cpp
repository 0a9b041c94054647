/*
 * Starts or cancels the picker's access request through a class looked up by name, doing nothing
 * when the class or its instance is missing.
 */
#include "dlp/accesscontrol/LWAccessControlMessages.h"

#include "platform/runtime/Class.h"

namespace lwdlp {

void requestExtensionAccess(bool request) {
  namespace rq = lw::msg::LWRequestAccessDocumentPicker;
  pf::Class* cls = pf::lookUpClass("LWRequestAccessDocumentPicker");
  pf::Id shared = cls ? rq::sharedInstance(cls) : nullptr;
  if (!shared) return;
  if (request) rq::requestAccess(shared);
  else rq::cancelRequest(shared);
}

}  // namespace lwdlp
