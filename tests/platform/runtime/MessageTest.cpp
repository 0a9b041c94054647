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
    return "<" + greeter::lwOriginalGreet(self, name) + ">";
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
