/*
 * Holds the input mode that is current for the app process and answers the runtime class's
 * questions about it. A switch builds a new mode object, stores it under the mutex and then posts
 * the change notification with that object. Reads take the same mutex, and the native accessor
 * reaches them by sending the class message.
 */
#include "platform/uikit/TextInputMode.h"

#include <mutex>

#include "platform/app/NotificationCenter.h"
#include "platform/app/PerProcess.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/uikit/Constants.h"

namespace pf {
namespace inputMode = msg::UITextInputMode;
namespace {

constexpr const char* kEnglishKeyboard = "en_US@sw=QWERTY;hw=Automatic";

// The app process's current mode.
struct CurrentMode {
  Mutex mutex;
  std::shared_ptr<TextInputMode> mode PF_GUARDED_BY(mutex) = make<TextInputMode>(kEnglishKeyboard, "en-US");

  static CurrentMode& get() {
    // The holder is allocated once and not deleted, so it can still be used while static objects
    // are destroyed at exit.
    static auto* shared = new PerProcess<CurrentMode>();
    return *shared->get([] { return std::make_shared<CurrentMode>(); });
  }
};

void makeCurrent(std::shared_ptr<TextInputMode> mode) {
  auto& current = CurrentMode::get();
  {
    // The lock ends with this block, before the post, so an observer that asks for
    // currentInputMode can take the mutex and finds the new mode already stored.
    MutexLock lock(current.mutex);
    current.mode = mode;
  }
  NotificationCenter::defaultCenter()->post(UITextInputCurrentInputModeDidChangeNotification, mode);
}

}  // namespace

Class* TextInputMode::runtimeClass() {
  static Class* cls =
      ClassBuilder("UITextInputMode")
          .native<TextInputMode>()
          .method(inputMode::currentInputMode,
                  [](Class*, Sel) -> Id {
                    auto& current = CurrentMode::get();
                    MutexLock lock(current.mutex);
                    // The returned Id is built before the lock is released, so a concurrent switch
                    // cannot replace the pointer during the copy.
                    return current.mode;
                  })
          .method(inputMode::activeInputModes,
                  [](Class*, Sel) {
                    // The list is fixed and its objects are new on each call: it does not follow
                    // the current mode, and its entries must be matched by identifier, not by
                    // pointer.
                    return std::vector<Id>{make<TextInputMode>(kEnglishKeyboard, "en-US"),
                                           make<TextInputMode>(kDictation, kDictation)};
                  })
          .method(inputMode::primaryLanguage, [](TextInputMode* self, Sel) { return self->primaryLanguage(); })
          .method(inputMode::identifier, [](TextInputMode* self, Sel) { return self->identifier(); })
          .build();
  return cls;
}

std::shared_ptr<TextInputMode> TextInputMode::current() {
  return objectAs<TextInputMode>(inputMode::currentInputMode(runtimeClass()));
}

void TextInputMode::switchCurrentMode(const std::string& identifier, const std::optional<std::string>& language) {
  // The identifier is not checked against activeInputModes, and choosing the same one again still
  // makes a new object and posts again.
  makeCurrent(make<TextInputMode>(identifier, language));
}

void TextInputMode::startDictation() { makeCurrent(make<TextInputMode>(kDictation, kDictation)); }

PF_REGISTER_CLASS("UITextInputMode", &TextInputMode::runtimeClass);

}  // namespace pf
