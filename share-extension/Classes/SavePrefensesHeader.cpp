#include "platform/app/Application.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "share-extension/Classes/ShareValues.h"
#include "share-extension/Classes/ShareViewController.h"

namespace handvelle {
namespace {

// Opens the host app and ends the extension (main queue).
void openHostAppAndExit() {
  pf::Id app = pf::msg::UIApplication::sharedApplication(pf::Application::runtimeClass());
  if (auto url = pf::URL::parse(urlScheme)) pf::msg::UIApplication::openURL(app, *url);
  pf::exitProcess(0);
}

}  // namespace

pf::Class* SavePrefensesHeader::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("savePrefensesHeader", pf::ViewController::runtimeClass())
          .native<SavePrefensesHeader>()
          .method(msg::savePrefensesHeader::onCompletitionCallBack,
                  [](pf::Object*, pf::Sel, const std::vector<std::string>& paths, const pf::Id& defaults) {
                    pf::Plist::Array list;
                    for (const auto& path : paths) list.emplace_back(path);
                    // The paths are on disk before the host app is opened to read them.
                    // The block keeps its queue until it has run.
                    auto queue = pf::Queue::makeSerial(appID);
                    queue->async([queue, list = std::move(list), defaults] {
                      pf::msg::NSUserDefaults::setObject(defaults, pf::Plist(list), kSharedPathsKey);
                      pf::msg::NSUserDefaults::synchronize(defaults);
                      pf::Queue::main()->async(openHostAppAndExit);
                    });
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("savePrefensesHeader", &SavePrefensesHeader::runtimeClass);

}  // namespace handvelle
