// A change of the log level reaches the external HTTP stack's bridge and,
// when it implements lanternway:logLevelChangedTo:, the host app's delegate.

#include "engine/interfaces/LWEngineCompanions.h"
#include "base/LWLogHooks.h"
#include "base/LWEngineMessages.h"
#include "base/LanternwayDelegate.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/RootMessages.h"

namespace {

pf::Id respondingDelegate(const pf::Id& facade) {
  pf::Id delegate = facade ? lw::msg::Lanternway_impl::lanternwayDelegate(facade) : nullptr;
  const pf::Sel sel = lw::msg::LanternwayDelegate::logLevelChanged.sel();
  return delegate && pf::msg::NSObject::respondsToSelector(delegate, sel) ? delegate : nullptr;
}

void levelChanged(int level) {
  LWEngineCompanions::current().networking->setLogLevel(level);
  if (!respondingDelegate(lw::facadeInstance())) return;
  pf::mainQueue()->async([level] {
    pf::Id facade = lw::facadeInstance();
    if (pf::Id delegate = respondingDelegate(facade)) {
      lw::msg::LanternwayDelegate::logLevelChanged(delegate, facade, level);
    }
  });
}

}  // namespace

PF_LOAD_CODE(LanternwayLogLevelObserver) { LWLogHooks::addLevelObserver(levelChanged); }
