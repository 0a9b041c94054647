/*
 * Defines UIKit's string constants as C variables and finds such variables by name at run time.
 * Two macros do the defining: one uses the name itself as the text, the other takes the text
 * separately. The second is needed because a text cannot be worked out from its name:
 * UIActivityTypePostToTencentWeibo, for instance, ends in "TencentWeibo" without "PostTo". The
 * lookup goes through the dynamic linker and not a table, so it also reaches constants defined
 * elsewhere in the process.
 */
#include "platform/uikit/Constants.h"

#include <dlfcn.h>

#include <string>

#include "platform/app/Application.h"

// Each value is the constant's own name, as UIKit's are.
#define PF_UIKIT_CONSTANT(name) extern "C" const char* const name = #name;

// The # operator makes the text from the macro's argument, so renaming a constant here also
// changes the value that is compared when notifications are matched by text.
PF_UIKIT_CONSTANT(UIWindowDidBecomeVisibleNotification)
PF_UIKIT_CONSTANT(UIWindowDidBecomeHiddenNotification)
PF_UIKIT_CONSTANT(UIWindowDidBecomeKeyNotification)
PF_UIKIT_CONSTANT(UIWindowDidResignKeyNotification)
PF_UIKIT_CONSTANT(UIKeyboardWillShowNotification)
PF_UIKIT_CONSTANT(UIKeyboardDidShowNotification)
PF_UIKIT_CONSTANT(UIKeyboardWillHideNotification)
PF_UIKIT_CONSTANT(UIKeyboardDidHideNotification)
PF_UIKIT_CONSTANT(UITextInputCurrentInputModeDidChangeNotification)
PF_UIKIT_CONSTANT(UITextViewTextDidBeginEditingNotification)
PF_UIKIT_CONSTANT(UITextViewTextDidChangeNotification)
PF_UIKIT_CONSTANT(UITextViewTextDidEndEditingNotification)
#undef PF_UIKIT_CONSTANT

// Values that differ from the names: the activity types are reverse-DNS
// identifiers.
#define PF_UIKIT_CONSTANT_VALUE(name, value) extern "C" const char* const name = value;
PF_UIKIT_CONSTANT_VALUE(UIActivityTypePostToFacebook, "com.apple.UIKit.activity.PostToFacebook")
PF_UIKIT_CONSTANT_VALUE(UIActivityTypePostToTwitter, "com.apple.UIKit.activity.PostToTwitter")
PF_UIKIT_CONSTANT_VALUE(UIActivityTypePostToWeibo, "com.apple.UIKit.activity.PostToWeibo")
PF_UIKIT_CONSTANT_VALUE(UIActivityTypeMessage, "com.apple.UIKit.activity.Message")
PF_UIKIT_CONSTANT_VALUE(UIActivityTypeMail, "com.apple.UIKit.activity.Mail")
PF_UIKIT_CONSTANT_VALUE(UIActivityTypePrint, "com.apple.UIKit.activity.Print")
PF_UIKIT_CONSTANT_VALUE(UIActivityTypeCopyToPasteboard, "com.apple.UIKit.activity.CopyToPasteboard")
PF_UIKIT_CONSTANT_VALUE(UIActivityTypeAssignToContact, "com.apple.UIKit.activity.AssignToContact")
PF_UIKIT_CONSTANT_VALUE(UIActivityTypeSaveToCameraRoll, "com.apple.UIKit.activity.SaveToCameraRoll")
PF_UIKIT_CONSTANT_VALUE(UIActivityTypeAddToReadingList, "com.apple.UIKit.activity.AddToReadingList")
PF_UIKIT_CONSTANT_VALUE(UIActivityTypePostToFlickr, "com.apple.UIKit.activity.PostToFlickr")
PF_UIKIT_CONSTANT_VALUE(UIActivityTypePostToVimeo, "com.apple.UIKit.activity.PostToVimeo")
PF_UIKIT_CONSTANT_VALUE(UIActivityTypePostToTencentWeibo, "com.apple.UIKit.activity.TencentWeibo")
PF_UIKIT_CONSTANT_VALUE(UIActivityTypeAirDrop, "com.apple.UIKit.activity.AirDrop")
PF_UIKIT_CONSTANT_VALUE(UIActivityTypeOpenInIBooks, "com.apple.UIKit.activity.OpenInIBooks")
PF_UIKIT_CONSTANT_VALUE(UIActivityTypeMarkupAsPDF, "com.apple.UIKit.activity.MarkupAsPDF")
// The application's keys are declared with the application object; the
// exported symbols carry the same text.
PF_UIKIT_CONSTANT_VALUE(UIApplicationLaunchOptionsURLKey, pf::UIApplicationLaunchOptionsURLKey)
PF_UIKIT_CONSTANT_VALUE(UIApplicationLaunchOptionsSourceApplicationKey,
                        pf::UIApplicationLaunchOptionsSourceApplicationKey)
PF_UIKIT_CONSTANT_VALUE(UIApplicationLaunchOptionsAnnotationKey, pf::UIApplicationLaunchOptionsAnnotationKey)
PF_UIKIT_CONSTANT_VALUE(UIApplicationOpenURLOptionsSourceApplicationKey,
                        pf::UIApplicationOpenURLOptionsSourceApplicationKey)
PF_UIKIT_CONSTANT_VALUE(UIApplicationOpenURLOptionsAnnotationKey, pf::UIApplicationOpenURLOptionsAnnotationKey)
PF_UIKIT_CONSTANT_VALUE(UIApplicationOpenURLOptionUniversalLinksOnly, pf::UIApplicationOpenURLOptionUniversalLinksOnly)
#undef PF_UIKIT_CONSTANT_VALUE

namespace pf {

// Looking up "UIActivityTypeMail" answers "com.apple.UIKit.activity.Mail". NAME must be that of a
// string-pointer variable: dlsym reports an address without a type, and the cast below takes the
// type for granted.
std::optional<std::string> lookUpStringConstant(std::string_view name) {
  // A string_view need not end in NUL, but dlsym reads its argument up to one, hence the copy.
  std::string symbol(name);
  void* found = dlsym(RTLD_DEFAULT, symbol.c_str());
  if (!found) return std::nullopt;
  // The address found is that of the pointer variable, not of the characters, so one dereference
  // is needed to reach the text.
  const char* text = *static_cast<const char* const*>(found);
  // A variable that exists but holds null counts as missing, since a std::string cannot be built
  // from a null pointer.
  if (!text) return std::nullopt;
  return std::string(text);
}

}  // namespace pf
