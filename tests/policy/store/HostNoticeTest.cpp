// Configurations tell the host app's delegate through a running engine:
// the callbacks it implements on the main queue, the unsupported state for
// those it lacks, the engine's hooks and internal acknowledgements.

#include <gtest/gtest.h>

#include "EngineDoubles.h"
#include "engine/facade/Lanternway.h"
#include "platform/dispatch/Queue.h"
#include "policy/store/LWAppConfigurations.h"
#include "tests/policy/configurations/ConfigurationTestSupport.h"

namespace {

using configtest::with;
namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;

class HostNotice : public ::testing::Test {
 protected:
  HostNotice() : app_(lwtest::engineAppOptions()) {}
  void TearDown() override {
    if (auto facade = Lanternway::shared()) lw::msg::Lanternway::stop(facade);
    pf::drainMainQueue();
  }
  lwtest::RecordingCompanions companions_;
  lwtest::InProcessApp app_;
  std::shared_ptr<lwtest::TestDelegate> delegate_ =
      lwtest::TestDelegate::make(std::shared_ptr<lwtest::Journal>(&companions_.journal(), [](lwtest::Journal*) {}));
};

TEST_F(HostNotice, CallbacksUnsupportedStatesAndInternalAcknowledgements) {
  app_.launch(delegate_);
  wrapperPrivate::initPrivateWithDelegateVersion(Lanternway::runtimeClass(), delegate_, std::nullopt);
  companions_.journal().clear();

  LWAppConfigurations store;
  lw::wire::PBLWClipboardPolicy clipboard;
  clipboard.set_policy_type(lw::wire::PBLWClipboardPolicy::ClipboardBlocked1);
  lw::wire::PBLWPrintPolicy print;
  print.set_policy_type(lw::wire::PBLWPrintPolicy::PrintBlocked);
  lw::wire::PBLWAuthPolicy auth;
  auth.set_policy_type(lw::wire::PBLWAuthPolicy::PolicyType(1));
  lw::wire::PBLWDragAndDropPolicy drag;
  drag.set_policy_type(lw::wire::PBLWDragAndDropPolicy::DragAndDropWrapped);
  for (const PBLWConfiguration& m : {with(clipboard, "c"), with(print, "p"), with(auth, "a"), with(drag, "d")})
    store.importConfiguration(LWAppConfigurationsHelper::createConfigurationFromPB(m),
                              store.getConfigurationOfType(m->type_id()), true);
  // The delegate lacks the print callback: unsupported at once, through the engine.
  auto journal = [&]() -> lwtest::Journal& { return companions_.journal(); };
  EXPECT_GE(journal().indexOf("state:102=0"), 0);
  EXPECT_GE(journal().indexOf("message:The application does not support this configuration."), 0);
  // Drag and drop is acknowledged internally.
  EXPECT_GE(journal().indexOf("state:113=1"), 0);
  EXPECT_GE(journal().indexOf("message:Lanternway will enforce DragAndDropPolicy (113) for com.example.host"), 0);
  // The callbacks wait for the main queue.
  EXPECT_EQ(-1, journal().indexOf("pasteboard:0"));
  pf::drainMainQueue();
  EXPECT_GE(journal().indexOf("pasteboard:0"), 0);
  EXPECT_GE(journal().indexOf("auth:1"), 0);
}

}  // namespace
