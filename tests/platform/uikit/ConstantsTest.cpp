/*
 * Looks up UIKit string constants through the dynamic linker by symbol name, checks the text
 * behind every address, and checks that pf::lookUpStringConstant agrees with that plain lookup.
 * Names that no symbol carries, the empty one included, must give nullopt.
 */
#include "platform/uikit/Constants.h"
#include "platform/uikit/Pasteboard.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(UIKitConstants, AreExportedSymbolsFoundByNameAtRunTime) {
  struct Case {
    const char* symbol;
    const char* text;
  };
  for (const Case& c :
       {Case{"UIPasteboardOptionLocalOnly", "com.apple.UIKit.pboard.localOnly"},
        Case{"UIWindowDidBecomeKeyNotification", "UIWindowDidBecomeKeyNotification"},
        Case{"UITextInputCurrentInputModeDidChangeNotification", "UITextInputCurrentInputModeDidChangeNotification"},
        Case{"UIActivityTypeAirDrop", "com.apple.UIKit.activity.AirDrop"},
        Case{"UIApplicationOpenURLOptionsSourceApplicationKey", "UIApplicationOpenURLOptionsSourceApplicationKey"}}) {
    // The plain dynamic-linker lookup a caller without this header makes.
    void* found = dlsym(RTLD_DEFAULT, c.symbol);
    ASSERT_NE(nullptr, found) << c.symbol;
    // dlsym returns the address of the pointer variable, not of the characters, so one dereference
    // is needed before the text can be compared.
    EXPECT_STREQ(c.text, *static_cast<const char* const*>(found));
    EXPECT_EQ(std::optional<std::string>(c.text), pf::lookUpStringConstant(c.symbol));
  }
  EXPECT_EQ(&UIPasteboardOptionLocalOnly, dlsym(RTLD_DEFAULT, "UIPasteboardOptionLocalOnly"))
      << "the symbol is the variable the library's own code uses";
  EXPECT_EQ(std::nullopt, pf::lookUpStringConstant("UIPasteboardOptionNoSuchThing"));
  EXPECT_EQ(std::nullopt, pf::lookUpStringConstant(""));
}

}  // namespace
