/*
 * Exercises file handles through their runtime messages, inside an in-process app whose Documents
 * directory holds the file under test. Handles come from the class factories or adopt an open
 * descriptor, and the tests follow the position as reads, writes, seeks and truncation move it,
 * then compare the file's bytes on the host. Failures must surface as a named exception from the
 * older calls and as a filled error from the newer ones; a fault-injecting environment provokes
 * them for as long as its scope lasts. A recording subclass shows that the newer write passes
 * through an overridden older one.
 */
#include "platform/objects/FileHandle.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/app/AppProcess.h"
#include "platform/files/FileErrors.h"
#include "platform/files/FileMarks.h"
#include "platform/foundation/Exception.h"
#include "platform/host/FaultInjectingEnv.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace fs = std::filesystem;
namespace fh = pf::msg::NSFileHandle;

// Stream buffer iterators copy the bytes unformatted, so whitespace survives. A file that cannot
// be opened reads as "", the same as an empty one.
std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the file or replaces its content. The stream is a temporary, so it is flushed and closed
// before the next statement opens the file.
void writeHostFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

pf::Id data(const std::string& text) { return pf::make<pf::Data>(pf::Bytes::fromString(text)); }

std::string text(const pf::Id& object) {
  auto* d = pf::objectAs<pf::Data>(object.get());
  // Nil must not look like empty data, because reading at the end of a file is expected to give
  // empty data.
  if (!d) return "<nil>";
  return {reinterpret_cast<const char*>(d->bytes().data()), d->bytes().size()};
}

// The name of the exception the call raises, or "" when it raises none.
template <class F>
std::string raised(F&& call) {
  // Only pf::Exception is caught; an exception of another type passes through and fails the test.
  try {
    call();
  } catch (const pf::Exception& e) {
    return e.name();
  }
  return "";
}

class FileHandleTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so the app is in place before the next
  // line asks for the home directory.
  lwtest::InProcessApp app_;
  fs::path file_ = pf::homeDirectory() / "Documents" / "log.txt";
  pf::Class* cls_ = pf::FileHandle::runtimeClass();
};

TEST_F(FileHandleTest, ReadsWritesSeeksAndTruncatesLikeTheOS) {
  writeHostFile(file_, "0123456789");

  pf::Id reader = fh::fileHandleForReadingAtPath(cls_, file_.string());
  ASSERT_TRUE(reader);
  EXPECT_EQ("0123", text(fh::readDataOfLength(reader, 4)));
  EXPECT_EQ(4u, fh::offsetInFile(reader));
  fh::seekToFileOffset(reader, 8);
  // From offset 8 of ten bytes only "89" is left, and the position ends at 10.
  EXPECT_EQ("89", text(fh::readDataToEndOfFile(reader)));
  EXPECT_EQ("", text(fh::availableData(reader)));  // at the end: empty data, not nil
  EXPECT_EQ(10u, fh::seekToEndOfFile(reader));
  EXPECT_EQ(std::string(pf::NSFileHandleOperationException), raised([&] { fh::writeData(reader, data("x")); }));

  // Appending the way a log does: seek to the end, then write.
  pf::Id writer = fh::fileHandleForWritingAtPath(cls_, file_.string());
  ASSERT_TRUE(writer);
  // An end at 10 also shows that opening for writing did not empty the file.
  EXPECT_EQ(10u, fh::seekToEndOfFile(writer));
  fh::writeData(writer, data("ab"));
  fh::synchronizeFile(writer);
  EXPECT_EQ("0123456789ab", contentsOf(file_));
  EXPECT_EQ(std::string(pf::NSFileHandleOperationException), raised([&] { fh::readDataOfLength(writer, 1); }));

  pf::Id updater = fh::fileHandleForUpdatingAtPath(cls_, file_.string());
  ASSERT_TRUE(updater);
  // Reads and writes share one position: "AB" replaces the first two bytes, and the read below
  // goes on at offset 2 with "23".
  fh::writeData(updater, data("AB"));
  EXPECT_EQ("23", text(fh::readDataOfLength(updater, 2)));
  // The file holds "AB23456789ab" and the position is 4. Cutting at 5 leaves "AB234" and moves the
  // position to 5, so the "!" lands right behind the 4.
  fh::truncateFileAtOffset(updater, 5);
  EXPECT_EQ(5u, fh::offsetInFile(updater));  // truncation puts the position there
  fh::writeData(updater, data("!"));
  EXPECT_EQ("AB234!", contentsOf(file_));

  // A huge length reads what there is, without asking for that much memory.
  fh::seekToFileOffset(updater, 0);
  EXPECT_EQ("AB234!", text(fh::readDataOfLength(updater, ~pf::UInteger{0})));

  fh::closeFile(updater);
  fh::closeFile(updater);  // a second close does nothing
  EXPECT_EQ(-1, fh::fileDescriptor(updater));
  // Once closed, the handle raises on use instead of passing a dead descriptor to the host.
  EXPECT_EQ(std::string(pf::NSFileHandleOperationException), raised([&] { fh::writeData(updater, data("z")); }));
}

