// The overlay's root: a blur over the app, and the extension host presented
// over it once it has appeared.

#include "platform/app/Bundle.h"
#include "platform/app/DeviceIdiom.h"
#include "platform/app/ProcessInfo.h"
#include "platform/extensions/Extension.h"
#include "platform/objects/PlistConversion.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/ViewControllerOrientation.h"
#include "platform/uikit/VisualEffectView.h"
#include "wrapper/Extension/QVSBApplicationExtensionViewController.h"
#include "wrapper/Extension/QVSBPasscodeExtensionManager.h"
#include "wrapper/QVLanternwayDelegate.h"
#include "wrapper/SBLog.h"

namespace {

namespace passcodeManager = cloistra::msg::QVSBPasscodeExtensionManager;
namespace wvc = cloistra::msg::QVSBPasscodeExtensionWindowViewController;
namespace host = cloistra::msg::QVSBApplicationExtensionViewController;
namespace vc = pf::msg::UIViewController;
using WindowController = QVSBPasscodeExtensionWindowViewController;

// The sum of UIKit's four orientation mask bits: 2 + 4 + 8 + 16 = 30. Portrait alone is the bit
// with value 2.
constexpr std::uint64_t kAllOrientations = 30;
constexpr std::uint64_t kPortrait = 2;
// Six autoresizing bits together, 1 + 2 + 4 + 8 + 16 + 32 = 63, so margins and size are all
// flexible.
constexpr std::uint64_t kFlexibleEverything = 63;

// Without a device object the answer is false, which leads to the portrait default below.
bool padIdiom() {
  pf::Id device = pf::msg::UIDevice::currentDevice(pf::lookUpClass("UIDevice"));
  return device && pf::msg::UIDevice::userInterfaceIdiom(device) == pf::UIUserInterfaceIdiomPad;
}

pf::Id manager() { return QVSBPasscodeExtensionManager::sharedInstance(); }

// The extension's answer as the SDK's result dictionary: the keys only when
// the user passed ("result" exactly "TRUE").
pf::Plist resultOf(bool completed, const std::vector<pf::Id>& items, const std::optional<pf::Error>& error) {
  constexpr const char* kName = "-[QVSBPasscodeExtensionWindowViewController displayExtension]";
  pf::PlistDictionary result;
  // Starts from the outcome for a user who did not pass. A failed request, an empty item list or
  // an answer that cannot be read as a dictionary leaves it unchanged.
  result.set("checkInRequired", true);
  pf::Plist message;
  if (!completed) {
    sbLog(SBLogError, "%s: Passcode Extension failed with error: %@", kName,
          error ? error->localizedDescription() : std::string("(null)"));
  } else if (!items.empty()) {
    // Only the first returned item is read; further items are ignored.
    pf::Id userInfo = pf::msg::NSExtensionItem::userInfo(items.front());
    std::optional<pf::Plist> values = userInfo ? pf::plistFromObject(userInfo.get()) : std::nullopt;
    const pf::PlistDictionary* answer = values ? values->asDictionary() : nullptr;
    if (answer) {
      const pf::Plist* passed = answer->find("result");
      // The value must be a string with exactly these capitals. A boolean true or the string
      // "true" does not count, so checkInRequired stays true and neither key is copied.
      if (passed && passed->asString() && *passed->asString() == "TRUE") {
        for (const char* key : {"ak", "sk"})
          if (const pf::Plist* value = answer->find(key)) result.set(key, *value);
        result.set("checkInRequired", false);
      }
      // The message is read whether or not the user passed. It goes to the log only and is not
      // part of the result.
      if (const pf::Plist* text = answer->find("extensionMessage")) message = *text;
    }
  }
  const std::string* text = message.asString();
  sbLog(SBLogStatus, "%s: Passcode Extension returned message: %@", kName,
        text ? pf::FormatArg(*text) : pf::FormatArg(nullptr));
  return pf::Plist(std::move(result));
}

// Ends an attempt that cannot begin. It posts a null Plist, unlike a failed extension, which posts
// a dictionary with checkInRequired true. Posting also stops the overlay, so callers must return
// right after it.
void giveUp(pf::FormatString line) {
  sbLog(SBLogError, line, "-[QVSBPasscodeExtensionWindowViewController displayExtension]");
  passcodeManager::postPasscodeExtensionResult(manager(), pf::Plist());
}

// A value that is missing or not a string gives nullopt, so the caller can fall back to another
// key.
std::optional<std::string> infoString(const pf::Id& bundle, const char* key) {
  const pf::Plist value = pf::msg::NSBundle::objectForInfoDictionaryKey(bundle, key);
  return value.asString() ? std::optional<std::string>(*value.asString()) : std::nullopt;
}

// Packs what the extension needs into one dictionary and wraps it twice: in an item provider under
// the shared data type, then in an extension item. The extension has to ask the provider for that
// same type to get the dictionary.
pf::Id inputItem() {
  pf::PlistDictionary data;
  // Null values are left out, so the extension sees a missing key and not an empty entry.
  auto put = [&data](const char* key, const pf::Plist& value) {
    if (!value.isNull()) data.set(key, value);
  };
  put("FK", passcodeManager::getPasscodeExtensionFK(manager()));
  put("ActivityPasteboardKey", passcodeManager::getActivityPasteboardKey(manager()));
  pf::Id bundle = pf::msg::NSBundle::mainBundle(pf::Bundle::runtimeClass());
  // The display name comes first and the plain bundle name is used only without it. With neither,
  // AppName is left out.
  std::optional<std::string> name = infoString(bundle, "CFBundleDisplayName");
  if (!name) name = infoString(bundle, "CFBundleName");
  if (name) data.set("AppName", *name);
  put("AppIcon", passcodeManager::getAppIconData(manager()));
  if (auto identifier = pf::msg::NSBundle::bundleIdentifier(bundle)) data.set("BundleId", *identifier);
  pf::Id provider = pf::msg::NSItemProvider::initWithItem(pf::msg::NSObject::alloc(pf::ItemProvider::runtimeClass()),
                                                          pf::objectFromPlist(pf::Plist(std::move(data))),
                                                          std::string(kQVSBPasscodeExtensionDataType));
  return pf::ExtensionItem::make(nullptr, {provider});
}

}  // namespace

