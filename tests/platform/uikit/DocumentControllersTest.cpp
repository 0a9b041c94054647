/*
 * Drives the document-interaction menus, the document picker and browser, the mail composer, the
 * edit menu and the preview controller as a user would, and checks that their work passes through
 * methods exchanged on their classes. recordExchange wraps a method so that running it notes its
 * selector, and reached asks for that note by name alone. Exchanges stay in place, so a test
 * clears the notes before a step whose selector an earlier step could already have noted. The
 * fixture gives the tests a key window, a root controller to present from and one other installed
 * app.
 */
#include "platform/uikit/DocumentControllers.h"

#include <gtest/gtest.h>

#include "platform/dispatch/Queue.h"
#include "platform/objects/URLObject.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/Constants.h"
#include "platform/uikit/Sharing.h"
#include "platform/uikit/Window.h"
#include "tests/support/ExchangeRecorder.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace dic = pf::msg::UIDocumentInteractionController;
namespace dd = pf::msg::UIDocumentInteractionControllerDelegate;
namespace picker = pf::msg::UIDocumentPickerViewController;
namespace vc = pf::msg::UIViewController;
namespace root = pf::msg::NSObject;

// Filled by the delegate class below, whose methods capture nothing and so need a log outside
// themselves. SetUp empties it for each test.
std::vector<std::string> gDelegateLog;

// A document-interaction delegate that hands every target a stand-in file,
// as an open-in policy would, and notes the dismissals.
pf::Class* swappingDelegateClass() {
  static pf::Class* cls =
      pf::ClassBuilder("TestSwappingDocumentDelegate", "NSObject")
          .method(dd::willBeginSendingToApplication,
                  [](pf::Object*, pf::Sel, const pf::Id& controller, const std::optional<std::string>& app) {
                    gDelegateLog.push_back("willBegin " + app.value_or("nil"));
                    // Changes the controller's URL during the callback. This takes effect only if
                    // the controller reads its URL after the delegate returns, which the first
                    // test checks.
                    dic::setURL(controller, pf::URL::fileURL("/tmp/stand-in.pdf"));
                  })
          .method(dd::didDismissOpenInMenu,
                  [](pf::Object*, pf::Sel, const pf::Id&) { gDelegateLog.push_back("open-in"); })
          .method(dd::didDismissOptionsMenu,
                  [](pf::Object*, pf::Sel, const pf::Id&) { gDelegateLog.push_back("options"); })
          .build();
  return cls;
}

class DocumentControllersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The open-in menu lists other installed apps, so one must exist on the device before a menu
    // is shown.
    ASSERT_TRUE(app_.device().installApp({"com.example.viewer", {"viewer"}, {}}).ok());
    window_ = pf::Window::make();
    root_ = pf::ViewController::make(pf::ViewController::runtimeClass());
    pf::msg::UIWindow::setRootViewController(window_, root_);
    pf::msg::UIWindow::makeKeyAndVisible(window_);
    view_ = vc::view(root_);
    gDelegateLog.clear();
    // Last in the set-up, because showing the window may itself run methods that an earlier test
    // has exchanged.
    lwtest::clearReached();
  }
  void TearDown() override { pf::drainMainQueue(); }  // animated dismissals end within the test
  // Declared first and so destroyed last: the window, the root controller and its view are
  // released while the app still exists.
  lwtest::InProcessApp app_;
  std::shared_ptr<pf::Window> window_;
  pf::Id root_;
  pf::Id view_;
};

