/*
 * Builds attachments for share tests, runs the extension inside the test's own process and
 * collects the traces it leaves. The attachment makers each register one loader with an item
 * provider and differ in how that loader answers. An ExtensionApp launches its process once; its
 * exit hook and share() meet in exits_, which share() resets, waits on and reports. Nothing else
 * is reset here between shares, so stored paths and group files from an earlier share can show up
 * in a later outcome.
 */
#include "tests/share-extension/ShareTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/app/AppProcess.h"
#include "platform/app/UserDefaults.h"
#include "platform/device/URLMailbox.h"
#include "platform/dispatch/Queue.h"
#include "platform/extensions/Extension.h"
#include "platform/host/Env.h"
#include "platform/objects/Data.h"
#include "platform/objects/URLObject.h"
#include "platform/uikit/AlertController.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/Progress.h"
#include "platform/uikit/View.h"
#include "platform/uikit/ViewController.h"
#include "share-extension/Classes/ShareValues.h"

namespace sharetest {
namespace ip = pf::msg::NSItemProvider;
namespace fs = std::filesystem;

pf::Id fileAttachment(const std::string& type, const fs::path& path) {
  pf::Id provider = pf::ItemProvider::make();
  pf::URL url = pf::URL::fileURL(path.string(), false);
  // The URL is captured by value because the loader may run after this function has returned.
  ip::registerItemForTypeIdentifier(provider, type, [url](ip::ItemCompletion done, pf::Class*, const pf::Id&) {
    done(pf::make<pf::URLObject>(url), std::nullopt);
  });
  return provider;
}

pf::Id dataAttachment(const std::string& type, const std::string& text) {
  pf::Id provider = pf::ItemProvider::make();
  pf::Id data = pf::make<pf::Data>(pf::Bytes::fromString(text));
  ip::registerItemForTypeIdentifier(
      provider, type, [data](ip::ItemCompletion done, pf::Class*, const pf::Id&) { done(data, std::nullopt); });
  return provider;
}

pf::Id silentAttachment(const std::string& type) {
  pf::Id provider = pf::ItemProvider::make();
  // The completion is dropped uncalled, so a share of this attachment ends only if the extension
  // stops waiting by itself.
  ip::registerItemForTypeIdentifier(provider, type, [](ip::ItemCompletion, pf::Class*, const pf::Id&) {});
  return provider;
}

pf::Id failingAttachment(const std::string& type) {
  pf::Id provider = pf::ItemProvider::make();
  ip::registerItemForTypeIdentifier(provider, type, [](ip::ItemCompletion done, pf::Class*, const pf::Id&) {
    done(nullptr, pf::Error(pf::NSItemProviderErrorDomain, -1000));
  });
  return provider;
}

// The host app belongs to the group either way, so without the app group only the extension lacks
// it.
ExtensionApp::ExtensionApp(bool withAppGroup)
    : app_({.bundleIdentifier = handvelle::appID,
            .appGroups = withAppGroup ? std::vector<std::string>{handvelle::groupID} : std::vector<std::string>{},
            .otherApps = {{kHostApp, {"veskmobileinhouse"}, {handvelle::groupID}}}}) {
  app_.launch(nullptr);
  // The hook holds this object's address, so the object must stay in place while the process can
  // exit. A nonzero status fails the test but still counts as an exit.
  app_.process().setExitHook([this](int status) {
    EXPECT_EQ(0, status);
    ++exits_;
  });
}

fs::path ExtensionApp::makeFile(const std::string& relative, const std::string& content) {
  fs::path path = app_.process().container().tmp / relative;
  // The relative path may name subfolders: "a/b.txt" first creates "a".
  EXPECT_TRUE(pf::Env::posix().makeDirectories(path.parent_path()).ok());
  EXPECT_TRUE(pf::Env::posix().writeFileAtomically(path, pf::Bytes::fromString(content)).ok());
  return path;
}

fs::path ExtensionApp::groupContainer() { return app_.device().groupContainerPath(handvelle::groupID); }

ShareOutcome ExtensionApp::share(const std::vector<pf::Id>& attachments, double realTimeout) {
  exits_ = 0;
  pf::Id controller =
      pf::extensionMain(handvelle::kPrincipalClassName, {pf::ExtensionItem::make(nullptr, attachments)});
  EXPECT_NE(nullptr, controller);
  pf::Id context = pf::msg::UIViewController::extensionContext(controller);
  // Asks the context afresh on each call; a missing context counts as not completed.
  auto completed = [&] {
    auto* c = pf::objectAs<pf::ExtensionContext>(context.get());
    return c && c->outcome().completed;
  };
  EXPECT_TRUE(pf::runMainLoopUntil([&] { return exits_ > 0 || completed(); }, 60, realTimeout));
  // Runs what is still queued once the wait ends, so that a second exit or a late completion is in
  // the counts read below.
  pf::drainMainQueue();

  ShareOutcome outcome;
  outcome.exits = exits_;
  outcome.completed = completed();
  auto defaults = pf::UserDefaults::suite(handvelle::groupID);
  // No stored array leaves recorded empty as an optional, while a stored empty array gives an
  // empty list. An entry that is not a string becomes "?".
  if (auto list = pf::msg::NSUserDefaults::arrayForKey(defaults, handvelle::kSharedPathsKey)) {
    outcome.recorded.emplace();
    for (const auto& entry : *list) outcome.recorded->push_back(entry.asString() ? *entry.asString() : "?");
  }
  if (auto names = pf::Env::posix().list(groupContainer()))
    for (const auto& name : *names)
      if (name != "Library") outcome.groupFiles.push_back(name);
  // Sorted so that tests can compare names whatever order the listing gave.
  std::sort(outcome.groupFiles.begin(), outcome.groupFiles.end());
  if (auto urls = pf::URLMailbox(app_.deviceRoot()).takeAll(kHostApp))
    for (const auto& delivery : *urls) outcome.hostURLs.push_back(delivery.url);
  for (pf::Id shown = pf::msg::UIViewController::presentedViewController(controller); shown;
       shown = pf::msg::UIViewController::presentedViewController(shown)) {
    // A controller whose view has no window is not on screen: it is skipped, but the walk goes on
    // to what it presents.
    if (pf::msg::UIView::window(pf::msg::UIViewController::view(shown)))
      outcome.alerts.push_back(pf::msg::UIAlertController::message(shown).value_or("?"));
  }
  return outcome;
}

}  // namespace sharetest
