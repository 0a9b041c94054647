// Share sheets, document pickers and the mail composer under secure open-in.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/objects/String.h"
#include "platform/objects/URLObject.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/Constants.h"
#include "platform/uikit/DocumentControllers.h"
#include "platform/uikit/Sharing.h"
#include "tests/dlp/OpenInApp.h"

namespace {

namespace avc = pf::msg::UIActivityViewController;
namespace pick = pf::msg::UIDocumentPickerViewController;
namespace vc = pf::msg::UIViewController;
using Controller = pf::DocumentInteractionController;
using openintest::OpenInApp;

// What the shown activity of TYPE was handed when performed.
std::vector<pf::Id> performed(const pf::Id& sheet, const std::string& type) {
  // Takes the first shown activity whose type matches and returns what it recorded when performed,
  // so the user's pick has to come before this call.
  for (const pf::Id& activity : pf::ActivityViewController::shownActivities(sheet))
    if (pf::msg::UIActivity::activityType(activity) == type)
      return pf::objectAs<pf::Activity>(activity.get())->performedItems();
  // This failure is not fatal and the caller goes on with an empty list; without it, a check that
  // expects no items would also pass for an activity that was never shown.
  ADD_FAILURE() << type << " not shown";
  return {};
}

TEST(LWSharing, ASheetOutsideAnInteractionIsEmptyAndInsideAskedPerActivity) {
  OpenInApp host;
  // Both lists go in non-empty, because a sheet made from nothing would come back empty whatever
  // the policy.
  pf::Id own = pf::ActivityViewController::make({pf::makeString("secret")},
                                                {pf::classCreateInstance(pf::Activity::runtimeClass())});
  EXPECT_TRUE(avc::activityItems(own).empty());
  EXPECT_TRUE(avc::applicationActivities(own).empty());

  // Inside a document interaction's options menu: mail is refused (nil, so
  // nothing is handed over), copy passes while the clipboard policy allows.
  host.policies().pasteboardPolicy = 1;
  pf::Id controller = Controller::make(OpenInApp::document());
  ASSERT_TRUE(
      pf::msg::UIDocumentInteractionController::presentOptionsMenuFromRect(controller, pf::CGRect{}, nullptr, true));
  pf::Id sheet = Controller::menuShareSheet(controller);
  // The sheet holds one wrapper in place of the URL, so the decision falls when an activity asks
  // for its item and not when the sheet is built: the same sheet gives mail nothing and copy the
  // document.
  ASSERT_EQ(avc::activityItems(sheet).size(), 1u);
  EXPECT_EQ(pf::objectGetClassName(avc::activityItems(sheet).front().get()), "_LWActivityItemSource");
  // The pick itself succeeds although mail is refused; the refusal shows only in the items the
  // activity was handed.
  ASSERT_TRUE(pf::ActivityViewController::userPicksActivity(sheet, UIActivityTypeMail));
  EXPECT_TRUE(performed(sheet, UIActivityTypeMail).empty());
  ASSERT_TRUE(pf::ActivityViewController::userPicksActivity(sheet, UIActivityTypeCopyToPasteboard));
  auto copied = performed(sheet, UIActivityTypeCopyToPasteboard);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(*pf::urlOf(copied.front()), OpenInApp::document());
  Controller::userDismissesMenu(controller);
  EXPECT_TRUE(host.notices().empty());  // copy was the last decision, and allowed
}

// After a refused target the controller holds the dummy; its next options
// menu builds the share sheet from the document again, so an allowed
// activity gets the document and not a dummy that names no file.
TEST(LWSharing, AShareSheetAfterARefusalHandsAnAllowedActivityTheDocument) {
  OpenInApp host;
  // Clipboard policy 1 lets copy through while com.example.other stays outside the whitelist, so
  // one controller meets first a refusal and then an allowed activity.
  host.policies().pasteboardPolicy = 1;
  pf::Id controller = Controller::make(OpenInApp::document());
  ASSERT_TRUE(
      pf::msg::UIDocumentInteractionController::presentOptionsMenuFromRect(controller, pf::CGRect{}, nullptr, true));
  ASSERT_TRUE(Controller::userPicksApplication(controller, "com.example.other"));
  // Read before the menu is presented again, because that presentation puts the document back into
  // the controller.
  const std::optional<pf::URL> dummy = pf::msg::UIDocumentInteractionController::url(controller);
  ASSERT_TRUE(dummy);
  EXPECT_NE(*dummy, OpenInApp::document());

  ASSERT_TRUE(
      pf::msg::UIDocumentInteractionController::presentOptionsMenuFromRect(controller, pf::CGRect{}, nullptr, true));
  EXPECT_EQ(pf::msg::UIDocumentInteractionController::url(controller), OpenInApp::document());
  pf::Id sheet = Controller::menuShareSheet(controller);
  ASSERT_TRUE(pf::ActivityViewController::userPicksActivity(sheet, UIActivityTypeCopyToPasteboard));
  auto copied = performed(sheet, UIActivityTypeCopyToPasteboard);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(*pf::urlOf(copied.front()), OpenInApp::document());
  Controller::userDismissesMenu(controller);
}

TEST(LWSharing, ExcludedTypesGainPrintAndCopyForAnAuthorizedApp) {
  OpenInApp host;
  pf::Id sheet = pf::ActivityViewController::make({});
  avc::setExcludedActivityTypes(sheet, std::vector<std::string>{"own"});
  // The two types follow the app's own and are worked out when the list is read, not stored with
  // it: once the authorization state is 0, the same sheet returns just "own" although nothing was
  // set again.
  EXPECT_EQ(avc::excludedActivityTypes(sheet),
            (std::vector<std::string>{"own", UIActivityTypePrint, UIActivityTypeCopyToPasteboard}));
  host.policies().authState = 0;
  EXPECT_EQ(avc::excludedActivityTypes(sheet), std::vector<std::string>{"own"});
}

// A missing file reads as an empty string, so comparing the result with one space also shows that
// the file exists.
std::string contents(const pf::URL& url) {
  std::ifstream in(url.path());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LWSharing, ExportAndMovePickersGetOneOneSpaceFile) {
  OpenInApp host;
  const pf::URL a = OpenInApp::document("a.pdf");
  const pf::URL b = OpenInApp::document("b.txt");
  pf::Class* picker = pf::DocumentPicker::pickerClass();
  for (std::uint64_t mode : {2u, 3u}) {
    pf::Id one = pick::initWithURL(pf::msg::NSObject::alloc(picker), a, mode);
    auto urls = pick::documentURLs(one);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_NE(urls[0], a);
    EXPECT_EQ(urls[0].pathExtension(), "pdf");
    EXPECT_EQ(contents(urls[0]), " ");
    // Several documents shrink to one file that takes its extension from the first: a.pdf and
    // b.txt together give a single .pdf.
    pf::Id many = pick::initWithURLs(pf::msg::NSObject::alloc(picker), std::vector<pf::URL>{a, b}, mode);
    ASSERT_EQ(pick::documentURLs(many).size(), 1u);
    EXPECT_EQ(pick::documentURLs(many)[0].pathExtension(), "pdf");
    // With no document there is nothing to replace, and the picker stays empty instead of gaining
    // a dummy.
    pf::Id none = pick::initWithURLs(pf::msg::NSObject::alloc(picker), std::vector<pf::URL>{}, mode);
    EXPECT_TRUE(pick::documentURLs(none).empty());
  }
  pf::Id menu = pick::initWithURL(pf::msg::NSObject::alloc(pf::DocumentPicker::menuClass()), b, 2);
  EXPECT_NE(pick::documentURLs(menu)[0], b);
  // Modes 0 and 1 bring documents into the app instead of handing them out, so the URL passes
  // unchanged even under policy 2.
  for (std::uint64_t mode : {0u, 1u})
    EXPECT_EQ(pick::documentURLs(pick::initWithURL(pf::msg::NSObject::alloc(picker), a, mode)),
              std::vector<pf::URL>{a});
  // The policy counts at the moment a picker is initialised: on the same host, export mode 2 now
  // keeps the document.
  host.policies().openInPolicy = 1;
  EXPECT_EQ(pick::documentURLs(pick::initWithURL(pf::msg::NSObject::alloc(picker), a, 2)), std::vector<pf::URL>{a});
}

TEST(LWSharing, TheMailComposerFollowsTheMailLinkDecision) {
  OpenInApp host;
  host.policies().openInPolicy = 0;
  EXPECT_FALSE(pf::msg::MFMailComposeViewController::canSendMail(pf::MailComposeViewController::runtimeClass()));
  EXPECT_EQ(pf::MailComposeViewController::userWantsToMail(), nullptr);
  EXPECT_TRUE(host.notices().empty());  // canSendMail reports nothing
  // Creating the composer directly skips the canSendMail question, so the initializer itself has
  // to refuse: it returns nil and reports one notice that ends in the open-in policy, here 0.
  pf::Id refused = vc::initWithNibName(pf::msg::NSObject::alloc(pf::MailComposeViewController::runtimeClass()),
                                       std::nullopt, nullptr);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(host.notices(), std::vector<std::string>{"notice:openIn:0"});
  host.policies().openInPolicy = 1;
  EXPECT_NE(pf::MailComposeViewController::userWantsToMail(), nullptr);
}

}  // namespace
