// The share extension in the test's own process: which attachments it copies
// into the app group, what it records for the host app, and when it gives up.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/Env.h"
#include "platform/objects/URLObject.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/TypeIdentifiers.h"
#include "share-extension/Classes/ShareRun.h"
#include "share-extension/Classes/ShareState.h"
#include "share-extension/Classes/ShareValues.h"
#include "share-extension/Classes/SharedFileNames.h"
#include "tests/share-extension/ShareTestSupport.h"

namespace {

namespace fs = std::filesystem;
using sharetest::dataAttachment;
using sharetest::failingAttachment;
using sharetest::fileAttachment;
using sharetest::silentAttachment;

// An unreadable file gives the text "<missing>", so a comparison fails with a readable value in
// its message and callers need no check of their own.
std::string contentsOf(const fs::path& path) {
  auto bytes = pf::Env::posix().readFile(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

// Whether NAME is "mobile_for_vesk_<kind>_<number>.<extension>".
bool namedAs(const std::string& name, const std::string& kind, const std::string& extension) {
  // The prefix and suffix carry the separators, so what lies between them in a matching name is
  // the number alone.
  const std::string prefix = "mobile_for_vesk_" + kind + "_";
  const std::string suffix = "." + extension;
  // The length test comes first: it keeps the subtraction below from wrapping round, and its <=
  // demands at least one character for the number. For "image" and "png" the two parts take 22 + 4
  // = 26 characters, so a name of 26 is refused. Without this an empty number would pass the digit
  // test, which finds no wrong character in it.
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  // For "mobile_for_vesk_video_42.mov", 28 characters long, this takes 28 - 22 - 4 = 2 characters
  // from position 22, which gives "42".
  std::string number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return number.find_first_not_of("0123456789") == std::string::npos;
}

// Each source has different bytes, so a saved copy can be traced to its source by content,
// whatever number its name got and whatever its place in the recorded list.
TEST(ShareExtension, CopiesEachKindIntoTheGroupAndHandsThePathsToTheHostApp) {
  sharetest::ExtensionApp ext;
  // The upper-case extension is deliberate input: the saved name is expected to end in "JPG", not
  // "jpg".
  auto photo = ext.makeFile("photos/beach.JPG", "jpeg bytes");
  auto clip = ext.makeFile("clips/run.mov", "movie bytes");
  // The saved name takes its extension from the file and not from the type it is loaded under, so
  // this one stays "m4a" although it is offered as MP3.
  auto song = ext.makeFile("music/tune.m4a", "audio bytes");
  auto report = ext.makeFile("docs/report.pdf", "pdf bytes");
  auto both = ext.makeFile("docs/both.png", "png bytes");
  auto outcome = ext.share({
      fileAttachment(kUTTypeJPEG, photo),
      fileAttachment(kUTTypeMovie, clip),
      fileAttachment(kUTTypeMP3, song),  // audio is loaded as MP3
      fileAttachment(kUTTypeFileURL, report),
      [&] {  // an image that is also a file URL is saved as an image
        // The file URL type is registered before the PNG type, so taking the first registered type
        // would give a "file" name and fail the expectation for "png bytes".
        pf::Id provider = fileAttachment(kUTTypeFileURL, both);
        pf::msg::NSItemProvider::registerItemForTypeIdentifier(
            provider, kUTTypePNG, [both](pf::msg::NSItemProvider::ItemCompletion done, pf::Class*, const pf::Id&) {
              done(pf::make<pf::URLObject>(pf::URL::fileURL(both.string(), false)), std::nullopt);
            });
        return provider;
      }(),
  });
  EXPECT_EQ(1, outcome.exits);
  EXPECT_FALSE(outcome.completed) << "the hand-over never completes the request";
  // The URL that opens the host app is the bare scheme. The paths are not in it; they are read
  // back through the recorded list.
  EXPECT_EQ((std::vector<std::string>{"veskmobileinhouse://"}), outcome.hostURLs);
  ASSERT_TRUE(outcome.recorded);
  ASSERT_EQ(5u, outcome.recorded->size());
  std::map<std::string, std::string> byContent;
  for (const auto& path : *outcome.recorded) {
    EXPECT_EQ(ext.groupContainer(), fs::path(path).parent_path()) << path;
    // Keyed by content, two copies of the same source would fall into one entry and leave another
    // source without one, which the loop over the expected names then reports.
    byContent[contentsOf(path)] = fs::path(path).filename().string();
  }
  const std::tuple<const char*, const char*, const char*> expected[] = {{"jpeg bytes", "image", "JPG"},
                                                                        {"movie bytes", "video", "mov"},
                                                                        {"audio bytes", "audio", "m4a"},
                                                                        {"pdf bytes", "file", "pdf"},
                                                                        {"png bytes", "image", "png"}};
  // Looking up content that was not saved adds an empty name to the map. namedAs refuses that by
  // its length test, so a lost file shows as a failed expectation here.
  for (const auto& [content, kind, extension] : expected)
    EXPECT_TRUE(namedAs(byContent[content], kind, extension)) << content << " -> " << byContent[content];
  EXPECT_EQ(5u, outcome.groupFiles.size()) << "no reserved name is left behind";
}

// Each row must end the same way: request completed, no exit, no recorded paths and no host app
// opened. The rows differ only in what makes the share fail.
TEST(ShareExtension, FailuresCompleteTheRequestWithNoItemsAndNoHandOver) {
  struct Row {
    // The attachments are built by a function and not stored in the row, so that they are made
    // after the row's own extension app exists.
    const char* name;
    std::function<std::vector<pf::Id>(sharetest::ExtensionApp&)> attachments;
  };
  const Row rows[] = {
      {"a load error", [](auto&) { return std::vector<pf::Id>{failingAttachment(kUTTypeImage)}; }},
      {"an image in memory, not a file URL",
       [](auto&) { return std::vector<pf::Id>{dataAttachment(kUTTypePNG, "png in memory")}; }},
      {"a URL that is not a file URL",
       [](auto&) {
         pf::Id provider = pf::ItemProvider::make();
         pf::msg::NSItemProvider::registerItemForTypeIdentifier(
             provider, kUTTypeFileURL, [](pf::msg::NSItemProvider::ItemCompletion done, pf::Class*, const pf::Id&) {
               // The item has the right class and arrives without an error, so its https scheme is
               // the only thing that can make the share fail.
               done(pf::make<pf::URLObject>(*pf::URL::parse("https://example.com/a.pdf")), std::nullopt);
             });
         return std::vector<pf::Id>{provider};
       }},
      {"no attachments", [](auto&) { return std::vector<pf::Id>{}; }},
      {"the second of three unsupported",  // the others' loads never answer
       [](auto&) {
         // As the two silent loads give no answer, the request can be completed here only if the
         // unsupported attachment ends the share without waiting for the others.
         return std::vector<pf::Id>{silentAttachment(kUTTypePNG), dataAttachment(kUTTypeUTF8PlainText, "text"),
                                    silentAttachment(kUTTypePNG)};
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sharetest::ExtensionApp ext;
    auto outcome = ext.share(row.attachments(ext));
    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(0, outcome.exits);
    // This asks that no list was recorded, which differs from a recorded list that is empty.
    EXPECT_FALSE(outcome.recorded);
    EXPECT_TRUE(outcome.hostURLs.empty());
  }
}

TEST(ShareExtension, AFileThatCannotBeReadCountsButIsNotRecorded) {
  sharetest::ExtensionApp ext;
  auto good = ext.makeFile("good.png", "good");
  // The file "gone.pdf" is not created, so its load hands over a well-formed file URL and the
  // trouble comes only when the file is read. The hand-over must still come once both attachments
  // are dealt with, carrying one path.
  auto outcome = ext.share({fileAttachment(kUTTypeFileURL, ext.app().process().container().tmp / "gone.pdf"),
                            fileAttachment(kUTTypePNG, good)});
  EXPECT_EQ(1, outcome.exits);
  ASSERT_TRUE(outcome.recorded);
  ASSERT_EQ(1u, outcome.recorded->size());
  EXPECT_EQ("good", contentsOf(outcome.recorded->front()));
  EXPECT_EQ(1u, outcome.groupFiles.size()) << "the unread file's reserved name is removed";
  // Places count from 1. An attachment whose file could not be read is named by place and type
  // alone, while one that fails the whole share has ": " and further text after the bracket.
  EXPECT_EQ(std::vector<std::string>{"attachment 1 of 2 (public.file-url)"}, handvelle::attachmentsNotSaved());
}

// An attachment that fails the share (its load fails, its item is no file
// URL, it is of no kind the extension saves) beside files that save: the
// request is completed with no items and nothing is handed over, so nothing
// of the share is kept in the group (a file saved before the failure or
// after it is removed), and the failed attachment is named, whatever its
// place in the share.
TEST(ShareExtension, AnAttachmentThatFailsBesideSavedFilesLeavesNothingAndIsNamed) {
  struct Row {
    const char* name;
    // Called once for each run, so the first-place and last-place runs of a row each get a new
    // provider.
    std::function<pf::Id()> failing;
    // This is the type the extension reports, which need not be the registered one: the PNG held
    // in memory is named as public.image, while the text attachment keeps its own type.
    const char* type;  // in the name of the failed attachment
  };
  const Row rows[] = {
      {"a web URL under public.file-url",
       [] {
         pf::Id provider = pf::ItemProvider::make();
         pf::msg::NSItemProvider::registerItemForTypeIdentifier(
             provider, kUTTypeFileURL, [](pf::msg::NSItemProvider::ItemCompletion done, pf::Class*, const pf::Id&) {
               done(pf::make<pf::URLObject>(*pf::URL::parse("https://example.com/a.pdf")), std::nullopt);
             });
         return provider;
       },
       "public.file-url"},
      {"a text attachment", [] { return dataAttachment(kUTTypeUTF8PlainText, "a note"); }, "public.utf8-plain-text"},
      {"a load error", [] { return failingAttachment(kUTTypeFileURL); }, "public.file-url"},
      {"an image in memory", [] { return dataAttachment(kUTTypePNG, "png in memory"); }, "public.image"},
  };
  const std::string photo(64 << 10, 'j');
  for (const auto& row : rows) {
    // Both places matter: the failure may come before or after the good files are saved, and
    // neither order may leave a copy behind.
    for (bool failingFirst : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (failingFirst ? ", first" : ", last"));
      sharetest::ExtensionApp ext;
      auto jpeg = ext.makeFile("photos/beach.jpg", photo);
      auto movie = ext.makeFile("clips/run.mov", "movie bytes");
      std::vector<pf::Id> attachments{fileAttachment(kUTTypeJPEG, jpeg), fileAttachment(kUTTypeMovie, movie)};
      // Inserting at the beginning makes the failing attachment 1 of 3, and at the end 3 of 3,
      // which is the place the last expectation looks for.
      attachments.insert(failingFirst ? attachments.begin() : attachments.end(), row.failing());
      auto outcome = ext.share(attachments);
      // The other loads finish after the request is answered.
      EXPECT_TRUE(pf::runMainLoopUntil([] { return handvelle::loadsInFlight() == 0; }, 60, 20));
      EXPECT_TRUE(outcome.completed);
      EXPECT_EQ(0, outcome.exits);
      EXPECT_FALSE(outcome.recorded);
      EXPECT_TRUE(outcome.hostURLs.empty());
      // The folder is listed afresh because the outcome was made before the wait for the remaining
      // loads, and a file saved during that wait would not show in it.
      auto left = pf::Env::posix().list(ext.groupContainer());
      ASSERT_TRUE(left.ok());
      // The entry "Library" is not a shared file, so it does not count as a leftover. Erasing it
      // does nothing if it is absent.
      std::erase(*left, std::string("Library"));
      EXPECT_EQ(std::vector<std::string>{}, *left) << "a file of a share that is not handed over stays";
      const std::string place = failingFirst ? "attachment 1 of 3 (" : "attachment 3 of 3 (";
      std::vector<std::string> named = handvelle::attachmentsNotSaved();
      ASSERT_EQ(1u, named.size());
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The expected start is, for example, "attachment 3 of 3 (public.image): ", and the text
      // after it is left open.
      EXPECT_EQ(0u, named[0].rfind(place + row.type + "): ", 0)) << named[0];
    }
  }
}

// A share of which no file could be saved (read from a file that is gone or
// from a folder) has nothing to hand over: the request is completed with no
// items, the host app is not opened, and each attachment is named as not
// saved.
TEST(ShareExtension, AShareWithNoFileSavedCompletesTheRequestWithNoItems) {
  struct Row {
    const char* name;
    std::function<std::vector<pf::Id>(sharetest::ExtensionApp&)> attachments;
    // These must be listed in sorted order, because the names are sorted before they are compared.
    std::vector<std::string> notSaved;
  };
  const Row rows[] = {
      {"a file that is gone",
       [](auto& ext) {
         return std::vector<pf::Id>{fileAttachment(kUTTypeFileURL, ext.app().process().container().tmp / "gone.pdf")};
       },
       {"attachment 1 of 1 (public.file-url)"}},
      {"a folder and a file that is gone",
       [](auto& ext) {
         fs::path tmp = ext.app().process().container().tmp;
         // The folder really exists, so this row covers a path that is present but cannot be
         // copied as a file. EXPECT is used because an ASSERT returns without a value, which a
         // lambda returning a vector does not allow.
         EXPECT_TRUE(pf::Env::posix().makeDirectories(tmp / "album").ok());
         return std::vector<pf::Id>{fileAttachment(kUTTypeImage, tmp / "album"),
                                    fileAttachment(kUTTypeMovie, tmp / "gone.mov")};
       },
       {"attachment 1 of 2 (public.image)", "attachment 2 of 2 (public.movie)"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sharetest::ExtensionApp ext;
    auto outcome = ext.share(row.attachments(ext));
    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(0, outcome.exits);
    EXPECT_FALSE(outcome.recorded);
    EXPECT_TRUE(outcome.hostURLs.empty());
    EXPECT_TRUE(outcome.groupFiles.empty());
    std::vector<std::string> named = handvelle::attachmentsNotSaved();
    // The two attachments may be noted in either order, so the names are sorted to make the
    // comparison independent of it.
    std::sort(named.begin(), named.end());
    EXPECT_EQ(row.notSaved, named);
  }
}

// The extension's alerts are shown in its window, each on top of the one
// before: "preparing data please wait..." while it loads, and "oops File
// Note Supported" over it for an attachment of no supported kind. None is
// refused for a view outside the window hierarchy.
TEST(ShareExtension, TheAlertsAreShownInTheExtensionsWindow) {
  struct Row {
    const char* name;
    std::function<std::vector<pf::Id>(sharetest::ExtensionApp&)> attachments;
    // The titles are in the order shown, and the whole list is compared, so an extra, missing or
    // swapped alert fails the row.
    std::vector<std::string> alerts;
  };
  const Row rows[] = {
      {"a file saved",
       [](auto& ext) { return std::vector<pf::Id>{fileAttachment(kUTTypePNG, ext.makeFile("a.png", "a"))}; },
       {"preparing data please wait..."}},
      {"an unsupported attachment",
       [](auto&) { return std::vector<pf::Id>{dataAttachment(kUTTypeUTF8PlainText, "text")}; },
       {"preparing data please wait...", "oops File Note Supported"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sharetest::ExtensionApp ext;
    // The capture starts before the share, so that messages logged while the alerts are presented
    // are in it.
    pf::SystemLogCapture log;
    auto outcome = ext.share(row.attachments(ext));
    EXPECT_EQ(row.alerts, outcome.alerts);
    EXPECT_FALSE(log.contains("whose view is not in the window hierarchy"));
    EXPECT_FALSE(log.contains("which is already presenting"));
  }
}

// Both shares run in the same extension app, so whatever the first leaves in the process is still
// there when the second starts.
TEST(ShareExtension, ASecondShareStartsItsCountAndPathsAfresh) {
  sharetest::ExtensionApp ext;
  // The first share saves one file and gives up on its unsupported second
  // attachment: one attachment counted, no hand-over.
  auto handled = std::make_shared<std::atomic<bool>>(false);
  pf::Id counted = pf::ItemProvider::make();
  pf::URL one = pf::URL::fileURL(ext.makeFile("1.png", "1").string(), false);
  pf::msg::NSItemProvider::registerItemForTypeIdentifier(
      counted, kUTTypePNG, [one, handled](pf::msg::NSItemProvider::ItemCompletion done, pf::Class*, const pf::Id&) {
        done(pf::make<pf::URLObject>(one), std::nullopt);  // saves and counts the file
        handled->store(true);
      });
  auto first = ext.share({counted, dataAttachment(kUTTypeUTF8PlainText, "text")});
  EXPECT_TRUE(first.completed);
  // The flag is set only after the completion call has returned. Waiting for it keeps the first
  // share's save from running on into the second share, where it could blur what the second one
  // counted by itself.
  EXPECT_TRUE(lwtest::waitUntil([&] { return handled->load(); }));
  EXPECT_EQ(0, first.exits);
  auto second = ext.share({fileAttachment(kUTTypePNG, ext.makeFile("2.png", "2"))});
  EXPECT_EQ(1, second.exits);
  ASSERT_TRUE(second.recorded);
  // A path carried over from the first share would show here as a second entry, or below as the
  // content "1".
  ASSERT_EQ(1u, second.recorded->size());
  EXPECT_EQ("2", contentsOf(second.recorded->front()));
}

TEST(ShareExtension, ManyAttachmentsOfOneKindWithinOneSecondAreAllKept) {
  // The clock is switched before the app is made, so the whole share runs on virtual time.
  pf::Clock::useVirtual();  // every name is made in the same second
  sharetest::ExtensionApp ext;
  constexpr std::size_t kCount = 1100;
  auto source = ext.makeFile("many/page.txt", "page");
  std::vector<pf::Id> attachments;
  // All the attachments share one source, and so one kind and one extension, which leaves the
  // number as the only part in which the saved names can differ.
  for (std::size_t i = 0; i < kCount; ++i) attachments.push_back(fileAttachment(kUTTypeFileURL, source));
  auto outcome = ext.share(attachments, 240);  // over a thousand copies take their time under the sanitizers
  // Real time is restored before the first assertion: a failed ASSERT leaves the test at once, and
  // later tests would then run on the virtual clock.
  pf::Clock::useReal();
  EXPECT_EQ(1, outcome.exits);
  ASSERT_TRUE(outcome.recorded);
  EXPECT_EQ(kCount, outcome.recorded->size());
  // The set drops duplicates, so a single reused name would give 1099 here although the list above
  // still holds 1100 paths.
  EXPECT_EQ(kCount, std::set<std::string>(outcome.recorded->begin(), outcome.recorded->end()).size());
  EXPECT_EQ(kCount, outcome.groupFiles.size());
  // Stops at the first copy with wrong content, so a general failure gives one message and not
  // over a thousand.
  for (const auto& path : *outcome.recorded) {
    if (contentsOf(path) == "page") continue;
    ADD_FAILURE() << path;
    break;
  }
}

TEST(ShareExtension, WithoutItsAppGroupNothingIsHandedOverAndAnErrorIsLogged) {
  sharetest::ExtensionApp ext(/*withAppGroup=*/false);
  pf::SystemLogCapture log;
  // The attachment is an ordinary PNG file that would be saved if there were a group, so the
  // missing container is the only cause of failure.
  auto outcome = ext.share({fileAttachment(kUTTypePNG, ext.makeFile("a.png", "a"))});
  EXPECT_TRUE(outcome.completed);
  EXPECT_EQ(0, outcome.exits);
  EXPECT_FALSE(outcome.recorded);
  EXPECT_TRUE(outcome.hostURLs.empty());
  EXPECT_TRUE(
      log.contains("[Handvelle:Error] No container for the app group group.com.quarniset.vesk: nothing is shared."));
}

TEST(ShareExtension, AnExtensionThatNamesAnotherFolderStaysInsideTheGroup) {
  sharetest::ExtensionApp ext;
  // The file's URL ends in "name.x/../../y" once decoded.
  fs::path tmp = ext.app().process().container().tmp;
  // This file is the target of the odd path: from a/name.x, two steps up lead to the temporary
  // folder and then to "y". It has to exist so that the load has something to copy.
  ext.makeFile("y", "escaped?");
  // The folder "name.x" must exist, because the system resolves ".." only through folders that are
  // really there.
  ASSERT_TRUE(pf::Env::posix().makeDirectories(tmp / "a" / "name.x").ok());
  // The slashes are written as %2F, so the URL is parsed with "name.x%2F..%2F..%2Fy" as one last
  // component. They turn into separators only on decoding, and an extension taken from the decoded
  // text could then lead the saved name out of the group folder.
  pf::URL odd = *pf::URL::parse(pf::URL::fileURL((tmp / "a").string(), true).absoluteString() + "name.x%2F..%2F..%2Fy");
  pf::Id provider = pf::ItemProvider::make();
  pf::msg::NSItemProvider::registerItemForTypeIdentifier(
      provider, kUTTypeFileURL, [odd](pf::msg::NSItemProvider::ItemCompletion done, pf::Class*, const pf::Id&) {
        done(pf::make<pf::URLObject>(odd), std::nullopt);
      });
  auto outcome = ext.share({provider});
  ASSERT_TRUE(outcome.recorded);
  for (const auto& path : *outcome.recorded) EXPECT_EQ(ext.groupContainer(), fs::path(path).parent_path()) << path;
  for (const auto& name : outcome.groupFiles) EXPECT_EQ(0u, name.rfind("mobile_for_vesk_file_", 0)) << name;
  EXPECT_FALSE(fs::exists(ext.groupContainer().parent_path() / "y"));
}

// The extension is what follows the last dot of the last component, so "archive.tar.gz" gives
// "gz". It is empty when the only dot leads the name, when the decoded text would bring in a slash
// or a zero byte, and when it is longer than 16 characters.
TEST(SharedFileNames, ExtensionsAndNames) {
  struct Row {
    const char* url;
    const char* extension;
  };
  const Row rows[] = {
      {"file:///tmp/a/photo.jpeg", "jpeg"},
      {"file:///tmp/a/archive.tar.gz", "gz"},
      {"file:///tmp/a/noextension", ""},
      {"file:///tmp/a/.hidden", ""},
      {"file:///tmp/a/name.x%2F..%2F..%2Fy", ""},
      {"file:///tmp/a/long.abcdefghijklmnop", "abcdefghijklmnop"},  // 16 characters
      {"file:///tmp/a/long.abcdefghijklmnopq", ""},                 // 17
      {"file:///tmp/a/nul.pn%00g", ""},
  };
  for (const auto& row : rows) {
    auto url = pf::URL::parse(row.url);
    ASSERT_TRUE(url) << row.url;
    EXPECT_EQ(row.extension, handvelle::pathExtensionOf(*url)) << row.url;
  }
  EXPECT_EQ("mobile_for_vesk_video_42.mov", handvelle::sharedFileName(handvelle::kVideoFileFormat, 42, "mov"));
}

// The test writes nothing between the two calls, so the reservation itself must hold the first
// name for the second call to get another.
TEST(SharedFileNames, ANumberInUseMovesToTheNextFreeOne) {
  sharetest::ExtensionApp ext;  // file calls need an app process
  auto first = handvelle::reserveSharedFile(ext.groupContainer(), handvelle::kFileFileFormat, "txt");
  auto second = handvelle::reserveSharedFile(ext.groupContainer(), handvelle::kFileFileFormat, "txt");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(ext.groupContainer(), second->parent_path());
  // A folder that does not exist gives no name at all, and the call returns without one instead of
  // trying number after number.
  EXPECT_FALSE(handvelle::reserveSharedFile(ext.groupContainer() / "missing", handvelle::kFileFileFormat, "txt"));
}

// A run removes what earlier runs left in the temporary folder, but only
// while no other run is going on: a run holds its lock until it ends.
TEST(ShareRun, RemovesWhatEarlierRunsLeftWhileNoOtherRunIsGoingOn) {
  sharetest::ExtensionApp ext;
  const fs::path tmp = ext.app().process().container().tmp;
  // Leaves two entries at the top of the folder, a directory with a file in it and a loose file,
  // so that the removal has to cope with both.
  auto leave = [&] {
    ASSERT_TRUE(pf::Env::posix().makeDirectories(tmp / "shared-1").ok());
    ASSERT_TRUE(pf::Env::posix().writeFileAtomically(tmp / "shared-1" / "scan.pdf", pf::Bytes::fromString("x")).ok());
    ASSERT_TRUE(pf::Env::posix().writeFileAtomically(tmp / "loose.bin", pf::Bytes::fromString("y")).ok());
  };
  // Counts only top-level entries: "shared-1" and "loose.bin" make 2, and "scan.pdf" inside the
  // directory is not counted.
  auto left = [&] {
    auto names = pf::Env::posix().list(tmp);
    return names.ok() ? names->size() : 0u;
  };
  // This run begins before the leftovers are made, so its own clean-up cannot have touched them,
  // and its lock stays held through the block below.
  std::optional<pf::FileLock> going = handvelle::beginRun(tmp);
  ASSERT_TRUE(going);
  leave();
  {
    // The second run gets a lock too, so runs can go on side by side; being second only stops it
    // from removing anything. Its lock is released at the end of the block.
    std::optional<pf::FileLock> second = handvelle::beginRun(tmp);
    EXPECT_TRUE(second);
    EXPECT_EQ(2u, left()) << "another run's copies went while it was going on";
  }
  // With the second lock already gone, this releases the last one. If either were still held, the
  // next run would not be alone and would leave the two entries in place.
  going.reset();
  std::optional<pf::FileLock> next = handvelle::beginRun(tmp);
  EXPECT_TRUE(next);
  EXPECT_EQ(0u, left());
}

}  // namespace
