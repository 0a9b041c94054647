/*
 * Checks two small parts of the library: the map that reduces a settings string to its first
 * character and derives a container type from it, and the capability letters the SDK reports.
 * Values are read by direct C++ calls and again through the runtime's message functions, and both
 * routes must agree. Log expectations rest on SystemLogCapture, which sees lines written after it
 * is created, so the place where a capture is made decides what a test counts. The last test looks
 * the capability constants up in the loaded library to make sure they come from there.
 */
#include "engine/bus/LWSDKSettingsMap.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/LWLog.h"
#include "engine/bus/LWSDKCapabilities.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/RootMessages.h"
#include "platform/runtime/Protocol.h"

namespace {

// Must match the logged text letter for letter, since the tests count lines by it; any difference
// makes the count 0 and fails the rows with unknownType set.
constexpr const char* kUnknownTypeLine = "Received continer type";

namespace object = pf::msg::NSObject;
namespace settings = lw::msg::LWSDKSettingsMap;

// One settings string and what the map must make of it. An absent string and an empty one are
// separate inputs, but both end as "X".
struct SettingsCase {
  std::optional<std::string> sent;
  std::string representation;
  char containerType;
  // True when asking for the type must write one error line. "X" gives 'l' without a line, while
  // "z" falls back to 'l' with one.
  bool unknownType;
};

TEST(LWSDKSettingsMap, RepresentationAndContainerType) {
  const SettingsCase cases[] = {
      {std::nullopt, "X", 'l', false},  // no "settings" in the answer
      {"", "X", 'l', false},           {"X", "X", 'l', false},
      {"l", "l", 'l', false},          {"e", "e", 'e', false},
      {"eX", "e", 'e', false},         {"h", "h", 'h', false},
      {"hello", "h", 'h', false},      {"z", "z", 'l', true},
      {"L", "L", 'l', true},           {"\xC3\xA9l", "\xC3\xA9", 'l', true},  // a two-byte character is kept whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent.value_or("(nil)"));
    pf::SystemLogCapture log;
    // The view points into the row's own string, which outlives the call.
    auto map = LWSDKSettingsMap::make(c.sent ? std::optional<std::string_view>(*c.sent) : std::nullopt);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->stringRepresentation(), c.representation);
    EXPECT_EQ(map->secureContainerType(), c.containerType);
    // Has to run before the type is asked for again through the runtime below: each request for an
    // unknown type writes another line, so the count would then be 2.
    EXPECT_EQ(log.count(kUnknownTypeLine), c.unknownType ? 1u : 0u);
    // Through the runtime as well.
    EXPECT_EQ(settings::stringRepresentation(map), c.representation);
    EXPECT_EQ(settings::secureContainerType(map), c.containerType);
  }
}

TEST(LWSDKSettingsMap, UnknownTypeWritesOneErrorLineEachTimeItIsAsked) {
  pf::SystemLogCapture quiet;
  // Made before log exists, so that lines written while the map is built stay out of the exact
  // comparison below.
  auto map = LWSDKSettingsMap::make("q");
  pf::SystemLogCapture log;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(map->secureContainerType(), 'l');
  EXPECT_EQ(log.lines(), std::vector<std::string>(3,
                                                  "[Lanternway:Error] (LWContainerType containerTypeForChar(char)) "
                                                  "Received continer type q. This is unknown! Using default!"));
}

TEST(LWSDKSettingsMap, InitAndDescription) {
  const int saved = LWLog::logLevel();
  {
    // The level change happens before log is created, so the single-line comparison further down
    // cannot pick up a line from it.
    pf::SystemLogCapture quiet;
    LWLog::setLogLevel(LWLogLevelDebug);
  }
  pf::SystemLogCapture log;
  auto map = LWSDKSettingsMap::make("e");
  const std::string description = pf::describe(map.get());
  char address[32];
  // Formats the pointer with %p so that the expected text carries the same address as the
  // description.
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(map.get()));
  EXPECT_EQ(description, std::string("<LWSDKSettingsMap: ") + address + "> 'e'");
  EXPECT_EQ(map->description(), description);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[Lanternway:Debug] (-[LWSDKSettingsMap initWithStringRepresentation:]) "
                                     "Initialized settings map: " +
                                     description});

  // init is the map of an answer without settings.
  log.clear();
  // Goes through alloc and init with no string at all. The log was cleared just before, so the one
  // line counted belongs to this object.
  pf::Id plain = object::init(object::alloc(LWSDKSettingsMap::runtimeClass()));
  EXPECT_EQ(settings::stringRepresentation(plain), LWSDKSettingsDefault);
  EXPECT_EQ(log.count("Initialized settings map: "), 1u);
  {
    pf::SystemLogCapture quiet;
    LWLog::setLogLevel(saved);
  }
}

