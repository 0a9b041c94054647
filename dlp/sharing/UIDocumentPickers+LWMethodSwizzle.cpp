// The document menu, picker and browser: under secure open-in a menu or
// picker made to export or move a document hands the service a dummy file
// instead; while a picker in import or open mode, or a browser, is on
// screen, the extension access request of managed apps' document providers
// stays active.

#include <atomic>

#include "base/LWLog.h"
#include "dlp/accesscontrol/LWAccessControlMessages.h"
#include "dlp/detail/LWReplacementCategory.h"
#include "dlp/openin/LWSecureOpenInHelper.h"
#include "platform/runtime/LoadCode.h"
#include "platform/uikit/DocumentControllers.h"

namespace {

namespace pick = pf::msg::UIDocumentPickerViewController;
namespace vc = pf::msg::UIViewController;
using lwdlp::systemOf;
using pf::Object;
using pf::Sel;

// Each flag is handed to adoptSwizzlingSupport with its class and read again on every call of a
// replacement. While it is false, a replacement that still gets called passes its arguments to the
// system unchanged.
std::atomic<bool> gMenuEnabled{false};
std::atomic<bool> gPickerEnabled{false};
std::atomic<bool> gBrowserEnabled{false};

// The mode arrives as a raw integer. Any value other than these two, even an unknown one, counts
// as import or open, so pickerWillAppear requests extension access for it.
bool exportsOrMoves(std::uint64_t mode) {
  return mode == static_cast<std::uint64_t>(pf::DocumentPickerMode::ExportToService) ||
         mode == static_cast<std::uint64_t>(pf::DocumentPickerMode::MoveToService);
}

// One body serves both the menu and the picker. The flag is a template argument because a method
// added to a class is a plain function and has nowhere to carry it.
template <std::atomic<bool>& Flag>
pf::Id initWithURL(Object* self, Sel cmd, const pf::URL& url, std::uint64_t mode) {
  const std::string method =
      std::string("-[") + pf::objectGetClassName(self) + "(LWMethodSwizzle) lw_original_initWithURL:inMode:]";
  const auto system = systemOf(pick::initWithURL, cmd);
  // The cheap tests come first, so secure open-in is asked about only for an export or move with
  // the flag on. The system initializer runs on this path too, so the caller still gets the object
  // it returns.
  if (exportsOrMoves(mode) && Flag && LWSecureOpenInHelper::shouldUseSecureOpenIn()) {
    LWLog::lwLogAtLevel(
        LWLogLevelDebug,
        "(%s) We are in secure mode. User wants to export/move files out of secure container. Block it.", method);
    auto dummy = LWSecureOpenInHelper::dummyFileForURL(url, true);
    return system(pf::retain(self), dummy.value_or(url), mode);
  }
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Initializer called with URL: %@ in Mode: %luld", method,
                      url.absoluteString(), mode);
  return system(pf::retain(self), url, mode);
}

// Only the picker class is given this method, so it reads gPickerEnabled directly instead of
// taking a flag as a template argument.
pf::Id initWithURLs(Object* self, Sel cmd, const std::vector<pf::URL>& urls, std::uint64_t mode) {
  static constexpr const char* kMethod =
      "-[UIDocumentPickerViewController(LWMethodSwizzle) lw_original_initWithURLs:inMode:]";
  const auto system = systemOf(pick::initWithURLs, cmd);
  if (exportsOrMoves(mode) && gPickerEnabled && LWSecureOpenInHelper::shouldUseSecureOpenIn()) {
    LWLog::lwLogAtLevel(
        LWLogLevelDebug,
        "(%s) We are in secure mode. User wants to export/move files out of secure container. Block it.", kMethod);
    // One dummy for the first document; with none, nothing leaves.
    std::vector<pf::URL> dummies;
    // front() on an empty vector is undefined, hence the test. Three documents give the system a
    // list of one dummy made from the first; no documents, or no dummy, give it an empty list.
    if (!urls.empty())
      if (auto dummy = LWSecureOpenInHelper::dummyFileForURL(urls.front(), true)) dummies.push_back(*dummy);
    return system(pf::retain(self), dummies, mode);
  }
  std::string list;
  for (const pf::URL& url : urls) list += (list.empty() ? "" : ", ") + url.absoluteString();
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Initializer called with URLs: %@ in Mode: %luld", kMethod, list, mode);
  return system(pf::retain(self), urls, mode);
}

