#include "base/LWEngineMessages.h"

#include "platform/app/Bundle.h"
#include "platform/runtime/Class.h"

namespace lw {

pf::Id engineInstance() { return msg::Lanternway_impl::sharedInstance(pf::lookUpClass("Lanternway_impl")); }

// The facade answers the same class message as the engine.
pf::Id facadeInstance() { return msg::Lanternway_impl::sharedInstance(pf::lookUpClass("Lanternway")); }

std::string mainBundleIdentifier() {
  auto bundle = pf::Bundle::mainBundle();
  return bundle ? pf::msg::NSBundle::bundleIdentifier(bundle).value_or("") : "";
}

}  // namespace lw
