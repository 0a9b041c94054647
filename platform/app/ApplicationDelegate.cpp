/*
 * Describes to the runtime which messages an application delegate may implement, built from the
 * message constants in Application.h so that names and signatures stay the same as those the
 * application object sends. The load code at the end calls the accessor, which builds the protocol
 * on its first call and returns the same pointer afterwards.
 */
#include "platform/app/ApplicationDelegate.h"

#include "platform/app/Application.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/Protocol.h"

namespace pf {

Protocol* applicationDelegateProtocol() {
  namespace appDelegate = msg::UIApplicationDelegate;
  // A function-local static, so the builder runs once even when threads race to the first call.
  // The `false` on each method marks it optional.
  static Protocol* p = ProtocolBuilder("UIApplicationDelegate")
                           .adopt("NSObject")
                           .method(appDelegate::applicationWillFinishLaunching, false)
                           .method(appDelegate::applicationDidFinishLaunching, false)
                           .method(appDelegate::applicationDidBecomeActive, false)
                           .method(appDelegate::applicationWillResignActive, false)
                           .method(appDelegate::applicationDidEnterBackground, false)
                           .method(appDelegate::applicationWillEnterForeground, false)
                           .method(appDelegate::applicationWillTerminate, false)
                           .method(appDelegate::applicationOpenURLOptions, false)
                           .method(appDelegate::applicationOpenURLSourceApplication, false)
                           .method(appDelegate::applicationHandleOpenURL, false)
                           .method(appDelegate::applicationShouldAllowExtensionPointIdentifier, false)
                           .build();
  return p;
}

PF_LOAD_CODE(applicationDelegateProtocol) { applicationDelegateProtocol(); }

}  // namespace pf