// The mode is read from the picker at each appearance, since the initializers above keep nothing
// about it.
void pickerWillAppear(Object* self, Sel cmd, bool animated) {
  pf::Id me = pf::retain(self);
  const std::uint64_t mode = pick::documentPickerMode(me);
  if (gPickerEnabled && !exportsOrMoves(mode)) {
    // This precedes the system's viewWillAppear, so the request has already been made when the
    // system's own code runs.
    lwdlp::requestExtensionAccess(true);
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Requested secure version of document picker.",
                        "-[UIDocumentPickerViewController(LWMethodSwizzle) lw_original_viewWillAppear:]");
  }
  systemOf(vc::viewWillAppear, cmd)(me, animated);
}

template <std::atomic<bool>& Flag>
void willDisappear(Object* self, Sel cmd, bool animated) {
  // The mode is not looked at here, so an export or move picker also sends false, although
  // pickerWillAppear sent no true for it.
  if (Flag) lwdlp::requestExtensionAccess(false);
  systemOf(vc::viewWillDisappear, cmd)(pf::retain(self), animated);
}

// A browser is not tested for a mode, so every appearance with the flag on makes the request.
void browserWillAppear(Object* self, Sel cmd, bool animated) {
  if (gBrowserEnabled) lwdlp::requestExtensionAccess(true);
  systemOf(vc::viewWillAppear, cmd)(pf::retain(self), animated);
}

}  // namespace

// Each class needs two things that must agree: its selectors in the list of names, and a
// replacement added under the name replacementOf derives from the same message. A new replacement
// has to be entered in both places.
PF_LOAD_CODE(UIDocumentPickersLWMethodSwizzle) {
  pf::Class* menu = pf::DocumentPicker::menuClass();
  lwdlp::adoptSwizzlingSupport(menu, gMenuEnabled, [] { return std::vector<std::string>{pick::initWithURL.name()}; });
  pf::addMethod(menu, lwdlp::replacementOf(pick::initWithURL), initWithURL<gMenuEnabled>);

  pf::Class* picker = pf::DocumentPicker::pickerClass();
  lwdlp::adoptSwizzlingSupport(picker, gPickerEnabled, [picker] {
    std::vector<std::string> names{pick::initWithURL.name(), vc::viewWillAppear.name(), vc::viewWillDisappear.name()};
    // The selector is named only when the picker class has it, since there would be no system
    // method to exchange with otherwise. The replacement itself is added below in either case.
    if (pf::classRespondsToSelector(picker, pick::initWithURLs.sel())) names.push_back(pick::initWithURLs.name());
    return names;
  });
  pf::addMethod(picker, lwdlp::replacementOf(pick::initWithURL), initWithURL<gPickerEnabled>);
  pf::addMethod(picker, lwdlp::replacementOf(pick::initWithURLs), initWithURLs);
  pf::addMethod(picker, lwdlp::replacementOf(vc::viewWillAppear), pickerWillAppear);
  pf::addMethod(picker, lwdlp::replacementOf(vc::viewWillDisappear), willDisappear<gPickerEnabled>);

  pf::Class* browser = pf::DocumentPicker::browserClass();
  lwdlp::adoptSwizzlingSupport(browser, gBrowserEnabled, [] {
    return std::vector<std::string>{vc::viewWillAppear.name(), vc::viewWillDisappear.name()};
  });
  pf::addMethod(browser, lwdlp::replacementOf(vc::viewWillAppear), browserWillAppear);
  pf::addMethod(browser, lwdlp::replacementOf(vc::viewWillDisappear), willDisappear<gBrowserEnabled>);
}
