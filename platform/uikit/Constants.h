#pragma once

// UIKit's exported string constants, as real exported symbols of lwplatform:
// each is a C variable (no name mangling) holding a pointer to the
// NUL-terminated text, as the OS exports NSString pointers. Code that must
// work where a constant may be missing looks it up by name at run time:
// dlsym(RTLD_DEFAULT, "UIPasteboardOptionLocalOnly") answers the address of
// the variable (a const char* const*), or lookUpStringConstant below does it
// and answers the text. The pasteboard's option names are exported the same
// way beside the pasteboard (Pasteboard.h).

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Export.h"

extern "C" {
// Windows, keyboard and text input.
PF_EXPORT extern const char* const UIWindowDidBecomeVisibleNotification;
PF_EXPORT extern const char* const UIWindowDidBecomeHiddenNotification;
PF_EXPORT extern const char* const UIWindowDidBecomeKeyNotification;
PF_EXPORT extern const char* const UIWindowDidResignKeyNotification;
PF_EXPORT extern const char* const UIKeyboardWillShowNotification;
PF_EXPORT extern const char* const UIKeyboardDidShowNotification;
PF_EXPORT extern const char* const UIKeyboardWillHideNotification;
PF_EXPORT extern const char* const UIKeyboardDidHideNotification;
PF_EXPORT extern const char* const UITextInputCurrentInputModeDidChangeNotification;
PF_EXPORT extern const char* const UITextViewTextDidBeginEditingNotification;
PF_EXPORT extern const char* const UITextViewTextDidChangeNotification;
PF_EXPORT extern const char* const UITextViewTextDidEndEditingNotification;
// Share-sheet activity types.
PF_EXPORT extern const char* const UIActivityTypePostToFacebook;
PF_EXPORT extern const char* const UIActivityTypePostToTwitter;
PF_EXPORT extern const char* const UIActivityTypePostToWeibo;
PF_EXPORT extern const char* const UIActivityTypeMessage;
PF_EXPORT extern const char* const UIActivityTypeMail;
PF_EXPORT extern const char* const UIActivityTypePrint;
PF_EXPORT extern const char* const UIActivityTypeCopyToPasteboard;
PF_EXPORT extern const char* const UIActivityTypeAssignToContact;
PF_EXPORT extern const char* const UIActivityTypeSaveToCameraRoll;
PF_EXPORT extern const char* const UIActivityTypeAddToReadingList;
PF_EXPORT extern const char* const UIActivityTypePostToFlickr;
PF_EXPORT extern const char* const UIActivityTypePostToVimeo;
PF_EXPORT extern const char* const UIActivityTypePostToTencentWeibo;
PF_EXPORT extern const char* const UIActivityTypeAirDrop;
PF_EXPORT extern const char* const UIActivityTypeOpenInIBooks;
PF_EXPORT extern const char* const UIActivityTypeMarkupAsPDF;
// Application launch and open-URL option keys.
PF_EXPORT extern const char* const UIApplicationLaunchOptionsURLKey;
PF_EXPORT extern const char* const UIApplicationLaunchOptionsSourceApplicationKey;
PF_EXPORT extern const char* const UIApplicationLaunchOptionsAnnotationKey;
PF_EXPORT extern const char* const UIApplicationOpenURLOptionsSourceApplicationKey;
PF_EXPORT extern const char* const UIApplicationOpenURLOptionsAnnotationKey;
PF_EXPORT extern const char* const UIApplicationOpenURLOptionUniversalLinksOnly;
}

namespace pf {

// The text of the exported string constant NAME, found by name among the
// images loaded in the process (dlsym with the default search); none when
// no such symbol is loaded.
PF_EXPORT std::optional<std::string> lookUpStringConstant(std::string_view name);

}  // namespace pf
