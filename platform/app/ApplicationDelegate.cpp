#include "platform/app/ApplicationDelegate.h"

#include "platform/app/Application.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/Protocol.h"

namespace pf {

Protocol* applicationDelegateProtocol() {
  namespace d = msg::UIApplicationDelegate;
  static Protocol* p = ProtocolBuilder("UIApplicationDelegate")
                           .adopt("NSObject")
                           .method(d::applicationWillFinishLaunching, false)
                           .method(d::applicationDidFinishLaunching, false)
                           .method(d::applicationDidBecomeActive, false)
                           .method(d::applicationWillResignActive, false)
                           .method(d::applicationDidEnterBackground, false)
                           .method(d::applicationWillEnterForeground, false)
                           .method(d::applicationWillTerminate, false)
                           .method(d::applicationOpenURLOptions, false)
                           .method(d::applicationOpenURLSourceApplication, false)
                           .method(d::applicationHandleOpenURL, false)
                           .method(d::applicationShouldAllowExtensionPointIdentifier, false)
                           .build();
  return p;
}

PF_LOAD_CODE(applicationDelegateProtocol) { applicationDelegateProtocol(); }

}  // namespace pf
