#pragma once

// The one delegate of every document-interaction controller while secure
// open-in is in force. It stands in front of the app's own delegate (held
// weakly): for each target the user picks it decides whether the target
// receives the document or the dummy file, and when the menu closes it
// reports a refused target to the host app and hands the controller back to
// the app's delegate. Every other delegate message goes to the app's
// delegate; with that delegate gone it is dropped and answers zero.
//
// Runtime class "LWDocumentInteractionControllerDelegateProxy", below
// NSProxy, adopting UIDocumentInteractionControllerDelegate.

#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace lw::msg::LWDocumentInteractionControllerDelegateProxy {
using OptURL = const std::optional<pf::URL>&;
inline constinit const pf::ClassMessage<pf::Id()> defaultDelegate{"defaultDelegate"};
inline constinit const pf::Message<pf::Id()> initProxy{"initProxy"};
inline constinit const pf::Message<void(OptURL)> setOriginalURL{"setOriginalURL:"};
inline constinit const pf::Message<std::optional<pf::URL>()> originalURL{"originalURL"};
inline constinit const pf::Message<void(OptURL)> setDummyURL{"setDummyURL:"};
inline constinit const pf::Message<std::optional<pf::URL>()> dummyURL{"dummyURL"};
inline constinit const pf::Message<bool()> inUse{"inUse"};
inline constinit const pf::Message<bool(const std::string&)> isGoingToShareDocumentWithApplication{
    "isGoingToShareDocumentWithApplication:"};
inline constinit const pf::Message<bool(const std::string&)> canShareDocumentWithApplication{
    "canShareDocumentWithApplication:"};
inline constinit const pf::Message<void(const pf::Id& controller)> resetDelegateFor{"resetDelegateFor:"};
inline constinit const pf::Message<pf::Id()> appLevelDelegate{"appLevelDelegate"};
inline constinit const pf::Message<void(const pf::Id&)> setAppLevelDelegate{"setAppLevelDelegate:"};
inline constinit const pf::Message<bool()> amICurrentlyAllowedToShareDocuments{"amICurrentlyAllowedToShareDocuments"};
inline constinit const pf::Message<void(bool)> setAmICurrentlyAllowedToShareDocuments{
    "setAmICurrentlyAllowedToShareDocuments:"};
inline constinit const pf::Message<std::optional<std::string>()> userSelectedApplication{"userSelectedApplication"};
inline constinit const pf::Message<void(const std::optional<std::string>&)> setUserSelectedApplication{
    "setUserSelectedApplication:"};
}  // namespace lw::msg::LWDocumentInteractionControllerDelegateProxy

class LW_EXPORT LWDocumentInteractionControllerDelegateProxy : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  // The one instance, through +defaultDelegate.
  static pf::Id defaultDelegate();

  std::optional<pf::URL> originalURL;
  std::optional<pf::URL> dummyURL;
  bool amICurrentlyAllowedToShareDocuments = false;
  pf::WeakId appLevelDelegate;
  std::optional<std::string> userSelectedApplication;
};
