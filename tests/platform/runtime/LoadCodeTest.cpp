// Load code in this test program: it ran before main, after the program's
// class announcements (even the one further down this file), in file order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/LoadCode.h"
#include "platform/runtime/Runtime.h"

namespace pf {
namespace {

namespace data {
inline constinit const Message<std::size_t()> length{"length"};
}

// Function-local, so ready whenever the first load code runs.
std::vector<std::string>& loadOrder() {
  static std::vector<std::string> order;
  return order;
}
int gReplacedLengthCalls = 0;  // constant-initialised
Class* gAnnouncedAtLoad = nullptr;

const Replacement<std::size_t()>& lengthReplacement() {
  static const Replacement<std::size_t()> replacement(data::length, "lw_load_");
  return replacement;
}

PF_LOAD_CODE(exchangePlatformDataLength) {
  loadOrder().push_back("exchange");
  Class* nsData = lookUpClass("NSData");  // announced by the platform library, loaded first
  lengthReplacement().addTo(nsData, [](Object* self, Sel) {
    ++gReplacedLengthCalls;
    return lengthReplacement().original()(self);
  });
  exchangeMethods(nsData, data::length, lengthReplacement().original());
}

PF_LOAD_CODE(findClassAnnouncedBelow) {
  loadOrder().push_back("lookup");
  gAnnouncedAtLoad = lookUpClass("LoadCodeAnnouncedBelow");
}

Class* announcedBelow() {
  static Class* cls = ClassBuilder("LoadCodeAnnouncedBelow").build();
  return cls;
}
PF_REGISTER_CLASS("LoadCodeAnnouncedBelow", &announcedBelow);

TEST(LoadCode, RanAtLoadAfterTheAnnouncementsInFileOrder) {
  EXPECT_EQ(loadOrder(), (std::vector<std::string>{"exchange", "lookup"}));
  EXPECT_NE(gAnnouncedAtLoad, nullptr);
  EXPECT_EQ(gAnnouncedAtLoad, announcedBelow());

  // The platform class's method was exchanged at load: its replacement runs
  // and calls through to the original.
  const int before = gReplacedLengthCalls;
  Id empty = msg::NSObject::new_(lookUpClass("NSData"));
  EXPECT_EQ(data::length(empty), 0u);
  EXPECT_EQ(gReplacedLengthCalls, before + 1);
}

}  // namespace
}  // namespace pf