// Returns a reference, so the code below can both test the private field and assign it.
struct PasscodeWindowAccess {
  static pf::Id& extensionViewController(WindowController* self) { return self->extensionViewController_; }
};

namespace {

// Checks the key material, the pasteboard key and the bundle identifier before a host is made,
// because the extension cannot be found or answer usefully without them. Each failed check posts a
// null result and leaves extensionViewController_ unset.
void displayExtension(WindowController* self) {
  if (passcodeManager::getPasscodeExtensionFK(manager()).isNull())
    return giveUp("%s: Passcode Extension FK is invalid.");
  if (passcodeManager::getActivityPasteboardKey(manager()).isNull())
    return giveUp("%s: Passcode Extension Activity PasteboardKey is invalid.");
  const pf::Plist bundleId = passcodeManager::getPasscodeExtensionBundleId(manager());
  if (!bundleId.asString() || bundleId.asString()->empty())
    return giveUp("%s: Passcode Extension bundle identifier is invalid.");
  // A host's stand-in answers for an extension the device does not have.
  if (QVLanternwayDelegate::StandIn standIn = QVLanternwayDelegate::passcodeExtensionStandIn()) {
    // The real extension has priority: the substitute answer is used only when the lookup finds
    // none for this identifier.
    if (!pf::msg::NSExtension::extensionWithIdentifier(pf::Extension::runtimeClass(), *bundleId.asString(), nullptr)) {
      // The answer is wrapped as the userInfo of an extension item, so it goes through resultOf
      // under the same rules as one from a real extension. No host is made on this path.
      pf::Id item = pf::ExtensionItem::make(pf::objectFromPlist(standIn(passcodeManager::appInfo(manager()))));
      passcodeManager::postPasscodeExtensionResult(manager(), resultOf(true, {item}, std::nullopt));
      return;
    }
  }
  // The handler captures nothing and reaches the manager through its shared instance, so it does
  // not keep this controller alive. A failed lookup can call it while the host is still being
  // presented.
  pf::Id hostController = host::initWithExtensionIdentifier(
      pf::msg::NSObject::alloc(QVSBApplicationExtensionViewController::runtimeClass()), *bundleId.asString(),
      {inputItem()}, [](bool completed, const std::vector<pf::Id>& items, const std::optional<pf::Error>& error) {
        passcodeManager::postPasscodeExtensionResult(manager(), resultOf(completed, items, error));
      });
  // Stored before presenting, so that an appearance of this controller from now on adds no second
  // blur and starts no second extension.
  PasscodeWindowAccess::extensionViewController(self) = hostController;
  // Gives a popover presentation, if the host has one, this controller's view as its anchor.
  pf::msg::UIPopoverPresentationController::setSourceView(vc::popoverPresentationController(hostController),
                                                          vc::view(self));
  // Presenting makes the host appear, and its viewWillAppear starts the extension request.
  vc::presentViewController(self, hostController, false, nullptr);
}

}  // namespace