TEST_F(FileHandleTest, FactoriesAnswerNilOrTheOSErrors) {
  fs::path missing = file_.parent_path() / "missing";
  fs::path outside = app_.deviceRoot() / "outside.txt";  // beyond the app's container
  // The file has to exist, so that the nil answers below come from its location and not from a
  // missing file.
  writeHostFile(outside, "secret");
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; the class and the
    // path are handed in as arguments.
    pf::Id (*open)(pf::Class*, const fs::path&);
    fs::path path;
  } cases[] = {
      {"reading a missing file",
       [](pf::Class* c, const fs::path& p) { return fh::fileHandleForReadingAtPath(c, p.string()); }, missing},
      {"writing a missing file",
       [](pf::Class* c, const fs::path& p) { return fh::fileHandleForWritingAtPath(c, p.string()); }, missing},
      {"updating a missing file",
       [](pf::Class* c, const fs::path& p) { return fh::fileHandleForUpdatingAtPath(c, p.string()); }, missing},
      {"reading outside the sandbox",
       [](pf::Class* c, const fs::path& p) { return fh::fileHandleForReadingAtPath(c, p.string()); }, outside},
      {"writing outside the sandbox",
       [](pf::Class* c, const fs::path& p) { return fh::fileHandleForWritingAtPath(c, p.string()); }, outside},
      {"an empty path", [](pf::Class* c, const fs::path&) { return fh::fileHandleForReadingAtPath(c, ""); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.open(cls_, c.path));
  }
  EXPECT_FALSE(fs::exists(missing));  // no factory creates the file

  std::optional<pf::Error> error;
  // The path factories answer only nil, while the URL factories also say why through the error.
  EXPECT_FALSE(fh::fileHandleForReadingFromURL(cls_, pf::URL::fileURL(missing.string()), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(pf::NSCocoaErrorDomain, error->domain());
  EXPECT_EQ(pf::NSFileReadNoSuchFileError, error->code());
  error.reset();
  EXPECT_FALSE(fh::fileHandleForWritingToURL(cls_, pf::URL::fileURL(outside.string()), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(pf::NSFileWriteNoPermissionError, error->code());
  error.reset();
  // An https URL parses well but names no file, so the factory must refuse it with an error of its
  // own.
  EXPECT_FALSE(fh::fileHandleForUpdatingURL(cls_, *pf::URL::parse("https://example.com/a"), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(518, error->code());

  // The host refusing the open (out of descriptors) is reported, not hidden:
  // a first run counts the opens, the last of which is the file's.
  writeHostFile(file_, "x");
  int opens = 0;
  {
    pf::FaultInjectingEnv env;
    pf::ScopedEnv use(env);
    EXPECT_TRUE(fh::fileHandleForReadingFromURL(cls_, pf::URL::fileURL(file_.string()), &error));
    // Counts the journal lines that record an open, since opening one handle may open more than
    // the file itself.
    for (const auto& line : env.journal()) opens += line.find(" open ") != std::string::npos;
  }
  ASSERT_GT(opens, 0);
  {
    pf::FaultInjectingEnv env;
    pf::ScopedEnv use(env);
    // Fails just the last of the counted opens. Had the first run seen three, the first two would
    // succeed and the third would report EMFILE.
    env.failCall(pf::EnvCall::Open, opens, EMFILE);
    error.reset();
    EXPECT_FALSE(fh::fileHandleForReadingFromURL(cls_, pf::URL::fileURL(file_.string()), &error));
    ASSERT_TRUE(error && error->underlyingError());
    // The host's errno has to survive as the underlying error, beneath the one the factory
    // reports.
    EXPECT_EQ(EMFILE, error->underlyingError()->code());
  }

  // An immutable file is not opened for a change.
  writeHostFile(file_, "fixed");
  ASSERT_TRUE(pf::filemarks::setImmutable(file_, true));
  EXPECT_FALSE(fh::fileHandleForWritingAtPath(cls_, file_.string()));
  EXPECT_FALSE(fh::fileHandleForUpdatingAtPath(cls_, file_.string()));
  EXPECT_TRUE(fh::fileHandleForReadingAtPath(cls_, file_.string()));
  // Takes the mark off again, so that the file does not stay immutable after the test.
  ASSERT_TRUE(pf::filemarks::setImmutable(file_, false));
}

TEST_F(FileHandleTest, HostFailuresRaiseOnTheOlderCallsAndAnswerErrorsOnTheNewer) {
  writeHostFile(file_, "0123456789");
  struct Case {
    const char* what;
    pf::EnvCall call;
    // Each row pairs two calls for the same operation: `older` is expected to raise, and `newer`
    // to answer false and fill the error. Both meet the same failing host call.
    std::function<void(const pf::Id&)> older;
    std::function<bool(const pf::Id&, pf::ErrorOut)> newer;
  } cases[] = {
      {"write", pf::EnvCall::Write, [](const pf::Id& h) { fh::writeData(h, data("x")); },
       [](const pf::Id& h, pf::ErrorOut e) { return fh::writeDataError(h, data("x"), e); }},
      {"read", pf::EnvCall::Read, [](const pf::Id& h) { fh::readDataOfLength(h, 3); },
       [](const pf::Id& h, pf::ErrorOut e) { return fh::readDataUpToLength(h, 3, e) != nullptr; }},
      {"sync", pf::EnvCall::Sync, [](const pf::Id& h) { fh::synchronizeFile(h); },
       [](const pf::Id& h, pf::ErrorOut e) { return fh::synchronizeAndReturnError(h, e); }},
      {"truncate", pf::EnvCall::Truncate, [](const pf::Id& h) { fh::truncateFileAtOffset(h, 1); },
       [](const pf::Id& h, pf::ErrorOut e) { return fh::truncateAtOffset(h, 1, e); }},
      {"stat for the end", pf::EnvCall::Stat, [](const pf::Id& h) { fh::seekToEndOfFile(h); },
       [](const pf::Id& h, pf::ErrorOut e) { return fh::seekToEndReturningOffset(h, nullptr, e); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Opened before the faults are installed, so the open itself cannot fail. A new handle for
    // each row also starts at position 0, which the last check of the loop relies on.
    pf::Id handle = fh::fileHandleForUpdatingAtPath(cls_, file_.string());
    ASSERT_TRUE(handle);
    pf::FaultInjectingEnv env;
    pf::ScopedEnv use(env);
    // ENOSPC serves every row, even read and stat, because what matters is that the host's code
    // and text are passed on unchanged.
    env.failCall(c.call, 1, ENOSPC);
    try {
      c.older(handle);
      // Reached only if nothing was raised. The failure is not fatal, so the newer call is still
      // checked.
      ADD_FAILURE() << "no exception";
    } catch (const pf::Exception& e) {
      EXPECT_EQ(std::string(pf::NSFileHandleOperationException), e.name());
      EXPECT_NE(std::string::npos, e.reason().find("No space left on device")) << e.reason();
    }
    // Armed afresh for the newer call, after the older one has met the first fault.
    env.failCall(c.call, 1, ENOSPC);
    std::optional<pf::Error> error;
    EXPECT_FALSE(c.newer(handle, &error));
    ASSERT_TRUE(error);
    ASSERT_TRUE(error->underlyingError());
    EXPECT_EQ(pf::NSPOSIXErrorDomain, error->underlyingError()->domain());
    EXPECT_EQ(ENOSPC, error->underlyingError()->code());
    // The error must also name the file, although the call was given only a handle.
    EXPECT_EQ(file_.string(), *error->userInfo().find(pf::NSFilePathErrorKey)->asString());
    EXPECT_EQ(0u, fh::offsetInFile(handle));  // a failed call leaves the position
  }
  // None of the failed calls may have touched the file: a write that went through would have put
  // "x" at the start, and a truncation would have left a single byte.
  EXPECT_EQ("0123456789", contentsOf(file_));
}

// A subclass that keeps what is written: every flow of the class that writes
// reaches it.
struct RecordingHandle : pf::FileHandle {
  std::vector<std::string> written;
  static pf::Class* runtimeClass() {
    static pf::Class* cls = pf::ClassBuilder("TestRecordingFileHandle", pf::FileHandle::runtimeClass())
                                .native<RecordingHandle>()
                                .method(fh::writeData,
                                        [](RecordingHandle* self, pf::Sel, const pf::Id& d) {
                                          // Recorded before the write is passed on, so the text is
                                          // kept even if the superclass raises.
                                          self->written.push_back(text(d));
                                          // Runs the superclass's write on the same object. A
                                          // plain send would arrive at this override again and
                                          // never end.
                                          fh::writeData.sendSuper(pf::FileHandle::runtimeClass(), self, d);
                                        })
                                .build();
    return cls;
  }
};

TEST_F(FileHandleTest, ASubclassMakesItsOwnInstancesAndItsOverridesServeTheNewerCalls) {
  // The file must exist first, since the factories do not create it.
  writeHostFile(file_, "");
  pf::Class* sub = RecordingHandle::runtimeClass();
  pf::Id handle = fh::fileHandleForWritingAtPath(sub, file_.string());
  ASSERT_TRUE(handle);
  // The factory was sent to the subclass and has to make an instance of that class, not of the
  // base.
  EXPECT_EQ(sub, handle->isa());
  auto* recording = pf::objectAs<RecordingHandle>(handle.get());
  ASSERT_NE(nullptr, recording);

  fh::writeData(handle, data("one "));
  std::optional<pf::Error> error;
  // Nothing overrides this newer call. "two" still shows up in the record, so it must reach the
  // file by way of the overridden writeData.
  EXPECT_TRUE(fh::writeDataError(handle, data("two"), &error));
  EXPECT_EQ((std::vector<std::string>{"one ", "two"}), recording->written);
  // Each text appears once, so the newer call does not write a second time on its own.
  EXPECT_EQ("one two", contentsOf(file_));

  pf::Id fromURL = fh::fileHandleForUpdatingURL(sub, pf::URL::fileURL(file_.string()), &error);
  ASSERT_TRUE(fromURL);
  EXPECT_EQ(sub, fromURL->isa());
}

TEST_F(FileHandleTest, AnAdoptedDescriptorIsClosedOnlyWhenTheHandleOwnsIt) {
  writeHostFile(file_, "abc");
  for (bool owns : {true, false}) {
    SCOPED_TRACE(owns);
    // Opened anew in each pass, because the first pass ends with the descriptor closed and a read
    // would have moved its position.
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
      // The handle lives only in this inner block, so its last reference is gone before the
      // descriptor is tested below.
      pf::Id handle = fh::initWithFileDescriptorCloseOnDealloc(pf::msg::NSObject::alloc(cls_), fd, owns);
      EXPECT_EQ(fd, fh::fileDescriptor(handle));
      EXPECT_EQ("abc", text(fh::readDataToEndOfFile(handle)));
    }
    // F_GETFD answers -1 for a descriptor that is no longer open, so the result must be -1 exactly
    // when the handle owned it.
    EXPECT_EQ(owns, ::fcntl(fd, F_GETFD) == -1);
    // The test closes what the handle left open. Doing so in the owning case would close the
    // number twice.
    if (!owns) ::close(fd);
  }
}

}  // namespace
