#include "engine/LWSDKSettingsMap.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/LWLog.h"
#include "engine/LWSDKCapabilities.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/MessageSend.h"
#include "platform/runtime/Protocol.h"

namespace {

constexpr const char* kUnknownTypeLine = "Received continer type";

struct SettingsCase {
  std::optional<std::string> sent;
  std::string representation;
  char containerType;
  bool unknownType;
};

TEST(LWSDKSettingsMap, RepresentationAndContainerType) {
  const SettingsCase cases[] = {
      {std::nullopt, "X", 'l', false},  // no "settings" in the answer
      {"", "X", 'l', false},
      {"X", "X", 'l', false},
      {"l", "l", 'l', false},
      {"e", "e", 'e', false},
      {"eX", "e", 'e', false},
      {"h", "h", 'h', false},
      {"hello", "h", 'h', false},
      {"z", "z", 'l', true},
      {"L", "L", 'l', true},
      {"\xC3\xA9l", "\xC3\xA9", 'l', true},  // a two-byte character is kept whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent.value_or("(nil)"));
    pf::SystemLogCapture log;
    auto map = LWSDKSettingsMap::make(c.sent ? std::optional<std::string_view>(*c.sent) : std::nullopt);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->stringRepresentation(), c.representation);
    EXPECT_EQ(map->secureContainerType(), c.containerType);
    EXPECT_EQ(log.count(kUnknownTypeLine), c.unknownType ? 1u : 0u);
    // Through the runtime as well.
    EXPECT_EQ(pf::send<std::string()>(map, "stringRepresentation"), c.representation);
    EXPECT_EQ(pf::send<char()>(map, "secureContainerType"), c.containerType);
  }
}

TEST(LWSDKSettingsMap, UnknownTypeWritesOneErrorLineEachTimeItIsAsked) {
  pf::SystemLogCapture quiet;
  auto map = LWSDKSettingsMap::make("q");
  pf::SystemLogCapture log;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(map->secureContainerType(), 'l');
  EXPECT_EQ(log.lines(), std::vector<std::string>(3, "[Lanternway:Error] (LWContainerType containerTypeForChar(char)) "
                                                     "Received continer type q. This is unknown! Using default!"));
}

TEST(LWSDKSettingsMap, InitAndDescription) {
  const int saved = LWLog::logLevel();
  {
    pf::SystemLogCapture quiet;
    LWLog::setLogLevel(LWLogLevelDebug);
  }
  pf::SystemLogCapture log;
  auto map = LWSDKSettingsMap::make("e");
  const std::string description = pf::describe(map.get());
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(map.get()));
  EXPECT_EQ(description, std::string("<LWSDKSettingsMap: ") + address + "> 'e'");
  EXPECT_EQ(map->description(), description);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[Lanternway:Debug] (-[LWSDKSettingsMap initWithStringRepresentation:]) "
                                                  "Initialized settings map: " + description});

  // init is the map of an answer without settings.
  log.clear();
  pf::Id plain = pf::send<pf::Id()>(pf::send<pf::Id()>(LWSDKSettingsMap::runtimeClass(), "alloc"), "init");
  EXPECT_EQ(pf::send<std::string()>(plain, "stringRepresentation"), LWSDKSettingsDefault);
  EXPECT_EQ(log.count("Initialized settings map: "), 1u);
  {
    pf::SystemLogCapture quiet;
    LWLog::setLogLevel(saved);
  }
}

TEST(LWSDKSettingsMap, EqualityHashAndCopy) {
  pf::SystemLogCapture quiet;
  auto l = LWSDKSettingsMap::make("l");
  auto lMore = LWSDKSettingsMap::make("lXe");
  auto e = LWSDKSettingsMap::make("e");
  auto unset = LWSDKSettingsMap::make();
  auto empty = LWSDKSettingsMap::make("");
  pf::Id other = pf::send<pf::Id()>(pf::rootClass(), "new");

  EXPECT_TRUE(pf::send<bool(pf::Id)>(l, "isEqual:", lMore));
  EXPECT_TRUE(pf::send<bool(pf::Id)>(unset, "isEqual:", empty));
  EXPECT_TRUE(pf::send<bool(pf::Id)>(l, "isEqualToSettings:", lMore));
  EXPECT_EQ(pf::send<pf::UInteger()>(l, "hash"), pf::send<pf::UInteger()>(lMore, "hash"));
  EXPECT_FALSE(pf::send<bool(pf::Id)>(l, "isEqual:", e));
  EXPECT_FALSE(pf::send<bool(pf::Id)>(l, "isEqual:", other));
  EXPECT_FALSE(pf::send<bool(pf::Id)>(l, "isEqual:", pf::Id()));
  EXPECT_FALSE(l->isEqualToSettings(nullptr));

  pf::Id copy = pf::send<pf::Id()>(e, "copy");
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
  EXPECT_EQ(pf::send<std::string()>(cls, "sdkCapabilities"), "YY");
  EXPECT_EQ(pf::send<char()>(cls, "loggingCapabilityStatus"), 'Y');
  EXPECT_EQ(pf::send<char()>(cls, "secureContainerStatus"), 'Y');
}

// The constants are data symbols of the library itself, found by name in it
// (the test program may hold a copy of them; the library's own are looked up).
TEST(LWSDKCapabilities, ConstantsAreExportedByTheLibrary) {
  Dl_info library{};
  ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&LWSDKCapabilities::runtimeClass), &library));
  ASSERT_NE(std::string(library.dli_fname).find("liblanternway"), std::string::npos) << library.dli_fname;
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
    ASSERT_NE(0, dladdr(found, &info));
    EXPECT_STREQ(library.dli_fname, info.dli_fname);
  }
  EXPECT_EQ('Y', kLWSDKCapabilitySupported);
  EXPECT_EQ('N', kLWSDKCapabilityNotSupported);
  dlclose(handle);
}

}  // namespace
