// A class is checked against the protocols it adopts when it is built.

#include <gtest/gtest.h>

#include "platform/runtime/Runtime.h"

namespace pf {
namespace {

namespace rate {
inline constinit const Message<void(double)> setRate{"setRate:"};
inline constinit const Message<bool()> isReady{"isReady"};
inline constinit const Message<void(float)> setRateAsFloat{"setRate:"};  // the same name, mistyped
}  // namespace rate

Protocol* rateDelegate() {
  // Built once on first use; later calls hand out the same protocol.
  static Protocol* p = ProtocolBuilder("CheckRateDelegate")
                           .method(rate::setRate)         // required
                           .method(rate::isReady, false)  // optional
                           .build();
  return p;
}

// Answers the reason of the failed build, or an empty string when the class was built.
std::string buildError(ClassBuilder& builder) {
  try {
    builder.build();
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), NSInternalInconsistencyException);
    return e.reason();
  }
  return "";
}

TEST(ProtocolCheck, MismatchesAreFoundWhenTheClassIsBuilt) {
  struct Case {
    const char* name;
    std::function<void(ClassBuilder&)> define;
    // A part of the reason is enough, since it is searched for within the whole text.
    const char* error;  // empty: builds
  };
  // The quoted types read as return type, receiver, selector, then arguments: "v@:d" is a void
  // method taking a double, and "v@:f" one taking a float.
  const Case cases[] = {
      {"CheckGood", [](ClassBuilder& b) { b.method(rate::setRate, [](Object*, Sel, double) {}); }, ""},
      {"CheckFloat", [](ClassBuilder& b) { b.method(rate::setRateAsFloat, [](Object*, Sel, float) {}); },
       "class CheckFloat implements -[CheckFloat setRate:] of protocol CheckRateDelegate with the types \"v@:f\" "
       "where the protocol declares \"v@:d\""},
      {"CheckMissing", [](ClassBuilder&) {},
       "class CheckMissing does not implement the required method -[CheckMissing setRate:] of protocol "
       "CheckRateDelegate"},
      {"CheckOptionalMistyped",
       [](ClassBuilder& b) {
         b.method(rate::setRate, [](Object*, Sel, double) {});
         // An optional method may be left out, but once present its types must match: int gives
         // "i@:" where bool gives "B@:".
         b.method(Message<int()>::named("isReady"), [](Object*, Sel) { return 1; });
       },
       "isReady] of protocol CheckRateDelegate with the types \"i@:\" where the protocol declares \"B@:\""},
      {"CheckOptedOut", [](ClassBuilder& b) { b.allowMissingRequiredMethods(); }, ""},
  };
  for (const Case& c : cases) {
    ClassBuilder builder(c.name);
    // The protocol is adopted before any method is defined, which works because the check waits
    // for build().
    builder.protocol(rateDelegate());
    c.define(builder);
    std::string error = buildError(builder);
    if (*c.error == '\0') {
      EXPECT_EQ(error, "") << c.name;
      EXPECT_NE(lookUpClass(c.name), nullptr) << c.name;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
      EXPECT_EQ(lookUpClass(c.name), nullptr) << c.name;  // never registered
    }
  }
}

TEST(ProtocolCheck, InheritedMethodsCountAndForwardersAreExempt) {
  // The base has the method but does not adopt the protocol; the subclass adopts it and defines
  // nothing itself, so only an inherited method can satisfy the check.
  Class* base = ClassBuilder("CheckBase").method(rate::setRate, [](Object*, Sel, double) {}).build();
  ClassBuilder sub("CheckSub", base);
  sub.protocol(rateDelegate());
  EXPECT_EQ(buildError(sub), "");

  // No setRate: is defined here and allowMissingRequiredMethods is not called; descending from the
  // proxy class is what lets this build.
  ClassBuilder proxy("CheckProxy", proxyClass());
  proxy.protocol(rateDelegate());
  EXPECT_EQ(buildError(proxy), "");  // its instances forward what they lack
}

}  // namespace
}  // namespace pf
