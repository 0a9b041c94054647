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

// Records that all hold one note: the binary writer stores the note once,
// so the file stays small while the records, expanded, hold 70 MB of text
// or data. What synchronize accepted reads back at the next launch, and an
// unrelated key (the first-launch mark an SDK keeps) is still there.
pf::Plist recordsSharingANote(const std::string& kind) {
  const pf::Plist note = kind == "text" ? pf::Plist(std::string(1024, 'n')) : pf::Plist(pf::Bytes(1024, 0x6E));
  pf::Plist::Array records;
  records.reserve(70000);
  for (int i = 0; i < 70000; ++i) records.emplace_back(pf::PlistDictionary{{"id", i}, {"note", note}});
  return pf::Plist(std::move(records));
}

LW_APP_MAIN(StoresRecordsSharingANote) {
  auto defaults = pf::UserDefaults::standard();
  defaults->setObject(pf::Plist(pf::Date::fromTimeIntervalSinceReferenceDate(8e8)), "firstLaunch");
  defaults->setObject(recordsSharingANote(lwtest::currentLaunch().environment.at("kind")), "records");
  EXPECT_TRUE(defaults->synchronize());
  return 0;
}

LW_APP_MAIN(ReadsRecordsSharingANote) {
  auto defaults = pf::UserDefaults::standard();
  EXPECT_EQ(pf::Plist(pf::Date::fromTimeIntervalSinceReferenceDate(8e8)), defaults->objectForKey("firstLaunch"));
  EXPECT_TRUE(defaults->objectForKey("records") == recordsSharingANote(lwtest::currentLaunch().environment.at("kind")));
  defaults->setInteger(2, "later");
  EXPECT_TRUE(defaults->synchronize());
  return 0;
}

TEST(UserDefaultsShapes, RecordsSharingOneNoteReadBackAtTheNextLaunch) {
  for (const char* kind : {"text", "data"}) {
    SCOPED_TRACE(kind);
    lwtest::TempDevice device;
    ASSERT_TRUE(device->installApp({kShapesHost, {}, {}}));
    EXPECT_EQ(0, lwtest::runApp({device.root(), kShapesHost, "StoresRecordsSharingANote", {{"kind", kind}}}));
    EXPECT_EQ(0, lwtest::runApp({device.root(), kShapesHost, "ReadsRecordsSharingANote", {{"kind", kind}}}));
  }
}

}  // namespace
