/*
 * Turns the attachments of a share request into files in the app group's container and passes
 * their paths on. Loading the view starts a load for each supported attachment; its completion
 * either fails the share or sends saveFiles, which gets a reserved name from getFilePath, writes
 * the copy and reports the outcome to saveFileToPreferenses. That last step starts the hand-over
 * once the tally says the share is complete. The tally is kept outside the controller, behind
 * beginShare, attachmentHandled, shareFailed and giveUpWaiting, so beginShare has to run before a
 * load can report.
 */
#include "share-extension/Classes/ShareViewController.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/app/FileManager.h"
#include "platform/app/GroupContainers.h"
#include "platform/app/UserDefaults.h"
#include "platform/extensions/Extension.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/SystemLog.h"
#include "platform/objects/Data.h"
#include "platform/objects/URLObject.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/AlertController.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/View.h"
#include "share-extension/Classes/AttachmentKinds.h"
#include "share-extension/Classes/ShareState.h"
#include "share-extension/Classes/ShareValues.h"
#include "share-extension/Classes/SharedFileNames.h"

namespace handvelle {
namespace shareVC = msg::ShareViewController;
namespace vc = pf::msg::UIViewController;
namespace ctx = pf::msg::NSExtensionContext;
namespace root = pf::msg::NSObject;
namespace fm = pf::msg::NSFileManager;

namespace {

// 5000 microseconds are 5 ms; the pause is taken before and after the alert, so each unsupported
// attachment holds up the calling thread for at least 10 ms.
constexpr auto kUnsupportedPause = std::chrono::microseconds(5000);

// An alert titled "Alert" with MESSAGE, on top of what CONTROLLER (whose
// view is in a window) presents.
void presentAlert(const pf::Id& controller, const std::string& message) {
  pf::Id alert = pf::msg::UIAlertController::alertControllerWithTitle(pf::AlertController::runtimeClass(), "Alert",
                                                                      message, pf::UIAlertControllerStyleAlert);
  // A controller that already presents something cannot present a second alert, so the walk goes
  // to the end of the chain: with one alert showing, the next is presented by that alert.
  pf::Id top = controller;
  while (pf::Id presented = vc::presentedViewController(top)) top = presented;
  vc::presentViewController(top, alert, true, nullptr);
}

// The extension goes away without items: the one failure answer it has.
void completeWithNoItems(const pf::Id& context) { ctx::completeRequest(context, {}, nullptr); }

pf::Id fileManager() { return fm::defaultManager(pf::FileManager::runtimeClass()); }

// "attachment 2 of 3 (public.image)": its place in the share and the type
// it is loaded as (for one of no supported kind, the first type it has).
std::string attachmentName(std::size_t index, std::size_t count, const std::string& type) {
  return "attachment " + std::to_string(index + 1) + " of " + std::to_string(count) + " (" + type + ")";
}

std::string firstTypeOf(const pf::Id& provider) {
  // The empty check comes first because front() of an empty vector is undefined.
  auto types = pf::msg::NSItemProvider::registeredTypeIdentifiers(provider);
  return types.empty() ? std::string("no type") : types.front();
}

// ATTACHMENT failed the share: no hand-over comes, so what the share saved
// is removed rather than left in the group recorded nowhere; the request is
// completed with no items.
void failShare(const pf::Id& context, const std::string& attachment) {
  // When shareFailed answers nothing, the loop runs over an empty list and only the request is
  // completed.
  for (const std::string& path : shareFailed(attachment).value_or(std::vector<std::string>{}))
    fm::removeItemAtPath(fileManager(), path, nullptr);
  completeWithNoItems(context);
}

}  // namespace

struct ShareViewControllerAccess {
  // Shown now when the view is in a window, else once it has appeared.
  static void showAlert(ShareViewController* self, const char* message) {
    pf::Id me = pf::retain(self);
    // viewIfLoaded answers nil instead of loading the view, so asking here cannot set off
    // viewDidLoad.
    pf::Id view = vc::viewIfLoaded(me);
    if (view && pf::msg::UIView::window(view)) {
      presentAlert(me, message);
    } else {
      self->pendingAlerts_.emplace_back(message);
    }
  }

