// NSFileWrapper, NSPersistentStoreCoordinator and UIDocument write through the
// app's confined file calls: what they write carries the protection they were
// asked for, a save runs its steps through the runtime on the main queue, and
// each failure reaches the caller as an error.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/dispatch/Queue.h"
#include "platform/files/FileMarks.h"
#include "platform/files/FileOps.h"
#include "platform/objects/FileWrapper.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/uikit/Document.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace fs = std::filesystem;
namespace psc = pf::msg::NSPersistentStoreCoordinator;
namespace doc = pf::msg::UIDocument;

class FileWritingClasses : public ::testing::Test {
 protected:
  fs::path documents() { return app.process().container().home / "Documents"; }
  // A failed read comes back as a marker text, so a missing file shows up as a mismatch in the
  // comparison and needs no check of its own.
  static std::string contentsOf(const fs::path& file) {
    auto read = pf::files::readFile(file);
    return read ? read->toString() : "(unreadable)";
  }
  pf::Id bytes(const std::string& text) { return pf::make<pf::Data>(pf::Bytes::fromString(text)); }
  lwtest::InProcessApp app;
};

TEST_F(FileWritingClasses, AFileWrapperWritesItsContentsAndRefusesWithout) {
  // The initialiser is sent to a newly made object, and its answer is the wrapper to use: as the
  // last check of this test shows, it can be null.
  pf::Id wrapper = pf::msg::NSFileWrapper::initRegularFileWithContents(pf::make<pf::FileWrapper>(), bytes("wrapped"));
  ASSERT_TRUE(wrapper);
  const fs::path at = documents() / "w";
  std::optional<pf::Error> error;
  EXPECT_TRUE(pf::msg::NSFileWrapper::writeToURLOptionsOriginalContentsURL(
      wrapper, pf::URL::fileURL(at.string()), pf::NSFileWrapperWritingAtomic, std::nullopt, &error));
  EXPECT_EQ(contentsOf(at), "wrapped");
  // Each case has one thing wrong. The empty wrapper gets a good URL, and the two bad URLs get the
  // wrapper that was just written with success.
  struct Case {
    const char* what;
    pf::Id wrapper;
    pf::URL url;
  } cases[] = {
      {"no contents", pf::make<pf::FileWrapper>(), pf::URL::fileURL((documents() / "empty").string())},
      {"not a file URL", wrapper, *pf::URL::parse("https://example.com/w")},
      {"outside the sandbox", wrapper, pf::URL::fileURL((app.deviceRoot() / "w").string())},
  };
  for (const auto& c : cases) {
    error.reset();
    EXPECT_FALSE(
        pf::msg::NSFileWrapper::writeToURLOptionsOriginalContentsURL(c.wrapper, c.url, 0, std::nullopt, &error))
        << c.what;
    EXPECT_TRUE(error) << c.what;
  }
  // Without contents there is no wrapper at all, unlike a wrapper made without this initialiser,
  // which exists but fails when it is written.
  EXPECT_FALSE(pf::msg::NSFileWrapper::initRegularFileWithContents(pf::make<pf::FileWrapper>(), nullptr));
}

TEST_F(FileWritingClasses, AStoreFileIsMadeAndMarkedWithTheProtectionAsked) {
  pf::Id coordinator = pf::make<pf::PersistentStoreCoordinator>();
  const fs::path at = documents() / "s.sqlite";
  std::optional<pf::Error> error;
  pf::Id store =
      psc::addPersistentStoreWithType(coordinator, pf::NSSQLiteStoreType, "", pf::URL::fileURL(at.string()),
                                      {{pf::NSPersistentStoreFileProtectionKey, pf::kFileProtectionComplete}}, &error);
  ASSERT_TRUE(store) << (error ? error->description() : "");
  EXPECT_TRUE(fs::is_regular_file(at));
  // The class is read from the mark on the file, not from the store object, so it shows that the
  // option reached the disk.
  EXPECT_EQ(pf::filemarks::protectionClass(at), pf::kFileProtectionComplete);
  EXPECT_EQ(pf::msg::NSPersistentStore::URL(store)->path(), at.string());
  EXPECT_EQ(psc::persistentStores(coordinator).size(), 1u);

  // The coordinator that already holds a good store is used for all the cases, so that a failed
  // one could be seen to disturb it.
  struct Case {
    const char* what;
    std::string type;
    pf::URL url;
    pf::PlistDictionary options;
  } cases[] = {
      {"an unknown type", "Mystery", pf::URL::fileURL((documents() / "m").string()), {}},
      {"not a file URL", pf::NSSQLiteStoreType, *pf::URL::parse("https://example.com/s"), {}},
      {"not a protection class",
       pf::NSSQLiteStoreType,
       pf::URL::fileURL((documents() / "p").string()),
       {{pf::NSPersistentStoreFileProtectionKey, "NSFileProtectionSome"}}},
      {"outside the sandbox", pf::NSBinaryStoreType, pf::URL::fileURL((app.deviceRoot() / "s").string()), {}},
  };
  for (const auto& c : cases) {
    error.reset();
    EXPECT_FALSE(psc::addPersistentStoreWithType(coordinator, c.type, "", c.url, c.options, &error)) << c.what;
    EXPECT_TRUE(error) << c.what;
  }
  EXPECT_FALSE(fs::exists(app.deviceRoot() / "s"));
  // Still the one store from above: a failed call adds nothing to the coordinator's list.
  EXPECT_EQ(psc::persistentStores(coordinator).size(), 1u);
}

