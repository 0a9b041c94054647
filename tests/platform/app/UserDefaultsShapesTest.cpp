// Whatever an app stores in its user defaults reads back equal at its next
// launch, however the binary writer shared the equal values it holds.
#include <gtest/gtest.h>

#include <string>

#include "platform/app/UserDefaults.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/PlistShapes.h"

namespace {

constexpr const char* kShapesHost = "com.example.host";
constexpr int kLevels = 100;

// The whole domain in one change (each change writes the domain file).
LW_APP_MAIN(StoresEveryShape) {
  auto defaults = pf::UserDefaults::standard();
  pf::PlistDictionary domain{{"unrelated", 1}};
  for (const lwtest::PlistShape& shape : lwtest::writerShapes(kLevels)) domain.set(shape.name, shape.value);
  pf::msg::NSUserDefaults::setPersistentDomain(defaults, domain, kShapesHost);
  EXPECT_TRUE(defaults->synchronize());
  return 0;
}

LW_APP_MAIN(ReadsEveryShape) {
  auto defaults = pf::UserDefaults::standard();
  EXPECT_EQ(1, defaults->integerForKey("unrelated"));
  for (const lwtest::PlistShape& shape : lwtest::writerShapes(kLevels)) {
    EXPECT_TRUE(defaults->objectForKey(shape.name) == shape.value) << shape.name;
  }
  // The domain still takes changes.
  defaults->setInteger(2, "unrelated");
  EXPECT_TRUE(defaults->synchronize());
  return 0;
}

TEST(UserDefaultsShapes, EveryShapeStoredReadsBackAtTheNextLaunch) {
  lwtest::TempDevice device;
  ASSERT_TRUE(device->installApp({kShapesHost, {}, {}}));
  EXPECT_EQ(0, lwtest::runApp({device.root(), kShapesHost, "StoresEveryShape"}));
  EXPECT_EQ(0, lwtest::runApp({device.root(), kShapesHost, "ReadsEveryShape"}));
}

}  // namespace
