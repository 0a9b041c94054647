#include "platform/uikit/ApplicationWindows.h"

#include "platform/app/Application.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/LoadCode.h"
#include "platform/uikit/Window.h"

namespace pf {

// A category on UIApplication, added when the library loads.
PF_LOAD_CODE(applicationWindows) {
  Class* application = Application::runtimeClass();
  addMethod(application, msg::UIApplication::windows, [](Application*, Sel) { return Window::allWindows(); });
  addMethod(application, msg::UIApplication::keyWindow, [](Application*, Sel) { return Window::keyWindow(); });
}

}  // namespace pf
