#include "wrapper/QVLanternwayDelegate.h"

#include <mutex>

#include "engine/facade/Lanternway.h"
#include "base/LanternwayDelegate.h"
#include "platform/app/Application.h"
#include "platform/dispatch/Queue.h"
#include "platform/extensions/Extension.h"
#include "platform/objects/PlistConversion.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace d = lw::msg::LanternwayDelegate;
namespace p = lw::msg::LanternwayDelegatePrivate;
namespace w = lw::msg::LanternwayWrapperPrivate;
namespace x = pf::msg::NSExtension;

namespace {

std::mutex& standInMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

QVLanternwayDelegate::StandIn& standInSlot() {
  static auto* slot = new QVLanternwayDelegate::StandIn;
  return *slot;
}

QVLanternwayDelegate::StandIn currentStandIn() {
  std::lock_guard<std::mutex> lock(standInMutex());
  return standInSlot();
}

// The engine reads the result on the main queue, apart from the engine lock
// under which it asked for authentication.
void postResult(pf::Plist result) {
  pf::mainQueue()->async([result = std::move(result)] {
    if (auto facade = Lanternway::shared()) w::postPasscodeExtensionResult(facade, result);
  });
}

std::optional<std::string> extensionBundleIdentifier(const pf::Plist& appInfo) {
  const pf::Plist* value = appInfo.isDictionary() ? appInfo.asDictionary()->find("PasscodeExtensionBundleId") : nullptr;
  const std::string* text = value ? value->asString() : nullptr;
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

// The user info of the first returned item: the extension's result.
pf::Plist resultOf(const std::vector<pf::Id>& returnedItems) {
  if (returnedItems.empty()) return pf::Plist();
  pf::Id userInfo = pf::msg::NSExtensionItem::userInfo(returnedItems.front());
  std::optional<pf::Plist> result = userInfo ? pf::plistFromObject(userInfo.get()) : std::nullopt;
  return result ? std::move(*result) : pf::Plist();
}

}  // namespace

struct QVLanternwayDelegateAccess {
  static void authenticateUser(QVLanternwayDelegate* self) {
    auto facade = Lanternway::shared();
    const pf::Plist appInfo = facade ? w::getAppInfo(facade) : pf::Plist();
    pf::Id extension;
    if (std::optional<std::string> identifier = extensionBundleIdentifier(appInfo)) {
      std::optional<pf::Error> error;
      extension = x::extensionWithIdentifier(pf::Extension::runtimeClass(), *identifier, &error);
    }
    if (!extension) {
      QVLanternwayDelegate::StandIn standIn = currentStandIn();
      postResult(standIn ? standIn(appInfo) : pf::Plist());
      return;
    }
    std::shared_ptr<QVLanternwayDelegate> keep = pf::retainAs(self);
    auto finish = [keep](pf::Plist result) {
      keep->extensionActive_ = false;
      postResult(std::move(result));
    };
    x::setRequestCompletionBlock(extension, [finish](const pf::Id&, const std::vector<pf::Id>& items) {
      finish(resultOf(items));
    });
    x::setRequestCancellationBlock(extension,
                                   [finish](const pf::Id&, const std::optional<pf::Error>&) { finish(pf::Plist()); });
    x::setRequestInterruptionBlock(extension, [finish](const pf::Id&) { finish(pf::Plist()); });
    self->extensionActive_ = true;
    x::beginExtensionRequest(extension, {pf::ExtensionItem::make(pf::objectFromPlist(appInfo))},
                             [](const pf::Id&) {});
  }
};

void QVLanternwayDelegate::setPasscodeExtensionStandIn(StandIn standIn) {
  std::lock_guard<std::mutex> lock(standInMutex());
  standInSlot() = std::move(standIn);
}

std::shared_ptr<QVLanternwayDelegate> QVLanternwayDelegate::make() {
  return pf::objectAs<QVLanternwayDelegate>(pf::msg::NSObject::init(pf::msg::NSObject::alloc(runtimeClass())));
}

pf::Class* QVLanternwayDelegate::runtimeClass() {
  using Self = QVLanternwayDelegate;
  static pf::Class* cls =
      pf::ClassBuilder("QVLanternwayDelegate")
          .native<Self>()
          .protocol(LanternwayDelegatePrivateProtocol())
          .method(d::lanternwayIsReady, [](Self*, pf::Sel, const pf::Id&) {})
          .method(d::authStateChanged,
                  [](Self*, pf::Sel, const pf::Id&, std::int64_t, const std::optional<std::string>&) {})
          .method(p::authenticateUser, [](Self* self, pf::Sel) { QVLanternwayDelegateAccess::authenticateUser(self); })
          // Shown only over an active app, one at a time.
          .method(p::canAppDisplayPasscodeExtension,
                  [](Self* self, pf::Sel) {
                    auto app = pf::Application::shared();
                    return app && app->state() == pf::ApplicationState::Active && !self->extensionActive_.load();
                  })
          .method(p::isPasscodeExtensionActive, [](Self* self, pf::Sel) { return self->extensionActive_.load(); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("QVLanternwayDelegate", &QVLanternwayDelegate::runtimeClass);
