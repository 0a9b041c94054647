#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

// The runtime class "UITextInputMode": one keyboard input mode, with its
// primary language ("en-US", or "dictation" for the dictation mode) and its
// private identifier ("en_US@sw=QWERTY;hw=Automatic", "dictation"), which
// key-value coding reads under "identifier".
//
// The app process starts with an English keyboard. The user's switches are
// driven by tests through switchCurrentMode / startDictation: each makes
// the mode current and posts UITextInputCurrentInputModeDidChangeNotification
// (object: the new mode) on the main thread.
class PF_EXPORT TextInputMode : public Object {
 public:
  TextInputMode() = default;
  TextInputMode(std::string identifier, std::optional<std::string> primaryLanguage)
      : identifier_(std::move(identifier)), primaryLanguage_(std::move(primaryLanguage)) {}
  static Class* runtimeClass();

  static inline const char* const kDictation = "dictation";

  // The current mode (sends +currentInputMode).
  static std::shared_ptr<TextInputMode> current();
  // Driver: the user picks the keyboard of IDENTIFIER.
  static void switchCurrentMode(const std::string& identifier, const std::optional<std::string>& primaryLanguage);
  // Driver: the user taps the dictation key.
  static void startDictation();

  const std::string& identifier() const { return identifier_; }
  const std::optional<std::string>& primaryLanguage() const { return primaryLanguage_; }

 private:
  std::string identifier_;
  std::optional<std::string> primaryLanguage_;
};

}  // namespace pf

namespace pf::msg::UITextInputMode {
inline constinit const ClassMessage<Id()> currentInputMode{"currentInputMode"};
inline constinit const ClassMessage<std::vector<Id>()> activeInputModes{"activeInputModes"};
inline constinit const Message<std::optional<std::string>()> primaryLanguage{"primaryLanguage"};
// Private in UIKit; answered here, and readable with valueForKey:.
inline constinit const Message<std::string()> identifier{"identifier"};
}  // namespace pf::msg::UITextInputMode
