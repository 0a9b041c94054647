/*
 * These tests ask the helper whether a URL scheme may be opened and what a URL becomes when it may
 * not: itself, a launcher URL that carries it, or nothing. A test that needs engine state builds a
 * HookApp, launches it, sets up the engine, makes it ready and sets the policies, in that order,
 * before asking. The questions go to the helper as class messages, so a scoped replacement of one
 * member shows whether the decisions really send it. The member tests then check the scheme table,
 * the escaping and the declared schemes on their own.
 */
#include "dlp/LWOpenURLHelper.h"

#include <gtest/gtest.h>

#include "platform/foundation/SystemLog.h"
#include "tests/support/PythonPeer.h"
#include "tests/dlp/ScopedMethod.h"
#include "tests/engine/hooks/HookApp.h"

namespace {

using hooks_test::HookApp;
using hooks_test::HookAppOptions;
namespace helper = lw::msg::LWOpenURLHelper;

// The receiver of the class messages below; no helper instance is made.
pf::Class* helperClass() { return LWOpenURLHelper::runtimeClass(); }
bool allowed(const std::string& scheme) { return helper::isSchemeAllowed(helperClass(), scheme); }
// The parse result is dereferenced unchecked, so the text must be a valid URL. std::nullopt means
// that the helper answered no URL at all, which differs from an unchanged or a rewritten one.
std::optional<std::string> replaced(const std::string& url) {
  auto answer = helper::allowedURLWithReplacedScheme(helperClass(), *pf::URL::parse(url));
  return answer ? std::optional<std::string>(answer->absoluteString()) : std::nullopt;
}

// A ready, authorized engine under open-in policy 2.
void readyUnderTheWhitelistPolicy(HookApp& app) {
  // The open-in whitelist is left alone, so a mail link starts out refused and becomes a launcher
  // URL until a test adds something that admits it.
  app.launch(nullptr);
  app.setUpEngine();
  app.makeReady();
  app.policies().authState = 1;
  app.policies().openInPolicy = 2;
}

// The text already holds an escape: its "%20" becomes "%2520" in the launcher, because the percent
// sign is escaped too. Decoding the parameter once therefore gives back exactly this text.
const std::string kMailURLText = "mailto:a@example.com?subject=Hi%20there";
// Everything but the unreserved characters is escaped, so the mail URL stays
// one parameter.
const std::string kLauncher = "postlark+launcher://?url=mailto%3Aa%40example.com%3Fsubject%3DHi%2520there";

// Engine state: absent, present but not ready, ready with policies.
enum class Engine { Absent, NotReady, Ready };

// One state of engine and policies with both answers for a mail link. A refused scheme may still
// have a URL, namely the launcher, so the two answers are listed separately.
struct Row {
  const char* name;
  Engine engine;
  std::int64_t authState;
  std::int64_t openIn;
  std::set<std::string> whitelist;
  bool schemeAllowed;              // for "mailto"
  std::optional<std::string> url;  // what kMailURLText becomes
};

TEST(LWOpenURLHelper, DecisionTable) {
  // The first two rows carry the allowing policy 1, so their refusal can only come from the
  // engine's state. Under policy 2 one whitelisted identifier out of the scheme's three is enough.
  // The last row whitelists a mail app under policy 7 and is still refused: the whitelist does not
  // help there.
  const Row rows[] = {
      {"no engine", Engine::Absent, 1, 1, {}, false, std::nullopt},
      {"not ready", Engine::NotReady, 1, 1, {}, false, std::nullopt},
      {"not authorized", Engine::Ready, 0, 1, {}, false, std::nullopt},
      {"open-in allowed", Engine::Ready, 1, 1, {}, true, kMailURLText},
      {"whitelisted mail app", Engine::Ready, 1, 2, {"com.apple.mobilemail"}, true, kMailURLText},
      {"mail activity whitelisted", Engine::Ready, 1, 2, {"com.apple.UIKit.activity.Mail"}, true, kMailURLText},
      {"no mail app whitelisted", Engine::Ready, 1, 2, {"com.example.other"}, false, kLauncher},
      {"open-in blocked", Engine::Ready, 1, 0, {}, false, std::nullopt},
      {"unknown policy", Engine::Ready, 1, 7, {"com.apple.mail"}, false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh app for each row keeps readiness and policies from carrying over to the next.
    HookApp app;
    app.launch(nullptr);
    if (row.engine != Engine::Absent) app.setUpEngine();
    if (row.engine == Engine::Ready) app.makeReady();
    app.policies().authState = row.authState;
    app.policies().openInPolicy = row.openIn;
    app.policies().openInWhitelist = row.whitelist;
    pf::SystemLogCapture quiet;
    EXPECT_EQ(allowed("mailto"), row.schemeAllowed);
    // With a whitelisted mail app under policy 2, "mailto" passes and "MailTo" does not; under
    // policy 1 both pass.
    EXPECT_EQ(allowed("MailTo"), row.schemeAllowed && row.openIn == 1);  // the app table knows "mailto" only
    EXPECT_EQ(replaced(kMailURLText), row.url);
    // Other schemes and the SDK's own pass unchanged, whatever the state.
    for (const char* scheme : {"https", "tel", "LanternWay", "lanternwaydc", ""})
      EXPECT_TRUE(allowed(scheme)) << scheme;
    // The answer keeps the original spelling, capitals included, though the SDK's own scheme is
    // recognised in either case.
    EXPECT_EQ(replaced("https://example.com/"), "https://example.com/");
    EXPECT_EQ(replaced("LANTERNWAY:///checkIn"), "LANTERNWAY:///checkIn");
  }
}

TEST(LWOpenURLHelper, TheHostAppsOwnSchemeCountsAsWhitelisted) {
  // Info.plist nests the schemes: CFBundleURLTypes is an array of dictionaries, and each holds its
  // own CFBundleURLSchemes array.
  pf::PlistDictionary type;
  type.set("CFBundleURLSchemes", pf::Plist::Array{pf::Plist("mailto")});
  pf::PlistDictionary info;
  info.set("CFBundleURLTypes", pf::Plist::Array{pf::Plist(type)});
  HookApp app(HookAppOptions{.infoPlist = info});
  app.launch(nullptr);
  app.setUpEngine();
  app.makeReady();
  app.policies().authState = 1;
  // No mail app is whitelisted, so under policy 2 only the declared scheme can admit the link.
  app.policies().openInPolicy = 2;
  EXPECT_TRUE(allowed("mailto"));
  EXPECT_FALSE(allowed("MAILTO"));  // declared exactly as written
  EXPECT_EQ(replaced(kMailURLText), kMailURLText);
}

TEST(LWOpenURLHelper, SchemeCheckingSwitches) {
  // The switch is the string "YES" here and a boolean in the configuration below; both forms must
  // count.
  pf::PlistDictionary settings;
  settings.set(kLWDisableSchemeBlockingKey, "YES");
  pf::PlistDictionary info;
  info.set("QV_LANTERNWAY", settings);
  {
    // The Info.plist switch holds before the engine is ready.
    HookApp app(HookAppOptions{.infoPlist = info});
    // The engine is not set up, a state in which a mail link is otherwise refused without even a
    // launcher URL.
    app.launch(nullptr);
    EXPECT_TRUE(allowed("mailto"));
    EXPECT_EQ(replaced(kMailURLText), kMailURLText);
    EXPECT_TRUE(helper::isURLSchemeCheckingDisabled(helperClass()));
  }
  // The app configuration's switch counts only while the engine is ready.
  HookApp app;
  app.launch(nullptr);
  app.setUpEngine();
  pf::PlistDictionary config;
  config.set(kLWDisableSchemeBlockingKey, true);
  app.policies().internalConfig = pf::Plist(config);
  // The configuration already holds the switch, so this refusal shows that readiness is what is
  // missing; makeReady() alone turns the answer.
  EXPECT_FALSE(allowed("mailto"));
  app.makeReady();
  EXPECT_TRUE(allowed("mailto"));
  EXPECT_EQ(replaced(kMailURLText), kMailURLText);
}

// The launcher URL of a mail link whose own query holds "&", "=", "+" and
// "?" carries it as one "url" parameter, as Python's urllib.parse reads it.
TEST(LWOpenURLHelper, TheLauncherCarriesTheWholeMailURL) {
  HookApp app;
  readyUnderTheWhitelistPolicy(app);
  pf::SystemLogCapture quiet;
  // Unescaped, the "&" of the first mail would start a second parameter "body", and the "+" signs
  // of the second would be read as spaces.
  const std::vector<std::string> mails{"mailto:a@b.c?subject=s&body=x", "mailto:a+b@c.d?subject=1+1=2?&cc=e@f.g"};
  std::vector<std::string> launchers;
  for (const std::string& mail : mails) {
    auto launcher = replaced(mail);
    ASSERT_TRUE(launcher);
    launchers.push_back(*launcher);
  }
  // The launchers arrive as arguments. A failed assertion in the script ends it with a nonzero
  // status, and otherwise it prints one decoded mail URL per line.
  auto run = lwtest::runPython(
      "import sys, urllib.parse\n"
      "for arg in sys.argv[1:]:\n"
      "    u = urllib.parse.urlsplit(arg)\n"
      "    q = urllib.parse.parse_qs(u.query, keep_blank_values=True)\n"
      "    assert u.scheme == 'postlark+launcher' and list(q) == ['url'] and len(q['url']) == 1, q\n"
      "    print(q['url'][0])\n",
      launchers);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, mails[0] + "\n" + mails[1] + "\n");
}

// The helper's own members, each a class message: the scheme table and its
// look-up as written, the launcher URL of mail links only, the host app's
// declared schemes (nil without URL types) and the scheme tests.
TEST(LWOpenURLHelper, MembersAnswerAsMessages) {
  // The members up to the encoding check are asked with no app running in this test, so their
  // answers need neither engine nor policies.
  EXPECT_EQ(
      helper::appSchemesMap(helperClass()),
      (helper::SchemesMap{{"mailto", {"com.apple.mail", "com.apple.mobilemail", "com.apple.UIKit.activity.Mail"}}}));
  EXPECT_EQ(helper::bundleIDsForScheme(helperClass(), "mailto"),
            (std::vector<std::string>{"com.apple.mail", "com.apple.mobilemail", "com.apple.UIKit.activity.Mail"}));
  // The look-up compares exactly, unlike isMailtoScheme below, and answers nil instead of an empty
  // list for a scheme it does not know.
  for (const char* scheme : {"MAILTO", "https", ""})
    EXPECT_EQ(helper::bundleIDsForScheme(helperClass(), scheme), std::nullopt);

  struct SchemeRow {
    const char* scheme;
    bool lanternway;
    bool mailto;
  };
  // "lanternwayd" and "mailto2" show that the whole scheme is compared, not a prefix, while case
  // is ignored.
  for (const SchemeRow& row : std::initializer_list<SchemeRow>{{"lanternway", true, false},
                                                               {"LanternWayDC", true, false},
                                                               {"lanternwayd", false, false},
                                                               {"MailTo", false, true},
                                                               {"mailto2", false, false},
                                                               {"", false, false}}) {
    EXPECT_EQ(helper::isLanternwayScheme(helperClass(), row.scheme), row.lanternway) << row.scheme;
    EXPECT_EQ(helper::isMailtoScheme(helperClass(), row.scheme), row.mailto) << row.scheme;
  }

  struct UrlRow {
    const char* url;
    std::optional<std::string> launcher;
  };
  for (const UrlRow& row :
       std::initializer_list<UrlRow>{{kMailURLText.c_str(), kLauncher},
                                     {"MAILTO:a@example.com", "postlark+launcher://?url=MAILTO%3Aa%40example.com"},
                                     {"https://example.com/?a=b", std::nullopt},
                                     {"relative/path", std::nullopt}}) {
    // The mail scheme is recognised in capitals and carried on as written. A URL with another
    // scheme, or with none, gives nil.
    auto launcher = helper::whitelistURLFromOriginalURL(helperClass(), *pf::URL::parse(row.url));
    EXPECT_EQ(launcher ? std::optional<std::string>(launcher->absoluteString()) : std::nullopt, row.launcher)
        << row.url;
  }
  EXPECT_EQ(helper::encodedStringFromURL(helperClass(), *pf::URL::parse("mailto:a+b@c.d?x=1&y")),
            "mailto%3Aa%2Bb%40c.d%3Fx%3D1%26y");

  {
    HookApp app;
    // The declared schemes come from the app's Info.plist, so an app is launched first.
    app.launch(nullptr);
    EXPECT_EQ(helper::applicationSupportedURLSchemes(helperClass()), std::nullopt);
  }
  // "two" is declared by both URL types and appears once in the merged set.
  pf::PlistDictionary first, second;
  first.set("CFBundleURLSchemes", pf::Plist::Array{pf::Plist("one"), pf::Plist("two")});
  second.set("CFBundleURLSchemes", pf::Plist::Array{pf::Plist("two"), pf::Plist("three")});
  pf::PlistDictionary info;
  info.set("CFBundleURLTypes", pf::Plist::Array{pf::Plist(first), pf::Plist(second)});
  HookApp app(HookAppOptions{.infoPlist = info});
  app.launch(nullptr);
  EXPECT_EQ(helper::applicationSupportedURLSchemes(helperClass()), (std::set<std::string>{"one", "two", "three"}));
}

// The decisions send the members: what the class answers for them is what
// the decisions follow.
TEST(LWOpenURLHelper, TheDecisionsSendTheMembers) {
  HookApp app;
  readyUnderTheWhitelistPolicy(app);
  // The built-in table does not list this app for "mailto", so the link stays refused until a
  // replacement below connects the two.
  app.policies().openInWhitelist = {"com.example.mailer"};
  pf::SystemLogCapture quiet;
  ASSERT_FALSE(allowed("mailto"));
  {
    // The replacement lasts until the end of its block, so each block starts again from the
    // refusing state.
    dlp_test::ScopedMethod schemes(helperClass(), helper::applicationSupportedURLSchemes, [](pf::Class*, pf::Sel) {
      return std::optional<std::set<std::string>>({"mailto"});
    });
    EXPECT_TRUE(allowed("mailto"));
  }
  {
    dlp_test::ScopedMethod table(helperClass(), helper::appSchemesMap, [](pf::Class*, pf::Sel) {
      return helper::SchemesMap{{"mailto", {"com.example.mailer"}}};
    });
    EXPECT_TRUE(allowed("mailto"));
  }
  {
    dlp_test::ScopedMethod encoded(helperClass(), helper::encodedStringFromURL,
                                   [](pf::Class*, pf::Sel, const pf::URL&) { return std::string("sent"); });
    EXPECT_EQ(replaced(kMailURLText), "postlark+launcher://?url=sent");
  }
  {
    // Now "tel" counts as mail and "mailto" does not: "mailto" passes like other schemes, while
    // "tel" is refused because the table has no app for it.
    dlp_test::ScopedMethod mail(helperClass(), helper::isMailtoScheme,
                                [](pf::Class*, pf::Sel, const std::string& scheme) { return scheme == "tel"; });
    EXPECT_TRUE(allowed("mailto"));
    EXPECT_FALSE(allowed("tel"));
    // With the mail replacement still in place, being the SDK's own scheme wins over counting as
    // mail.
    dlp_test::ScopedMethod own(helperClass(), helper::isLanternwayScheme,
                               [](pf::Class*, pf::Sel, const std::string&) { return true; });
    EXPECT_TRUE(allowed("tel"));
  }
  // With the replacements gone, the first answer is back.
  EXPECT_FALSE(allowed("mailto"));
}

}  // namespace
