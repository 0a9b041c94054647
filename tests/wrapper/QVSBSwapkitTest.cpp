// The wrapper's exchange routine: its three refusals (with their texts),
// inherited methods made the class's own, the class-method variant, and a
// missing class.

#include <gtest/gtest.h>

#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "wrapper/QVSBSwapkit.h"

namespace {

namespace swap = cloistra::msg::NSObject_QVSBSwapkit;

// Each message pairs a selector with a C++ signature. kName and kOther share one, so they can be
// exchanged, while kNumber returns int and so serves as the method whose type encoding does not
// match.
inline constinit const pf::Message<std::string()> kName{"swapkitName"};
inline constinit const pf::Message<std::string()> kOther{"swapkitOther"};
inline constinit const pf::Message<int()> kNumber{"swapkitNumber"};
inline constinit const pf::ClassMessage<std::string()> kClassName{"swapkitClassName"};
inline constinit const pf::ClassMessage<std::string()> kClassOther{"swapkitClassOther"};

struct Classes {
  pf::Class* base;
  pf::Class* derived;
};

// Each test passes its own prefix and so gets a fresh pair of classes. An exchange made in one
// test therefore cannot change what another test's objects answer.
Classes makeClasses(const std::string& prefix) {
  pf::Class* base = pf::ClassBuilder(prefix + "Base")
                        .method(kName, [](pf::Object*, pf::Sel) -> std::string { return "name"; })
                        .method(kOther, [](pf::Object*, pf::Sel) -> std::string { return "other"; })
                        .method(kNumber, [](pf::Object*, pf::Sel) { return 7; })
                        .method(kClassName, [](pf::Class*, pf::Sel) -> std::string { return "class name"; })
                        .method(kClassOther, [](pf::Class*, pf::Sel) -> std::string { return "class other"; })
                        .build();
  // The derived class adds no methods, so whatever it answers to these selectors at first comes
  // from the base.
  pf::Class* derived = pf::ClassBuilder(prefix + "Derived", base).build();
  return {base, derived};
}

TEST(QVSBSwapkit, RefusalsAnswerNoWithTheirTexts) {
  QVSBInstallSwapkit();
  Classes classes = makeClasses("SwapkitRefusals");
  const std::string routine = "+[NSObject(QVSBSwapkit) qvsbsk_swizzleMethod:withMethod:error:]";
  // In the third row the text names the alternate selector before the original: swapkitNumber is
  // the alternate and swapkitName the original.
  struct Row {
    const char* name;
    pf::Sel original;
    pf::Sel alternate;
    std::string text;
  } rows[] = {
      {"original missing", pf::sel("swapkitMissing"), kName.sel(),
       routine + ": original method swapkitMissing not found for class SwapkitRefusalsBase"},
      {"alternate missing", kName.sel(), pf::sel("swapkitMissing"),
       routine + ": alternate method swapkitMissing not found for class SwapkitRefusalsBase"},
      {"type encodings differ", kName.sel(), kNumber.sel(),
       routine + ": alternative type encoding for selector swapkitNumber does not match original swapkitName in "
                 "class SwapkitRefusalsBase"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Declared inside the loop so that each row starts empty; an error left by the row before
    // would otherwise satisfy the check that this one was set.
    std::optional<pf::Error> error;
    EXPECT_FALSE(swap::swizzleMethod(classes.base, row.original, row.alternate, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), pf::NSCocoaErrorDomain);
    EXPECT_EQ(error->code(), -1);
    EXPECT_EQ(error->localizedDescription(), row.text);
    // Without a place for the error, the same refusal.
    EXPECT_FALSE(swap::swizzleMethod(classes.base, row.original, row.alternate, nullptr));
  }
  // In the last row both methods exist, so an exchange made in spite of the refusal would show
  // here as a changed answer.
  pf::Id object = pf::msg::NSObject::new_(classes.base);
  EXPECT_EQ(kName(object), "name");
  // No class: NO, and no error.
  std::optional<pf::Error> error;
  // A false answer alone does not promise an error: with a null class the optional stays empty, so
  // a caller must test it before reading it.
  EXPECT_FALSE(swap::swizzleMethod(static_cast<pf::Class*>(nullptr), kName.sel(), kOther.sel(), &error));
  EXPECT_FALSE(error);
}

TEST(QVSBSwapkit, InheritedMethodsAreExchangedInTheClassOnly) {
  QVSBInstallSwapkit();
  Classes classes = makeClasses("SwapkitInherited");
  std::optional<pf::Error> error;
  // Neither method is the derived class's own. Swapping the inherited implementations in place
  // would pass the two derived checks below but would also make the base answer "other" to kName.
  ASSERT_TRUE(swap::swizzleMethod(classes.derived, kName.sel(), kOther.sel(), &error));
  EXPECT_FALSE(error);
  EXPECT_EQ(kName(pf::msg::NSObject::new_(classes.derived)), "other");
  EXPECT_EQ(kOther(pf::msg::NSObject::new_(classes.derived)), "name");
  EXPECT_EQ(kName(pf::msg::NSObject::new_(classes.base)), "name");
}

TEST(QVSBSwapkit, ClassMethodsGoThroughTheMetaclassAndNameTheInstanceRoutine) {
  QVSBInstallSwapkit();
  Classes classes = makeClasses("SwapkitClassSide");
  // The exchange is made on the derived class, and the base's class method must still answer
  // "class name" afterwards, the same isolation as on the instance side.
  ASSERT_TRUE(swap::swizzleClassMethod(classes.derived, kClassName.sel(), kClassOther.sel(), nullptr));
  EXPECT_EQ(kClassName(classes.derived), "class other");
  EXPECT_EQ(kClassName(classes.base), "class name");
  std::optional<pf::Error> error;
  // The failing call uses the base so that the expected text ends in the plain class name,
  // SwapkitClassSideBase, even though the lookup is for a class method.
  EXPECT_FALSE(swap::swizzleClassMethod(classes.base, pf::sel("swapkitMissing"), kClassName.sel(), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(),
            "+[NSObject(QVSBSwapkit) qvsbsk_swizzleMethod:withMethod:error:]: original method swapkitMissing not "
            "found for class SwapkitClassSideBase");
}

}  // namespace
