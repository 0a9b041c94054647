/*
 * Checks the replacement of a dictionary's keyed-subscript setter, which turns storing nil into
 * removing the key on old system versions. Small dictionary classes built at run time stand for
 * the system's, with a setter that raises on nil. Installing takes the class, a major version and
 * the two messages involved; the tests then watch the entry count, the exceptions and the log.
 * Exchanges stay with a class, so every test builds classes under names of its own.
 */
#include "engine/hooks/LWKeyedSubscript.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/foundation/Exception.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/Runtime.h"

namespace {

// A dictionary as on old systems: a nil object through the subscript raises.
namespace OldDictionary {
inline constinit const LWKeyedSubscriptSetter setObjectForKeyedSubscript{"setObject:forKeyedSubscript:"};
inline constinit const LWKeyRemover removeObjectForKey{"removeObjectForKey:"};
inline constinit const pf::Message<std::size_t()> count{"count"};
}  // namespace OldDictionary

// Entries are found by the address of the key object, not by its content, so a test has to pass
// the same key object to store and to remove.
struct Dictionary : pf::Object {
  std::map<const pf::Object*, pf::Id> entries;
};

// Without the setter the class has nothing to exchange, which is how the failure test provokes its
// error.
pf::Class* oldDictionaryClass(const std::string& name, bool withSetter = true) {
  pf::ClassBuilder builder(name);
  builder.native<Dictionary>()
      .method(OldDictionary::removeObjectForKey,
              [](Dictionary* self, pf::Sel, const pf::Id& key) { self->entries.erase(key.get()); })
      .method(OldDictionary::count, [](Dictionary* self, pf::Sel) { return self->entries.size(); });
  if (withSetter)
    builder.method(OldDictionary::setObjectForKeyedSubscript,
                   [](Dictionary* self, pf::Sel, const pf::Id& object, const pf::Id& key) {
                     // This is the behaviour the replacement has to prevent: reaching this line
                     // with nil means that the call was not intercepted.
                     if (!object) throw pf::Exception(pf::NSInvalidArgumentException, "object cannot be nil");
                     self->entries[key.get()] = object;
                   });
  return builder.build();
}

void install(pf::Class* cls, int majorVersion) {
  lwInstallKeyedSubscriptReplacement(cls, majorVersion, OldDictionary::setObjectForKeyedSubscript,
                                     OldDictionary::removeObjectForKey);
}

TEST(LWKeyedSubscript, NilRemovesTheKeyOnOldSystemsOnly) {
  pf::Class* modern = oldDictionaryClass("KSDictionaryModern");
  // Version 9 counts as modern, so the class keeps its setter and nil still raises below.
  install(modern, 9);
  pf::Id key = pf::make<pf::Object>();
  pf::Id value = pf::make<pf::Object>();
  pf::Id d = pf::classCreateInstance(modern);
  EXPECT_THROW(OldDictionary::setObjectForKeyedSubscript(d, nullptr, key), pf::Exception);

  pf::Class* old = oldDictionaryClass("KSDictionaryOld");
  pf::SystemLogCapture log;
  // Version 8 is old enough for the exchange. The repeated install must do nothing, because
  // exchanging the same pair twice would put the raising setter back.
  install(old, 8);
  install(old, 8);  // once per class
  EXPECT_EQ(log.count("Swizzling methods of KSDictionaryOld"), 1u);
  d = pf::classCreateInstance(old);
  OldDictionary::setObjectForKeyedSubscript(d, value, key);
  EXPECT_EQ(OldDictionary::count(d), 1u);
  // The replacement sends removeObjectForKey: for nil instead of calling the original setter, so
  // the count drops from 1 to 0 and nothing is thrown.
  OldDictionary::setObjectForKeyedSubscript(d, nullptr, key);
  EXPECT_EQ(OldDictionary::count(d), 0u);
  EXPECT_TRUE(
      log.contains("[Lanternway:Debug] Called swizzled setObject:forKeyedSubscript: implementation with nil obj."));
}

TEST(LWKeyedSubscript, AFailedExchangeIsLogged) {
  pf::Class* broken = oldDictionaryClass("KSDictionaryWithoutSetter", false);
  pf::SystemLogCapture log;
  // The install call itself does not throw; the exception from the exchange is caught inside and
  // shows up as an error line in the log.
  install(broken, 7);
  EXPECT_TRUE(
      log.contains("[Lanternway:Error] +[NSMutableDictionary(LWKeyedSubscript) load]: Caught HookException: "
                   "+[NSObject(QVLWSwapkit) qvlwsk_privateSwizzleMethod:withMethod:error:]: original method "
                   "setObject:forKeyedSubscript: not found for class KSDictionaryWithoutSetter"));
}

}  // namespace