pf::Class* QVSBPasscodeExtensionWindowViewController::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("QVSBPasscodeExtensionWindowViewController", pf::ViewController::runtimeClass())
          .native<WindowController>()
          .method(vc::viewWillAppear,
                  [](WindowController* self, pf::Sel, bool animated) {
                    vc::viewWillAppear.sendSuper(runtimeClass()->superclass(), self, animated);
                    // Once a host exists the blur is already in place, so a return to this view
                    // adds nothing.
                    if (PasscodeWindowAccess::extensionViewController(self)) return;
                    pf::Id view = vc::view(self);
                    pf::Id blur = pf::VisualEffectView::make(
                        pf::msg::UIBlurEffect::effectWithStyle(pf::BlurEffect::runtimeClass(), 1));
                    // The blur starts at the view's full size and follows it through the
                    // autoresizing mask when the overlay rotates.
                    pf::msg::UIView::setFrame(blur, pf::msg::UIView::bounds(view));
                    pf::msg::UIView::setAutoresizingMask(blur, kFlexibleEverything);
                    pf::msg::UIView::addSubview(view, blur);
                  })
          .method(vc::viewDidAppear,
                  [](WindowController* self, pf::Sel, bool animated) {
                    vc::viewDidAppear.sendSuper(runtimeClass()->superclass(), self, animated);
                    // Waits for viewDidAppear because UIKit cannot properly present the host from
                    // a controller whose view is not yet in a window.
                    if (!PasscodeWindowAccess::extensionViewController(self)) wvc::displayExtension(self);
                  })
          .method(wvc::displayExtension, [](WindowController* self, pf::Sel) { displayExtension(self); })
          .method(wvc::extensionViewController,
                  [](WindowController* self, pf::Sel) { return PasscodeWindowAccess::extensionViewController(self); })
          .method(vc::shouldAutorotate,
                  [](WindowController*, pf::Sel) { return passcodeManager::shouldAutorotate(manager()); })
          .method(vc::supportedInterfaceOrientations,
                  [](WindowController*, pf::Sel) -> std::uint64_t {
                    // The manager's mask comes from the app's topmost controller and is 0 when
                    // none was found. A mask of 0 then gives 30 on an iPad and 2 elsewhere, while
                    // a mask of 24 is returned as it is.
                    const std::uint64_t mask = passcodeManager::supportedInterfaceOrientations(manager());
                    if (mask != 0) return mask;
                    return padIdiom() ? kAllOrientations : kPortrait;
                  })
          .method(vc::shouldAutorotateToInterfaceOrientation,
                  [](WindowController*, pf::Sel, std::int64_t orientation) { return orientation == 1 || padIdiom(); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("QVSBPasscodeExtensionWindowViewController",
                  &QVSBPasscodeExtensionWindowViewController::runtimeClass);
