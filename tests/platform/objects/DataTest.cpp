/*
 * Drives the data objects both through their C++ methods and through runtime messages, so that the
 * two routes are held to the same results. One test writes files in a temporary directory and
 * compares protection marks, file contents and error codes with a table. Two small subclasses
 * replace the storage hooks, which shows that appending, resizing and initialising work on
 * whatever bytes the hooks give out. The last test pairs alloc with the init messages and covers
 * copies, null bytes and an object initialised from itself.
 */
#include "platform/objects/Data.h"

#include <gtest/gtest.h>

#include "platform/files/FileMarks.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/runtime/Concat.h"
#include "tests/support/AppProcessRunner.h"

namespace {

namespace fs = std::filesystem;

// The protection classes sit in the top four bits and the other two options in low bits, so one
// value can carry both. Atomic with complete protection is 0x20000001, and the mask takes
// 0x20000000 back out of it.
TEST(Data, OptionValuesAreTheOSValues) {
  EXPECT_EQ(1u, pf::NSDataWritingAtomic);
  EXPECT_EQ(2u, pf::NSDataWritingWithoutOverwriting);
  EXPECT_EQ(0x10000000u, pf::NSDataWritingFileProtectionNone);
  EXPECT_EQ(0x20000000u, pf::NSDataWritingFileProtectionComplete);
  EXPECT_EQ(0x30000000u, pf::NSDataWritingFileProtectionCompleteUnlessOpen);
  EXPECT_EQ(0x40000000u, pf::NSDataWritingFileProtectionCompleteUntilFirstUserAuthentication);
  EXPECT_EQ(0xf0000000u, pf::NSDataWritingFileProtectionMask);
  // A lookup by name and the C++ type have to meet in the same class object, since the messages
  // below are sent to either.
  EXPECT_EQ(pf::lookUpClass("NSData"), pf::Data::runtimeClass());
  EXPECT_EQ(pf::lookUpClass("NSData"), pf::lookUpClass("NSMutableData")->superclass());
}

TEST(Data, WriteOptionsThroughTheRuntime) {
  fs::path dir = lwtest::makeTempDirectory("lw-data");
  auto data = pf::make<pf::Data>(pf::Bytes::fromString("payload"));
  EXPECT_EQ(7u, pf::msg::NSData::length(data));
  std::optional<pf::Error> error;

  struct Case {
    std::uint64_t options;
    const char* protection;  // expected mark, nullptr: none
    bool ok;
  } cases[] = {
      {0, nullptr, true},
      {pf::NSDataWritingAtomic, nullptr, true},
      {pf::NSDataWritingFileProtectionNone, pf::kFileProtectionNone, true},
      {pf::NSDataWritingAtomic | pf::NSDataWritingFileProtectionComplete, pf::kFileProtectionComplete, true},
      {pf::NSDataWritingFileProtectionCompleteUnlessOpen, pf::kFileProtectionCompleteUnlessOpen, true},
      {pf::NSDataWritingFileProtectionCompleteUntilFirstUserAuthentication,
       pf::kFileProtectionCompleteUntilFirstUserAuthentication, true},
      {0x50000000, nullptr, false},  // not a protection class
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each case writes to a fresh name, so a mark left by one case cannot be read as the result of
    // the next.
    std::string path = (dir / pf::concat({"f", std::to_string(i++)})).string();
    error.reset();
    EXPECT_EQ(c.ok, data->writeToFile(path, c.options, &error)) << c.options;
    EXPECT_EQ(c.ok, !error.has_value());
    // A refused write has no mark to compare.
    if (!c.ok) continue;
    auto mark = pf::filemarks::protectionClass(path);
    EXPECT_EQ(c.protection != nullptr, mark.has_value()) << c.options;
    // Both sides are tested before the dereference; a mark present on only one side has already
    // been reported by the check above.
    if (c.protection && mark) {
      EXPECT_EQ(c.protection, *mark);
    }
  }

  // Without overwriting: the second write fails with the OS's error and leaves the file.
  std::string path = (dir / "once").string();
  EXPECT_TRUE(data->writeToFile(path, std::uint64_t{pf::NSDataWritingWithoutOverwriting}, &error));
  auto other = pf::make<pf::Data>(pf::Bytes::fromString("other"));
  EXPECT_FALSE(other->writeToFile(path, std::uint64_t{pf::NSDataWritingWithoutOverwriting}, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(pf::NSCocoaErrorDomain, error->domain());
  EXPECT_EQ(516, error->code());
  // Reading back must give "payload" and not "other", which shows that the refused write changed
  // nothing.
  auto read = pf::msg::NSData::dataWithContentsOfFile(pf::Data::runtimeClass(), path);
  ASSERT_TRUE(read);
  EXPECT_TRUE(pf::msg::NSData::isEqualToData(read, data));

  // The path that was just refused is accepted here, because this call does not ask for writing
  // without overwriting.
  EXPECT_TRUE(other->writeToFile(path, true));
  // The parent directory does not exist, and the write has to fail rather than create it.
  EXPECT_FALSE(other->writeToFile((dir / "no" / "such").string(), false));
  // Drops the error of the refused write, so that the check below can only see the one from the
  // read.
  error.reset();
  EXPECT_FALSE(
      pf::msg::NSData::dataWithContentsOfFileOptions(pf::Data::runtimeClass(), (dir / "none").string(), 0, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(260, error->code());
  fs::remove_all(dir);
}

// A subclass that keeps its bytes elsewhere, as a buffer for secrets does.
class ElsewhereData : public pf::MutableData {
 public:
  static pf::Class* runtimeClass() {
    // The static is initialised on the first call only, so the class is built once and later calls
    // return the same pointer.
    static pf::Class* cls = pf::ClassBuilder("TestElsewhereData", pf::MutableData::runtimeClass())
                                .native<ElsewhereData>()
                                .method(pf::msg::NSData::writeToFileOptions,
                                        [](ElsewhereData*, pf::Sel, const std::string&, std::uint64_t,
                                           pf::ErrorOut) -> bool { return false; })
                                .build();
    return cls;
  }
  std::vector<std::uint8_t> outside;

 protected:
  // The view points into the vector's buffer, so an append or a resize can leave an earlier view
  // dangling.
  pf::ByteView storageView() const override { return pf::ByteView(outside); }
  // std::vector does not allow a range of its own elements here, so the bytes passed in must not
  // lie inside `outside`.
  void storageAppend(pf::ByteView more) override { outside.insert(outside.end(), more.begin(), more.end()); }
  // Growing fills the new bytes with zero, and shrinking keeps the front.
  void storageResize(std::size_t n) override { outside.resize(n); }
  std::uint8_t* storageMutable() override { return outside.data(); }
};

TEST(Data, StorageIsOverridableAndMethodsExchangeable) {
  auto data = pf::make<ElsewhereData>();
  data->append(pf::ByteView(std::string_view("abc")));
  pf::msg::NSMutableData::appendBytes(data, pf::ByteView(std::string_view("de")));
  pf::msg::NSMutableData::appendData(data, data);  // appending itself
  // Looks at the vector itself rather than at bytes(), which proves that the C++ append and both
  // messages went through the hooks.
  EXPECT_EQ("abcdeabcde", std::string(data->outside.begin(), data->outside.end()));
  EXPECT_EQ(10u, pf::msg::NSData::length(data));
  pf::msg::NSMutableData::setLength(data, 2);
  EXPECT_EQ(pf::ByteView(std::string_view("ab")), data->bytes());
  // The subclass refuses file writes through its own method.
  EXPECT_FALSE(data->writeToFile("/nonexistent/x", std::uint64_t{0}));
}

// An immutable kind with its bytes elsewhere.
class ImmutableElsewhere : public pf::Data {
 public:
  static pf::Class* runtimeClass() {
    static pf::Class* cls =
        pf::ClassBuilder("TestImmutableElsewhere", pf::Data::runtimeClass()).native<ImmutableElsewhere>().build();
    return cls;
  }

 protected:
  pf::ByteView storageView() const override { return {}; }
};

TEST(Data, InitializersAfterAlloc) {
  const pf::Bytes payload = pf::Bytes::fromString("payload");
  const pf::Id source = pf::make<pf::Data>(payload);
  for (pf::Class* cls : {pf::Data::runtimeClass(), pf::MutableData::runtimeClass()}) {
    SCOPED_TRACE(pf::classGetName(cls));
    const pf::Id fromBytes =
        pf::msg::NSData::initWithBytesLength(pf::msg::NSObject::alloc(cls), payload.data(), payload.size());
    const pf::Id fromData = pf::msg::NSData::initWithData(pf::msg::NSObject::alloc(cls), source);
    for (const pf::Id& made : {fromBytes, fromData}) {
      ASSERT_TRUE(made);
      // Init must keep the class that was allocated: a mutable object may not come back as a plain
      // one, nor the reverse.
      EXPECT_EQ(cls, pf::classOf(made.get()));
      EXPECT_TRUE(pf::msg::NSData::isEqualToData(made, source));
    }
    // The copy is the made object's own.
    if (auto* mutableData = pf::objectAs<pf::MutableData>(fromData.get())) mutableData->mutableBytes()[0] = 'P';
    // With a shared buffer the source would now read "Payload". In the immutable pass the cast
    // gives null and nothing is changed.
    EXPECT_EQ(payload, pf::Bytes(pf::objectAs<pf::Data>(source.get())->bytes()));
    EXPECT_EQ(0u,
              pf::msg::NSData::length(pf::msg::NSData::initWithBytesLength(pf::msg::NSObject::alloc(cls), nullptr, 0)));
    // A null pointer is accepted for zero bytes, as above, but with a length of 3 the initializer
    // answers nil.
    EXPECT_FALSE(pf::msg::NSData::initWithBytesLength(pf::msg::NSObject::alloc(cls), nullptr, 3));
  }
  // A mutable object re-initialised from itself keeps its bytes.
  const pf::Id self = pf::make<pf::MutableData>(payload);
  // Source and target are one object, so emptying the target before copying would lose the bytes.
  EXPECT_TRUE(pf::msg::NSData::isEqualToData(pf::msg::NSData::initWithData(self, self), source));
  // A mutable kind with its bytes elsewhere is filled through its hooks; an
  // immutable one is not made this way.
  const auto elsewhere = pf::make<ElsewhereData>();
  // The initializer must return the object it was sent to, not a replacement.
  EXPECT_EQ(elsewhere, pf::msg::NSData::initWithData(elsewhere, source));
  EXPECT_EQ(payload, pf::Bytes(pf::ByteView(elsewhere->outside)));
  EXPECT_FALSE(pf::msg::NSData::initWithData(pf::make<ImmutableElsewhere>(), source));
}

}  // namespace
