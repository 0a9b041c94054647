// Typed messages: sends, registration, lookups and exchanges through one
// declared constant per method.

#include <gtest/gtest.h>

#include "platform/runtime/Runtime.h"

namespace pf {
namespace {

namespace greeter {
inline constinit const Message<std::string(const std::string&)> greet{"greet:"};
inline constinit const Message<std::string(const std::string&)> lwOriginalGreet{"lw_original_greet:"};
inline constinit const ClassMessage<int()> instanceCount{"instanceCount"};
}  // namespace greeter

Class* greeterClass() {
  static Class* cls = ClassBuilder("MessageTestGreeter")
                          .method(greeter::greet, [](Object*, Sel, const std::string& name) { return "hello " + name; })
                          .method(greeter::instanceCount, [](Class*, Sel) { return 3; })
                          .build();
  return cls;
}

TEST(TypedMessage, SendsRegistersAndLooksUp) {
  Id g = msg::NSObject::new_(greeterClass());
  EXPECT_EQ(greeter::greet(g, "ann"), "hello ann");
  EXPECT_EQ(send(g, greeter::greet, "bob"), "hello bob");
  EXPECT_EQ(greeter::instanceCount(greeterClass()), 3);  // a class message goes to the metaclass
  EXPECT_NE(methodFor(greeterClass(), greeter::instanceCount), nullptr);
  EXPECT_EQ(classGetInstanceMethod(greeterClass(), greeter::instanceCount.sel()), nullptr);
  EXPECT_EQ(greeter::greet(nullptr, "x"), "");  // a message to nil answers the zero value
  EXPECT_TRUE(respondsToSelector(g.get(), greeter::greet));
}

TEST(TypedMessage, ByNamePathChecksAtTheSend) {
  Id g = msg::NSObject::new_(greeterClass());
  auto same = Message<std::string(const std::string&)>::named("greet:");
  EXPECT_EQ(same.sel(), greeter::greet.sel());
  EXPECT_EQ(same(g, "cy"), "hello cy");
  auto wrong = Message<int(int)>::named("greet:");
  EXPECT_THROW(wrong(g, 1), Exception);  // the signature differs: found at the send
}

TEST(TypedMessage, ASendReachesAMethodExchangedAfterItsFirstSend) {
  Class* cls = ClassBuilder("MessageTestExchanged")
                   .method(greeter::greet, [](Object*, Sel, const std::string& name) { return "hi " + name; })
                   .build();
  Id g = msg::NSObject::new_(cls);
  auto callSite = [&] { return greeter::greet(g, "al"); };
  EXPECT_EQ(callSite(), "hi al");
  EXPECT_TRUE(addMethod(cls, greeter::lwOriginalGreet, [](Object* self, Sel, const std::string& name) {
    return concat({"<", greeter::lwOriginalGreet(self, name), ">"});
  }));
  EXPECT_TRUE(exchangeMethods(cls, greeter::greet, greeter::lwOriginalGreet));
  EXPECT_EQ(callSite(), "<hi al>");
}

TEST(TypedMessage, PrefixedNamesTheReplacement) {
  auto original = prefixed(greeter::greet, "lw_original_");
  EXPECT_EQ(original.name(), "lw_original_greet:");
  EXPECT_EQ(original.sel(), greeter::lwOriginalGreet.sel());
}

}  // namespace
}  // namespace pf

namespace pf {
namespace {

struct Meter : Object {
  long reading = 7;
};
struct Gauge : Object {
  double level = 0.5;
};
inline constinit const Message<long()> reading{"reading"};

// A send skips the receiver's type check only where the receiver's class
// vouches for its C++ type; elsewhere a receiver of another type raises.
TEST(TypedMessage, ReceiverChecksStayWhereTheClassCannotVouch) {
  Class* meters = ClassBuilder("MessageTestMeter")
                      .native<Meter>()
                      .method(reading, [](Meter* self, Sel) { return self->reading; })
                      .build();
  // A subclass whose instances are another C++ type inherits the method.
  Class* gauges = ClassBuilder("MessageTestGauge", meters).native<Gauge>().build();
  auto meter = makeOf<Meter>(meters);
  auto gauge = makeOf<Gauge>(gauges);
  for (int i = 0; i < 3; ++i) {  // cached after the first send
    EXPECT_EQ(reading(meter), 7);
    try {
      reading(gauge);
      FAIL() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.name(), NSInvalidArgumentException);
      EXPECT_NE(e.reason().find("the receiver is not a C++"), std::string::npos) << e.reason();
    }
  }
  // A run-time subclass of the class keeps its instances' type: trusted.
  Class* deco = allocateDecoratorClass(meters, "MessageTestMeterDecorated");
  registerClassPair(deco);
  objectSetClass(meter.get(), deco);
  EXPECT_EQ(reading(meter), 7);
}

}  // namespace
}  // namespace pf