// Opens all four menus, two to the end with a pick and two just to dismiss them, and checks the
// delegate's log and the URL that was sent on the way.
TEST_F(DocumentControllersTest, MenusAndPicksReachTheExchangedDocumentInteractionMethods) {
  pf::Class* cls = pf::DocumentInteractionController::runtimeClass();
  // There are two loops because a braced list must hold pointers of one type, and the rectangle
  // and bar-button messages take different arguments.
  for (const auto* m : {&dic::presentOptionsMenuFromRect, &dic::presentOpenInMenuFromRect})
    lwtest::recordExchange(cls, *m);
  for (const auto* m : {&dic::presentOptionsMenuFromBarButtonItem, &dic::presentOpenInMenuFromBarButtonItem})
    lwtest::recordExchange(cls, *m);
  lwtest::recordExchange(cls, dic::dismissMenuAnimated);
  lwtest::recordExchange(cls, dic::applications);
  lwtest::clearReached();

  const pf::URL document = pf::URL::fileURL("/tmp/report.pdf");
  pf::Id controller = pf::DocumentInteractionController::make(document);
  pf::Id delegate = root::init(root::alloc(swappingDelegateClass()));
  dic::setDelegate(controller, delegate);

  ASSERT_TRUE(dic::presentOpenInMenuFromRect(controller, pf::CGRect{}, view_, true));
  EXPECT_EQ(std::vector<std::string>{"com.example.viewer"},
            pf::DocumentInteractionController::shownApplications(controller))
      << "every other installed app, through _applications:";
  ASSERT_TRUE(pf::DocumentInteractionController::userPicksApplication(controller, "com.example.viewer"));
  auto sent = pf::DocumentInteractionController::sentURLs(controller);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("/tmp/stand-in.pdf", sent[0].second->path()) << "the URL is read after the delegate was told";
  EXPECT_EQ((std::vector<std::string>{"willBegin com.example.viewer", "open-in"}), gDelegateLog);

  gDelegateLog.clear();
  // The delegate left its own file on the controller, so the document is put back before the next
  // menu.
  dic::setURL(controller, document);
  ASSERT_TRUE(dic::presentOptionsMenuFromBarButtonItem(controller, nullptr, true));
  pf::Id sheet = pf::DocumentInteractionController::menuShareSheet(controller);
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(pf::DocumentInteractionController::userPicksActivity(controller, UIActivityTypeCopyToPasteboard));
  EXPECT_EQ(std::vector<std::string>{"options"}, gDelegateLog);

  // The picks above used the open-in menu from a rectangle and the options menu from a bar button.
  // These calls cover the two remaining combinations and the dismissal by the user.
  dic::presentOptionsMenuFromRect(controller, pf::CGRect{}, view_, false);
  pf::DocumentInteractionController::userDismissesMenu(controller);
  dic::presentOpenInMenuFromBarButtonItem(controller, nullptr, false);
  pf::DocumentInteractionController::userDismissesMenu(controller);
  // Nothing was cleared since the exchanges were made, so the notes of the whole test are checked
  // together here.
  for (const char* s : {"presentOptionsMenuFromRect:inView:animated:", "presentOptionsMenuFromBarButtonItem:animated:",
                        "presentOpenInMenuFromRect:inView:animated:", "presentOpenInMenuFromBarButtonItem:animated:",
                        "dismissMenuAnimated:", "_applications:"})
    EXPECT_TRUE(lwtest::reached(s)) << s;
}

