// The C++ shortcuts to an app's shared OS objects send their class message,
// so a hook exchanged into the class method answers C++ callers too. Each
// run exchanges methods, so it runs as a child app process.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/FileManager.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/ProcessInfo.h"
#include "platform/app/UserDefaults.h"
#include "platform/runtime/Class.h"
#include "tests/support/AppProcessRunner.h"

namespace {

struct SharedInstance {
  const char* name;
  pf::Class* cls;
  const pf::ClassMessage<pf::Id()>& message;
  std::function<pf::Id()> shortcut;
};

LW_APP_MAIN(ShortcutsReachExchangedClassMethods) {
  pf::Application::main();
  const SharedInstance cases[] = {
      {"defaultManager", pf::FileManager::runtimeClass(), pf::msg::NSFileManager::defaultManager,
       [] { return pf::FileManager::defaultManager(); }},
      {"standardUserDefaults", pf::UserDefaults::runtimeClass(), pf::msg::NSUserDefaults::standardUserDefaults,
       [] { return pf::UserDefaults::standard(); }},
      {"defaultCenter", pf::NotificationCenter::runtimeClass(), pf::msg::NSNotificationCenter::defaultCenter,
       [] { return pf::NotificationCenter::defaultCenter(); }},
      {"mainBundle", pf::Bundle::runtimeClass(), pf::msg::NSBundle::mainBundle,
       [] { return pf::Bundle::mainBundle(); }},
      {"processInfo", pf::ProcessInfo::runtimeClass(), pf::msg::NSProcessInfo::processInfo,
       [] { return pf::ProcessInfo::processInfo(); }},
      {"sharedApplication", pf::Application::runtimeClass(), pf::msg::UIApplication::sharedApplication,
       [] { return pf::Application::shared(); }},
  };
  for (const SharedInstance& c : cases) {
    const pf::Id genuine = c.shortcut();
    EXPECT_TRUE(genuine) << c.name;
    EXPECT_EQ(genuine, c.message(c.cls)) << c.name;

    // The hook answers its own object and reaches the original under its name.
    const pf::Id standIn = pf::classCreateInstance(c.cls);
    const auto original = pf::prefixed(c.message, "test_original_");
    auto reachedOriginal = std::make_shared<pf::Id>();
    const bool added = pf::addMethod(c.cls, original, [=](pf::Class* cls, pf::Sel) -> pf::Id {
      *reachedOriginal = original(cls);
      return standIn;
    });
    if (!added || !pf::exchangeMethods(c.cls, c.message, original)) return 1;

    EXPECT_EQ(standIn, c.shortcut()) << c.name;
    EXPECT_EQ(genuine, *reachedOriginal) << c.name;
  }
  return 0;
}

TEST(SharedInstanceHook, EveryShortcutSendsItsClassMessage) {
  lwtest::TempDevice device;
  EXPECT_TRUE((device->installApp({"com.example.host", {"hostapp"}, {}})).ok());
  EXPECT_EQ(0, lwtest::runApp({device.root(), "com.example.host", "ShortcutsReachExchangedClassMethods"}));
}

}  // namespace