TEST(LWSDKSettingsMap, EqualityHashAndCopy) {
  pf::SystemLogCapture quiet;
  auto l = LWSDKSettingsMap::make("l");
  // Equality and hash follow the reduced string: "lXe" is cut to "l", so this map equals the one
  // above although the inputs differ.
  auto lMore = LWSDKSettingsMap::make("lXe");
  auto e = LWSDKSettingsMap::make("e");
  auto unset = LWSDKSettingsMap::make();
  auto empty = LWSDKSettingsMap::make("");
  pf::Id other = object::new_(pf::rootClass());

  EXPECT_TRUE(object::isEqual(l, lMore));
  EXPECT_TRUE(object::isEqual(unset, empty));
  EXPECT_TRUE(settings::isEqualToSettings(l, lMore));
  EXPECT_EQ(object::hash(l), object::hash(lMore));
  EXPECT_FALSE(object::isEqual(l, e));
  EXPECT_FALSE(object::isEqual(l, other));
  EXPECT_FALSE(object::isEqual(l, pf::Id()));
  EXPECT_FALSE(l->isEqualToSettings(nullptr));

  // A copy must be the very same object, not just an equal one.
  pf::Id copy = object::copy(e);
  EXPECT_EQ(copy.get(), e.get());
  EXPECT_TRUE(pf::conformsToProtocol(e.get(), pf::lookUpProtocol("NSCopying")));
  EXPECT_EQ(pf::lookUpClass("LWSDKSettingsMap"), LWSDKSettingsMap::runtimeClass());
  EXPECT_STREQ(LWSDKSettingsDefault, "X");
}

TEST(LWSDKCapabilities, BothFeaturesSupported) {
  EXPECT_EQ(LWSDKCapabilities::sdkCapabilities(), "YY");
  EXPECT_EQ(kLWSDKCapabilitySupported, 'Y');
  EXPECT_EQ(kLWSDKCapabilityNotSupported, 'N');
  pf::Class* cls = pf::lookUpClass("LWSDKCapabilities");
  ASSERT_EQ(cls, LWSDKCapabilities::runtimeClass());
  EXPECT_EQ(lw::msg::LWSDKCapabilities::sdkCapabilities(cls), "YY");
  EXPECT_EQ(lw::msg::LWSDKCapabilities::loggingCapabilityStatus(cls), 'Y');
  EXPECT_EQ(lw::msg::LWSDKCapabilities::secureContainerStatus(cls), 'Y');
}

// The constants are data symbols of the library itself, found by name in it
// (the test program may hold a copy of them; the library's own are looked up).
TEST(LWSDKCapabilities, ConstantsAreExportedByTheLibrary) {
  Dl_info library{};
  ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&LWSDKCapabilities::runtimeClass), &library));
  // Everything below searches the file found here, so the test stops if the address belongs to
  // some other module.
  ASSERT_NE(std::string(library.dli_fname).find("liblanternway"), std::string::npos) << library.dli_fname;
  // RTLD_NOLOAD gives a handle just when the library is already loaded and never brings in a
  // second copy. The handle still counts as a reference, which dlclose gives back at the end.
  void* handle = dlopen(library.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_TRUE(handle);
  const std::pair<const char*, char> constants[] = {{"kLWSDKCapabilitySupported", 'Y'},
                                                    {"kLWSDKCapabilityNotSupported", 'N'}};
  for (const auto& [name, value] : constants) {
    SCOPED_TRACE(name);
    const auto* found = static_cast<const char*>(dlsym(handle, name));
    ASSERT_TRUE(found);
    EXPECT_EQ(value, *found);
    Dl_info info{};
    // dlsym on a handle also searches the library's dependencies, so a found symbol could live
    // elsewhere. Comparing file names pins it to this library.
    ASSERT_NE(0, dladdr(found, &info));
    EXPECT_STREQ(library.dli_fname, info.dli_fname);
  }
  EXPECT_EQ('Y', kLWSDKCapabilitySupported);
  EXPECT_EQ('N', kLWSDKCapabilityNotSupported);
  dlclose(handle);
}

}  // namespace