TEST_F(DocumentControllersTest, PickersMenusAndBrowsersReachTheirExchangedMethods) {
  pf::Class* pickers = pf::DocumentPicker::pickerClass();
  lwtest::recordExchange(pickers, picker::initWithURL);
  lwtest::recordExchange(pickers, picker::initWithURLs);
  lwtest::recordExchange(pickers, vc::viewWillAppear);
  lwtest::recordExchange(pickers, vc::viewWillDisappear);
  lwtest::recordExchange(pf::DocumentPicker::browserClass(), vc::viewWillAppear);
  lwtest::recordExchange(pf::DocumentPicker::browserClass(), vc::viewWillDisappear);
  lwtest::recordExchange(pf::DocumentPicker::menuClass(), picker::initWithURL);
  lwtest::clearReached();

  const pf::URL document = pf::URL::fileURL("/tmp/report.pdf");
  // Allocates and initializes in two messages, as calling code does, so the exchanged initializer
  // is the one that runs.
  pf::Id exporter = picker::initWithURL(root::alloc(pickers), document,
                                        static_cast<std::uint64_t>(pf::DocumentPickerMode::ExportToService));
  EXPECT_TRUE(lwtest::reached("initWithURL:inMode:"));
  EXPECT_EQ(std::optional<std::string>(), vc::nibName(exporter)) << "the nib initializer ran";
  vc::presentViewController(root_, exporter, true, nullptr);
  EXPECT_TRUE(lwtest::reached("viewWillAppear:"));
  pf::DocumentPicker::userPicksDocuments(exporter);
  // The picker was presented with animation, so its dismissal after the pick is complete only when
  // the main queue has run.
  pf::drainMainQueue();
  EXPECT_TRUE(lwtest::reached("viewWillDisappear:"));
  EXPECT_FALSE(vc::presentedViewController(root_));

  lwtest::clearReached();
  picker::initWithURLs(root::alloc(pickers), {document, document}, 3);
  EXPECT_TRUE(lwtest::reached("initWithURLs:inMode:"));
  // The picker and the menu class are both recorded under initWithURL:inMode:. Without clearing, a
  // note left by a picker would satisfy the check meant for the menu class.
  lwtest::clearReached();
  picker::initWithURL(root::alloc(pf::DocumentPicker::menuClass()), document, 2);
  EXPECT_TRUE(lwtest::reached("initWithURL:inMode:"));

  // viewWillAppear: was noted for the picker already, and the note does not tell which class ran
  // it. Clearing makes the next checks speak for the browser.
  lwtest::clearReached();
  pf::Id browser =
      picker::initForOpeningFilesWithContentTypes(root::alloc(pf::DocumentPicker::browserClass()), {"public.item"});
  vc::presentViewController(root_, browser, false, nullptr);
  EXPECT_TRUE(lwtest::reached("viewWillAppear:"));
  vc::dismissViewController(browser, false, nullptr);
  EXPECT_TRUE(lwtest::reached("viewWillDisappear:"));
}

TEST_F(DocumentControllersTest, MailComposerReachesItsExchangedClassCheckAndInitializer) {
  pf::Class* mail = pf::MailComposeViewController::runtimeClass();
  lwtest::recordExchange(mail, pf::msg::MFMailComposeViewController::canSendMail);
  lwtest::recordExchange(mail, vc::initWithNibName);
  lwtest::clearReached();
  EXPECT_TRUE(pf::MailComposeViewController::userWantsToMail());
  EXPECT_TRUE(lwtest::reached("canSendMail"));
  EXPECT_TRUE(lwtest::reached("initWithNibName:bundle:"));

  lwtest::clearReached();
  // This setting belongs to the class and not to an instance, so it is set back to true below for
  // whatever runs later.
  pf::MailComposeViewController::setMailAccountConfigured(false);
  EXPECT_FALSE(pf::MailComposeViewController::userWantsToMail());
  // With no account the class check answers false and no composer is created, so its initializer
  // must stay unnoted.
  EXPECT_FALSE(lwtest::reached("initWithNibName:bundle:"));
  pf::MailComposeViewController::setMailAccountConfigured(true);

  lwtest::clearReached();
  // Makes a plain view controller to show that the exchange stayed on the composer's class. Had it
  // changed the inherited method, this initializer would be noted as well.
  pf::ViewController::make(pf::ViewController::runtimeClass());
  EXPECT_FALSE(lwtest::reached("initWithNibName:bundle:")) << "the composer's own initializer was exchanged";
}