// The save's steps, in order, as a subclass that records them sees them.
std::vector<std::string>& steps() {
  // The recording methods capture nothing, so they reach the list through this function. It lives
  // as long as the process and keeps its entries from one save to the next.
  static std::vector<std::string> seen;
  return seen;
}

pf::Class* recordingDocumentClass() {
  // The static makes the class once, on the first call; later calls answer the same one and do not
  // build a second class under that name.
  static pf::Class* cls = [] {
    pf::Class* c = pf::ClassBuilder("FileWritingClassesDocument", pf::Document::runtimeClass())
                       .method(doc::contentsForType,
                               [](pf::Object*, pf::Sel, const std::string& type, pf::ErrorOut) -> pf::Id {
                                 steps().push_back("contents " + type);
                                 // Supplying contents is what makes a save possible: the bare
                                 // document at the end of the test lacks this method and its save
                                 // fails.
                                 return pf::make<pf::Data>(pf::Bytes::fromString("saved"));
                               })
                       .method(doc::writeContentsAndAttributesSafelyToURL,
                               [](pf::Object* self, pf::Sel, const pf::Id& contents, const pf::PlistDictionary& a,
                                  const pf::URL& url, std::int64_t op, pf::ErrorOut error) {
                                 // The step is noted before the real work, so it is recorded even
                                 // if the write then fails.
                                 steps().push_back("safely");
                                 // sendSuper starts at UIDocument's own implementation. A plain
                                 // send to self would find this method again and recurse without
                                 // end. The arguments and the error pass through unchanged, so the
                                 // save behaves as it would without the recording.
                                 return pf::msg::UIDocument::writeContentsAndAttributesSafelyToURL.sendSuper(
                                     pf::Document::runtimeClass(), self, contents, a, url, op, error);
                               })
                       .build();
    return c;
  }();
  return cls;
}

TEST_F(FileWritingClasses, ADocumentSavesOnTheMainQueueAndTakesTheNewURL) {
  const fs::path first = documents() / "d1", second = documents() / "d2";
  // makeOf makes a native Document whose runtime class is the recording one, so messages to it
  // find the two overrides first.
  pf::Id document =
      doc::initWithFileURL(pf::makeOf<pf::Document>(recordingDocumentClass()), pf::URL::fileURL(first.string()));
  // Empty means that the completion has not run yet, which a plain bool could not tell from an
  // answer of NO.
  std::optional<bool> saved;
  doc::saveToURL(document, pf::URL::fileURL(second.string()), pf::UIDocumentSaveForCreating,
                 [&](bool ok) { saved = ok; });
  // saveToURL has returned, but the work is only queued: no answer has come and no step has run
  // until the main queue is drained.
  EXPECT_FALSE(saved);
  EXPECT_TRUE(steps().empty());
  pf::drainMainQueue();
  ASSERT_EQ(saved, true);
  // The document is asked for its contents before the safe write begins, as that write is handed
  // the contents.
  EXPECT_EQ(steps(), (std::vector<std::string>{"contents public.data", "safely"}));
  EXPECT_EQ(contentsOf(second), "saved");
  // The document was opened at d1; after a successful save to d2 it points there.
  EXPECT_EQ(doc::fileURL(document)->path(), second.string());

  // UIDocument itself has no contents: the save reports NO and writes nothing.
  pf::Id bare = doc::initWithFileURL(pf::make<pf::Document>(), pf::URL::fileURL(first.string()));
  // Clears the YES of the first save, so that the answer below can only come from this one.
  saved.reset();
  doc::saveToURL(bare, pf::URL::fileURL(first.string()), pf::UIDocumentSaveForCreating, [&](bool ok) { saved = ok; });
  pf::drainMainQueue();
  // An empty optional does not equal false, so this also requires that the completion was called.
  EXPECT_EQ(saved, false);
  EXPECT_FALSE(fs::exists(first));
}

}  // namespace