  static void viewDidAppear(ShareViewController* self) {
    std::vector<std::string> pending;
    // The swap empties the member before anything is presented, so a later appearance does not
    // show the same messages again, and an alert queued meanwhile cannot disturb the loop.
    pending.swap(self->pendingAlerts_);
    for (const std::string& message : pending) presentAlert(pf::retain(self), message);
  }

  static std::vector<pf::Id> attachments(ShareViewController* self) {
    // The size of this list is also the total that saveFileToPreferenses counts towards, so it has
    // to match the list viewDidLoad loops over.
    return self->inputItem_ ? pf::msg::NSExtensionItem::attachments(self->inputItem_) : std::vector<pf::Id>{};
  }

  static void viewDidLoad(ShareViewController* self) {
    self->sharedUserDefaults_ =
        pf::msg::NSUserDefaults::initWithSuiteName(root::alloc(pf::UserDefaults::runtimeClass()), groupID);
    pf::Id context = vc::extensionContext(self);
    auto inputs = ctx::inputItems(context);
    // Without input items this stays null, attachments() then answers an empty list, and the
    // request is completed below with no items.
    self->inputItem_ = inputs.empty() ? nullptr : inputs.front();
    beginShare();
    showAlert(self, "preparing data please wait...");
    auto providers = attachments(self);
    if (providers.empty()) {
      completeWithNoItems(context);
      return;
    }
    if (!fm::containerURLForSecurityApplicationGroupIdentifier(fileManager(), groupID)) {
      // Without the group the host app could read nothing of this share.
      pf::systemLog(
          pf::format("[Handvelle:Error] No container for the app group %@: nothing is shared.", std::string(groupID)));
      // Each attachment is reported by name; the answers are dropped because no load has started
      // yet, so this share has no saved files to remove.
      for (std::size_t index = 0; index < providers.size(); ++index)
        (void)shareFailed(attachmentName(index, providers.size(), firstTypeOf(providers[index])) +
                          ": no container for the app group");
      completeWithNoItems(context);
      return;
    }
    // The completions capture this retained reference, which keeps the controller alive until the
    // loads are done with it.
    pf::Id me = pf::retain(self);
    for (std::size_t index = 0; index < providers.size(); ++index) {
      const pf::Id& provider = providers[index];
      auto kind = kindOfAttachment(provider);
      if (!kind) {
        std::this_thread::sleep_for(kUnsupportedPause);
        showAlert(self, "oops File Note Supported");
        std::this_thread::sleep_for(kUnsupportedPause);
        failShare(context,
                  attachmentName(index, providers.size(), firstTypeOf(provider)) + ": of no kind the extension saves");
        // The loop goes on after a failure, so later attachments are still loaded; their copies
        // are then discarded in saveFileToPreferenses.
        continue;
      }
      // An owned copy, because the completion may run after this iteration's kind is gone.
      std::string format = kind->fileNameFormat;
      const std::string name = attachmentName(index, providers.size(), kind->loadedType);
      // Counted from before the load starts until its completion is done.
      auto inFlight = std::make_shared<LoadInFlight>(name);
      pf::msg::NSItemProvider::loadItemForTypeIdentifier(
          provider, kind->loadedType, nullptr,
          [me, context, format, name, inFlight](const pf::Id& item, const std::optional<pf::Error>& error) {
            if (!inFlight->begin()) return;  // the program stopped waiting for it
            // Null when the item is missing or is of another class; the error is looked at first,
            // so a failed load is reported with its own reason.
            const auto* url = pf::objectAs<pf::URLObject>(item.get());
            if (error) {
              failShare(context, name + ": it did not load (" + error->localizedDescription() + ")");
            } else if (!url || !url->url() || !url->url()->isFileURL()) {
              failShare(context, name + ": it is not a file");
            } else {
              shareVC::saveFiles(me, *url->url(), format);
            }
            // Reached from all three branches and only after saveFiles has returned, so the load
            // counts as in flight until its copy is written and reported.
            inFlight->finish();
          });
    }
  }