TEST_F(DocumentControllersTest, EditMenuAsksTheExchangedCalloutBarForEachAction) {
  // Static because the exchanged method outlives the test and reads the flag on every call.
  static bool suppressCopy = false;
  lwtest::exchangeWith(pf::EditMenu::calloutBarClass(), pf::msg::UICalloutBar::targetForAction, [](const auto& r) {
    // The returned body holds the replacement by reference, so the replacement has to live as long
    // as the class uses this method.
    return [&r](pf::Object* self, pf::Sel, pf::Sel action) -> pf::Id {
      lwtest::noteReached(r.target().name());
      // A null target means that nobody takes the action, so the bar leaves it out. Other actions
      // go on to the original method.
      if (suppressCopy && action == pf::msg::UIResponderStandardEditActions::copy.sel()) return nullptr;
      return r.original()(self, action);
    };
  });
  lwtest::recordExchange(pf::EditMenu::menuControllerClass(), pf::msg::UIMenuController::setMenuItems);
  lwtest::clearReached();

  static int copies = 0;
  // The menu item and the view's method share this one selector, which is how the custom item
  // finds its target.
  static const pf::Message<void(const pf::Id&)> share{"shareNote:"};
  pf::Class* text =
      pf::ClassBuilder("TestEditableView", pf::View::runtimeClass())
          .method(pf::msg::UIResponderStandardEditActions::copy, [](pf::Object*, pf::Sel, const pf::Id&) { ++copies; })
          .method(pf::msg::UIResponderStandardEditActions::paste, [](pf::Object*, pf::Sel, const pf::Id&) {})
          .method(share, [](pf::Object*, pf::Sel, const pf::Id&) {})
          .build();
  pf::Id view = pf::View::make(text, pf::CGRect{});
  pf::Id menu = pf::msg::UIMenuController::sharedMenuController(pf::EditMenu::menuControllerClass());
  pf::msg::UIMenuController::setMenuItems(menu, {pf::EditMenu::makeMenuItem("Share", share.sel())});
  EXPECT_TRUE(lwtest::reached("setMenuItems:"));

  // Two standard actions come from the methods the view implements, and the third from the custom
  // menu item, listed after them.
  EXPECT_EQ((std::vector<std::string>{"copy:", "paste:", "shareNote:"}), pf::EditMenu::userShowsEditMenu(view));
  EXPECT_TRUE(lwtest::reached("targetForAction:"));
  EXPECT_TRUE(pf::EditMenu::userTapsMenuAction("copy:"));
  EXPECT_EQ(1, copies);

  // The view still implements copy:, so its absence from the next list is due to the callout bar's
  // answer alone. A tap on it is then refused too, as it is not on show.
  suppressCopy = true;
  EXPECT_EQ((std::vector<std::string>{"paste:", "shareNote:"}), pf::EditMenu::userShowsEditMenu(view));
  EXPECT_FALSE(pf::EditMenu::userTapsMenuAction("copy:"));
  // The exchange stays in place after the test, so the flag must not stay set. The shared menu
  // controller's items are emptied below for the same reason.
  suppressCopy = false;
  pf::EditMenu::userDismissesEditMenu();
  pf::msg::UIMenuController::setMenuItems(menu, {});
}

TEST_F(DocumentControllersTest, PreviewControllerFoundByNameAnswersItsCurrentItemURL) {
  // Found through the runtime by its name, as code would that does not link against the class.
  pf::Class* preview = pf::lookUpClass("QLPreviewController");
  ASSERT_NE(nullptr, preview);
  namespace ql = pf::msg::QLPreviewController;
  pf::Class* source =
      pf::ClassBuilder("TestPreviewSource", "NSObject")
          .method(ql::numberOfPreviewItems, [](pf::Object*, pf::Sel, const pf::Id&) { return pf::Integer{1}; })
          .method(ql::previewItemAtIndex, [](pf::Object*, pf::Sel, const pf::Id&,
                                             pf::Integer) { return pf::makeURL(pf::URL::fileURL("/tmp/shown.pdf")); })
          .build();
  pf::Id controller = pf::ViewController::make(preview);
  pf::Id dataSource = root::init(root::alloc(source));
  ql::setDataSource(controller, dataSource);
  pf::Id item = ql::currentPreviewItem(controller);
  ASSERT_TRUE(item);
  EXPECT_EQ("/tmp/shown.pdf", ql::previewItemURL(item)->path());
  // The source reports one item, so index 0 is the only valid one and index 1 must give null, not
  // a call for an item that does not exist.
  ql::setCurrentPreviewItemIndex(controller, 1);
  EXPECT_FALSE(ql::currentPreviewItem(controller)) << "past the last item";
}

}  // namespace
