// Copy and paste between app processes that are real, fresh OS processes on
// one device: the general pasteboard is device-wide, named pasteboards are
// shared within a team, and a waiting app sees another's copy live.
#include <gtest/gtest.h>

#include <string>

#include "platform/uikit/Pasteboard.h"
#include "tests/support/AppProcessRunner.h"

namespace {

namespace pb = pf::msg::UIPasteboard;
using pf::Bytes;
using pf::Id;

// Both teams use this same name, so finding or missing the pasteboard depends on the team and not
// on a different spelling.
const char* const kTeamNotes = "team-notes";

LW_APP_MAIN(HostCopies) {
  Id general = pf::Pasteboard::general();
  pb::setString(general, std::string("from the host"));
  // Adding keeps the string written before, so the general pasteboard now holds two items. The
  // teammate process counts on that.
  pb::addItems(general, pf::PasteboardItems{{{"com.example.private", Bytes{0, 1, 2}}}});
  Id notes = pf::Pasteboard::withName(kTeamNotes, true);
  if (!notes) return 1;
  pb::setString(notes, std::string("for my team"));
  // A newly made named pasteboard starts at zero, and the one write above brings it to 1.
  EXPECT_EQ(1, pb::changeCount(notes));
  return 0;
}

LW_APP_MAIN(TeammatePastesAndCopies) {
  Id general = pf::Pasteboard::general();
  EXPECT_EQ("from the host", pb::string(general));
  EXPECT_EQ(2, pb::numberOfItems(general));
  // No item set means all items are searched. The string item lacks this type and adds nothing, so
  // one entry comes back, zero byte included.
  EXPECT_EQ(std::vector<Bytes>{Bytes({0, 1, 2})},
            pb::dataForPasteboardTypeInItemSet(general, "com.example.private", std::nullopt));
  // The host has already moved the device-wide count, so the check below is relative to this
  // value.
  const pf::Integer before = pb::changeCount(general);
  // With create off this succeeds because the host made the pasteboard earlier, though that
  // process has already ended.
  Id notes = pf::Pasteboard::withName(kTeamNotes, false);
  EXPECT_TRUE(notes);
  EXPECT_EQ("for my team", pb::string(notes));
  // Replaces both of the host's items. The process of the other team runs next and expects to read
  // this URL.
  pb::setURL(general, *pf::URL::parse("https://example.com/answer"));
  EXPECT_EQ(before + 1, pb::changeCount(general));
  return 0;
}

LW_APP_MAIN(OtherTeamSeesOnlyTheGeneralPasteboard) {
  Id general = pf::Pasteboard::general();
  auto url = pb::url(general);
  EXPECT_EQ("https://example.com/answer", url ? url->absoluteString() : std::string("(none)"));
  // This lookup must come before the creating call below, which would give this team a pasteboard
  // of that name to find.
  EXPECT_FALSE(pf::Pasteboard::withName(kTeamNotes, false));
  // Its own pasteboard of that name is another one.
  Id own = pf::Pasteboard::withName(kTeamNotes, true);
  EXPECT_TRUE(own && !pb::string(own));
  return 0;
}

LW_APP_MAIN(WaitsForAPing) {
  Id general = pf::Pasteboard::general();
  // Read before writing, so the expected total is start + 2: this app's "waiting" and the other
  // app's "ping".
  const pf::Integer start = pb::changeCount(general);
  pb::setString(general, std::string("waiting"));
  const bool pinged = lwtest::waitUntil([&] { return pb::string(general) == std::optional<std::string>("ping"); });
  EXPECT_TRUE(pinged);
  EXPECT_EQ(start + 2, pb::changeCount(general));
  return 0;
}

LW_APP_MAIN(PingsWhenTheHostWaits) {
  Id general = pf::Pasteboard::general();
  // Without this wait the ping could be written first and then be overwritten by the host's
  // "waiting", and the host would wait in vain.
  if (!lwtest::waitUntil([&] { return pb::string(general) == std::optional<std::string>("waiting"); })) return 1;
  pb::setString(general, std::string("ping"));
  return 0;
}

TEST(PasteboardSharing, ACopyInOneAppProcessPastesInAnother) {
  lwtest::TempDevice device;
  EXPECT_TRUE((device->installApp({"com.example.host", {"hostapp"}, {}})).ok());
  EXPECT_TRUE((device->installApp({"com.example.client", {"clientapp"}, {}})).ok());
  EXPECT_TRUE((device->installApp({"org.elsewhere.app", {"elsewhere"}, {}})).ok());
  // The three processes run one after another, and each reads what the earlier ones left on the
  // device, so their order matters.
  EXPECT_EQ(0, lwtest::runApp({device.root(), "com.example.host", "HostCopies"}));
  EXPECT_EQ(0, lwtest::runApp({device.root(), "com.example.client", "TeammatePastesAndCopies"}));
  EXPECT_EQ(0, lwtest::runApp({device.root(), "org.elsewhere.app", "OtherTeamSeesOnlyTheGeneralPasteboard"}));
}

TEST(PasteboardSharing, TwoLiveAppProcessesSeeEachOthersCopies) {
  lwtest::TempDevice device;
  EXPECT_TRUE((device->installApp({"com.example.host", {"hostapp"}, {}})).ok());
  EXPECT_TRUE((device->installApp({"com.example.client", {"clientapp"}, {}})).ok());
  // The host is spawned without waiting for its end, because it has to be alive while the client
  // runs. Its result is collected after the client has finished.
  lwtest::ChildApp host = lwtest::spawnApp({device.root(), "com.example.host", "WaitsForAPing"});
  EXPECT_EQ(0, lwtest::runApp({device.root(), "com.example.client", "PingsWhenTheHostWaits"}));
  EXPECT_EQ(0, host.wait());
}

}  // namespace