  static void saveFiles(ShareViewController* self, const pf::URL& url, const std::string& format) {
    pf::Id data = pf::msg::NSData::dataWithContentsOfFile(pf::Data::runtimeClass(), url.path());
    // The name is reserved even when the file could not be read. In that case data is null,
    // written stays false, the empty reserved file is removed and nullopt is reported.
    std::optional<std::string> path = shareVC::getFilePath(self, format, url);
    bool written = false;
    // An atomic write fills a temporary file and renames it over the reserved one, so the name
    // stays taken throughout and no partly written copy appears under it.
    if (path && data) written = pf::msg::NSData::writeToFileAtomically(data, *path, true);
    if (path && !written) fm::removeItemAtPath(fileManager(), *path, nullptr);  // the reserved name
    // Sent on failure too: an attachment that went unreported would keep the count short of the
    // total, and the hand-over would never come.
    shareVC::saveFileToPreferenses(self, written ? path : std::nullopt);
  }

  static std::optional<std::string> filePath(const std::string& format, const pf::URL& url) {
    auto container = fm::containerURLForSecurityApplicationGroupIdentifier(fileManager(), groupID);
    if (!container) return std::nullopt;
    // With the clock at 1700000000.6, a first jpg image gets mobile_for_vesk_image_1700000000.jpg
    // and the next one 1700000001, even within the same second. The file exists from here on, so
    // the caller must write it or remove it.
    auto reserved = reserveSharedFile(container->path(), format.c_str(), pathExtensionOf(url));
    if (!reserved) return std::nullopt;
    return reserved->string();
  }

  static void saveFileToPreferenses(ShareViewController* self, const std::optional<std::string>& path) {
    Handled handled = attachmentHandled(path, attachments(self).size());
    if (handled.discard) {
      // The path is dereferenced without a check, so discard may be set only for a call that
      // brought a path.
      fm::removeItemAtPath(fileManager(), *path, nullptr);  // the share failed: nothing of it is kept
      return;
    }
    const auto& paths = handled.handOver;
    // No list yet means that other attachments are still to be handled.
    if (!paths) return;
    if (paths->empty()) {
      // Not one file saved: the share failed, and the host app has nothing to read.
      completeWithNoItems(vc::extensionContext(self));
      return;
    }
    pf::Id header = root::init(root::alloc(SavePrefensesHeader::runtimeClass()));
    msg::savePrefensesHeader::onCompletitionCallBack(header, *paths, self->sharedUserDefaults_);
  }
};

pf::Class* ShareViewController::runtimeClass() {
  using A = ShareViewControllerAccess;
  // The static initialiser builds the class once, on first use. The captured self is the class,
  // not an instance; the overrides need it to find the superclass.
  static pf::Class* cls = [] {
    pf::ClassBuilder builder(kPrincipalClassName, pf::ViewController::runtimeClass());
    pf::Class* self = builder.cls();
    return builder.native<ShareViewController>()
        .method(shareVC::saveFiles, [](ShareViewController* me, pf::Sel, const pf::URL& url,
                                       shareVC::S format) { A::saveFiles(me, url, format); })
        .method(shareVC::saveFileToPreferenses,
                [](ShareViewController* me, pf::Sel, const std::optional<std::string>& path) {
                  A::saveFileToPreferenses(me, path);
                })
        .method(shareVC::getFilePath, [](ShareViewController*, pf::Sel, shareVC::S format,
                                         const pf::URL& url) { return A::filePath(format, url); })
        .method(vc::viewDidLoad,
                [self](ShareViewController* me, pf::Sel) {
                  // The superclass runs first, so its own set-up is done before the share starts.
                  vc::viewDidLoad.sendSuper(self->superclass(), me);
                  A::viewDidLoad(me);
                })
        .method(vc::viewDidAppear,
                [self](ShareViewController* me, pf::Sel, bool animated) {
                  vc::viewDidAppear.sendSuper(self->superclass(), me, animated);
                  A::viewDidAppear(me);
                })
        .build();
  }();
  return cls;
}

std::vector<std::string> stopWaitingForLoads(const pf::Id& controller) {
  // Giving up comes first: from then on begin() refuses these loads, so none can be counted a
  // second time. With two given up, two empty outcomes are sent, and the one that completes the
  // count triggers the hand-over.
  std::vector<std::string> givenUp = giveUpWaiting();
  for (std::size_t i = 0; i < givenUp.size(); ++i) shareVC::saveFileToPreferenses(controller, std::nullopt);
  return givenUp;
}

PF_REGISTER_CLASS(kPrincipalClassName, &ShareViewController::runtimeClass);

}  // namespace handvelle
