/*
 * Builds the UIScreen runtime class, whose main screen is created on first request and then shared
 * within an app process. Bounds and scale come straight from that native object.
 */
#include "platform/uikit/Screen.h"

#include "platform/app/PerProcess.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {

Class* Screen::runtimeClass() {
  static Class* cls = ClassBuilder("UIScreen")
                          .native<Screen>()
                          .method(msg::UIScreen::mainScreen,
                                  [](Class*, Sel) -> Id {
                                    static auto* shared = new PerProcess<Screen>();
                                    return shared->get([] { return make<Screen>(); });
                                  })
                          .method(msg::UIScreen::bounds, [](Screen* self, Sel) { return self->bounds(); })
                          .method(msg::UIScreen::scale, [](Screen* self, Sel) { return self->scale(); })
                          .build();
  return cls;
}

// Goes through the class message rather than the shared slot, so a replaced mainScreen is
// respected; the result is then cast to the native type.
std::shared_ptr<Screen> Screen::mainScreen() { return objectAs<Screen>(msg::UIScreen::mainScreen(runtimeClass())); }

PF_REGISTER_CLASS("UIScreen", &Screen::runtimeClass);

}  // namespace pf
