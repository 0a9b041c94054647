#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/ViewController.h"

namespace pf {

// UIAlertControllerStyle and UIAlertActionStyle values.
enum AlertControllerStyle : std::int64_t { UIAlertControllerStyleActionSheet = 0, UIAlertControllerStyleAlert = 1 };
enum AlertActionStyle : std::int64_t {
  UIAlertActionStyleDefault = 0,
  UIAlertActionStyleCancel = 1,
  UIAlertActionStyleDestructive = 2,
};

// The runtime class "UIAlertAction": a button of an alert, with the handler
// that a tap runs.
class PF_EXPORT AlertAction : public Object {
 public:
  static Class* runtimeClass();

 private:
  friend struct AlertAccess;
  std::optional<std::string> title_;
  std::int64_t style_ = UIAlertActionStyleDefault;
  std::function<void(const Id&)> handler_;
  bool enabled_ = true;
};

// The runtime class "UIAlertController", a view controller presented like
// any other. +alertControllerWithTitle:message:preferredStyle: sends alloc,
// init and the setters.
class PF_EXPORT AlertController : public ViewController {
 public:
  static Class* runtimeClass();

  // The user taps the enabled action titled TITLE of a presented alert: the
  // alert is dismissed (animated), then the action's handler runs with the
  // action. False when the alert is not presented or has no such action.
  static bool userTapsAction(const Id& alert, const std::string& title);

 private:
  friend struct AlertAccess;
  std::optional<std::string> message_;
  std::int64_t preferredStyle_ = UIAlertControllerStyleActionSheet;
  std::vector<Id> actions_;
};

}  // namespace pf

namespace pf::msg::UIAlertAction {
using OptS = const std::optional<std::string>&;
using Handler = std::function<void(const Id& action)>;
inline constinit const ClassMessage<Id(OptS title, std::int64_t style, Handler)> actionWithTitle{
    "actionWithTitle:style:handler:"};
inline constinit const Message<std::optional<std::string>()> title{"title"};
inline constinit const Message<std::int64_t()> style{"style"};
inline constinit const Message<bool()> isEnabled{"isEnabled"};
inline constinit const Message<void(bool)> setEnabled{"setEnabled:"};
}  // namespace pf::msg::UIAlertAction

namespace pf::msg::UIAlertController {
using OptS = const std::optional<std::string>&;
inline constinit const ClassMessage<Id(OptS title, OptS message, std::int64_t style)> alertControllerWithTitle{
    "alertControllerWithTitle:message:preferredStyle:"};
inline constinit const Message<std::optional<std::string>()> message{"message"};
inline constinit const Message<void(OptS)> setMessage{"setMessage:"};
inline constinit const Message<std::int64_t()> preferredStyle{"preferredStyle"};
inline constinit const Message<void(const Id& action)> addAction{"addAction:"};
inline constinit const Message<std::vector<Id>()> actions{"actions"};
}  // namespace pf::msg::UIAlertController
