/*
 * Ties a dummy URL and the document it replaces to a controller as associated objects, so the pair
 * lives as long as the controller or until a newer pair replaces it.
 */
#include "dlp/openin/detail/LWRememberedDocument.h"

#include "platform/objects/URLObject.h"
#include "platform/runtime/Associated.h"

namespace {
// Only the addresses of these two serve as keys, so they must stay separate variables.
char kDummyKey;
char kOriginalKey;
}  // namespace

void LWRememberDocument(const pf::Id& controller, const pf::URL& dummy, const pf::URL& original) {
  pf::setAssociatedObject(controller.get(), &kDummyKey, pf::makeURL(dummy), pf::AssociationPolicy::RetainNonatomic);
  pf::setAssociatedObject(controller.get(), &kOriginalKey, pf::makeURL(original),
                          pf::AssociationPolicy::RetainNonatomic);
}

std::optional<pf::URL> LWDocumentBehind(const pf::Id& controller, const std::optional<pf::URL>& current) {
  const pf::URL* dummy = pf::urlOf(pf::getAssociatedObject(controller.get(), &kDummyKey));
  const pf::URL* original = pf::urlOf(pf::getAssociatedObject(controller.get(), &kOriginalKey));
  if (current && dummy && original && *current == *dummy) return *original;
  return current;
}
