// The value classes: kinds, equality across kinds, the mutable dictionary's
// keyed subscripting as exchangeable messages, and the property-list writes
// reaching the disk through their messages, read back by Python's plistlib.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>

#include "platform/files/FileOps.h"
#include "platform/foundation/Exception.h"
#include "platform/objects/Array.h"
#include "platform/objects/DateObject.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/Null.h"
#include "platform/objects/Number.h"
#include "platform/objects/PlistConversion.h"
#include "platform/objects/String.h"
#include "platform/objects/URLObject.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Replacement.h"
#include "platform/runtime/RootMessages.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/PythonPeer.h"

namespace {

namespace fs = std::filesystem;
using namespace pf;

Class* cls(const char* name) { return lookUpClass(name); }

TEST(Values, ClassesCarryTheOSNamesAndKinds) {
  struct Case {
    Id object;
    const char* kind;
    bool expected;
  } cases[] = {
      {makeMutableString("x"), "NSString", true},
      {makeMutableString("x"), "NSMutableString", true},
      {makeString("x"), "NSMutableString", false},
      {makeMutableArray(), "NSArray", true},
      {makeArray({}), "NSMutableArray", false},
      {makeMutableDictionary(), "NSDictionary", true},
      {makeDictionary(), "NSMutableDictionary", false},
      {makeBool(true), "NSNumber", true},
      {makeDate(Date{0}), "NSDate", true},
      {makeURL(*URL::parse("https://a.example/x")), "NSURL", true},
      {nullObject(), "NSNull", true},
      {makeString("x"), "NSDictionary", false},
  };
  for (const auto& c : cases) {
    ASSERT_NE(cls(c.kind), nullptr) << c.kind;
    EXPECT_EQ(c.expected, msg::NSObject::isKindOfClass(c.object, cls(c.kind)))
        << msg::NSObject::description(c.object) << " " << c.kind;
  }
  EXPECT_EQ(nullObject(), msg::NSNull::null(cls("NSNull")));
}

TEST(Values, EqualityAndHashAcrossKinds) {
  struct Case {
    Id a, b;
    bool equal;
  } cases[] = {
      {makeString("abc"), makeMutableString("abc"), true},
      {makeString("abc"), makeString("abd"), false},
      {makeInteger(1), makeDouble(1.0), true},
      {makeBool(true), makeInteger(1), true},
      {makeInteger(1), makeDouble(1.5), false},
      {makeInteger(1), makeString("1"), false},
      {makeArray({makeString("a"), makeInteger(2)}), makeMutableArray({makeMutableString("a"), makeDouble(2)}), true},
      {makeArray({makeString("a")}), makeArray({makeString("a"), makeString("a")}), false},
      {makeDictionary({{makeString("k"), makeInteger(1)}}), makeMutableDictionary({{makeString("k"), makeDouble(1)}}),
       true},
      {makeDictionary({{makeString("k"), makeInteger(1)}}), makeDictionary({{makeString("j"), makeInteger(1)}}), false},
      {makeDate(Date{5}), makeDate(Date{5}), true},
      {makeURL(*URL::parse("https://a.example/")), makeURL(*URL::parse("https://a.example/")), true},
      {nullObject(), nullObject(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(msg::NSObject::description(c.a) + " vs " + msg::NSObject::description(c.b));
    EXPECT_EQ(c.equal, msg::NSObject::isEqual(c.a, c.b));
    EXPECT_EQ(c.equal, msg::NSObject::isEqual(c.b, c.a));
    if (c.equal) {
      EXPECT_EQ(msg::NSObject::hash(c.a), msg::NSObject::hash(c.b));
    }
  }
}

TEST(Values, NumbersKeepTheirKind) {
  EXPECT_EQ("c", msg::NSNumber::objCType(makeBool(true)));
  EXPECT_EQ("q", msg::NSNumber::objCType(makeInteger(-3)));
  EXPECT_EQ("d", msg::NSNumber::objCType(makeDouble(0.5)));
  EXPECT_EQ("Q", msg::NSNumber::objCType(msg::NSNumber::numberWithUnsignedInteger(cls("NSNumber"), ~0UL)));
  EXPECT_EQ(0, msg::NSNumber::integerValue(makeDouble(std::nan(""))));
  EXPECT_EQ(INT64_MAX, msg::NSNumber::integerValue(makeDouble(1e300)));
  EXPECT_EQ("0.1", msg::NSObject::description(makeDouble(0.1)));
}

// A double's stringValue is its shortest round-trip digits, written plainly
// within the OS's exponent range; each text reads back to the same double.
TEST(Values, DoubleStringValueIsPlainShortestDecimal) {
  const std::pair<double, const char*> cases[] = {
      {1700000000.0, "1700000000"},
      {1700000005.0, "1700000005"},
      {1700000000.5, "1700000000.5"},
      {1700000000.123, "1700000000.123"},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {0.0001, "0.0001"},
      {1e16, "10000000000000000"},
      {1e17, "1e+17"},
      {1e-7, "1e-07"},
      {0.0, "0"},
      {123456789012345.6, "123456789012345.6"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(text, msg::NSNumber::stringValue(makeDouble(value))) << value;
    EXPECT_EQ(value, std::strtod(text, nullptr)) << text;
  }
}

TEST(Values, DictionaryKeysAreCopiedAndLookedUpByValue) {
  Id key = makeMutableString("k");
  Id dict = makeMutableDictionary();
  msg::NSMutableDictionary::setObjectForKey(dict, makeInteger(1), key);
  msg::NSMutableString::appendString(key, "2");  // the stored key is a copy
  EXPECT_TRUE(msg::NSObject::isEqual(subscript(dict, "k"), makeInteger(1)));
  EXPECT_EQ(nullptr, subscript(dict, "k2"));
  EXPECT_THROW(msg::NSMutableDictionary::setObjectForKey(dict, nullptr, key), Exception);
  setSubscript(dict, "k", nullptr);  // nil through the subscript removes
  EXPECT_EQ(0u, msg::NSDictionary::count(dict));
  Id array = makeMutableArray();
  EXPECT_THROW(msg::NSMutableArray::addObject(array, nullptr), Exception);
  EXPECT_THROW(msg::NSArray::objectAtIndex(array, 0), Exception);
}

// The SDK replaces the subscript setter: the replacement must be reached
// from the C++ shortcut and from a plain send.
std::atomic<int> gSubscriptCalls{0};
const Replacement kSetSubscript(msg::NSMutableDictionary::setObjectForKeyedSubscript, "lw_test_");

TEST(Values, ExchangedSubscriptSetterIsReached) {
  Class* mutableDictionary = cls("NSMutableDictionary");
  static const bool installed = [&] {
    kSetSubscript.addTo(mutableDictionary, [](Object* self, Sel, const Id& object, const Id& key) {
      ++gSubscriptCalls;
      kSetSubscript.original()(self, object, key);
    });
    return exchangeMethods(mutableDictionary, kSetSubscript.target(), kSetSubscript.original());
  }();
  ASSERT_TRUE(installed);
  Id dict = makeMutableDictionary();
  int before = gSubscriptCalls;
  setSubscript(dict, "a", makeString("1"));
  msg::NSMutableDictionary::setObjectForKeyedSubscript(dict, makeString("2"), makeString("b"));
  setSubscript(dict, "a", nullptr);
  EXPECT_EQ(before + 3, gSubscriptCalls);
  EXPECT_EQ(1u, msg::NSDictionary::count(dict));
  EXPECT_EQ("2", *stringText(subscript(dict, "b")));
}

// The wrapper replaces the writes; they must run from the C++ shortcuts.
std::atomic<int> gDictionaryWrites{0}, gArrayWrites{0}, gStringWrites{0};
const Replacement kDictionaryWrite(msg::NSDictionary::writeToFileAtomically, "sb_test_");
const Replacement kArrayWrite(msg::NSArray::writeToURLAtomically, "sb_test_");
const Replacement kStringWrite(msg::NSString::writeToFileAtomicallyEncoding, "sb_test_");

void installWriteHooks() {
  static const bool installed = [] {
    kDictionaryWrite.addTo(cls("NSDictionary"), [](Object* self, Sel, const std::string& path, bool atomically) {
      ++gDictionaryWrites;
      return kDictionaryWrite.original()(self, path, atomically);
    });
    kArrayWrite.addTo(cls("NSArray"), [](Object* self, Sel, const URL& url, bool atomically) {
      ++gArrayWrites;
      return kArrayWrite.original()(self, url, atomically);
    });
    kStringWrite.addTo(cls("NSString"),
                       [](Object* self, Sel, const std::string& path, bool atomically, UInteger enc, ErrorOut error) {
                         ++gStringWrites;
                         return kStringWrite.original()(self, path, atomically, enc, error);
                       });
    return exchangeMethods(cls("NSDictionary"), kDictionaryWrite.target(), kDictionaryWrite.original()) &&
           exchangeMethods(cls("NSArray"), kArrayWrite.target(), kArrayWrite.original()) &&
           exchangeMethods(cls("NSString"), kStringWrite.target(), kStringWrite.original());
  }();
  ASSERT_TRUE(installed);
}

// A dictionary or array whose XML would pass what the XML reader takes (a
// list of arrays that each hold the one below twice, 19 levels; a 32 MiB
// text) is not written: NO, and the file written before is kept byte for
// byte.
TEST(Values, AWriteWhoseXMLWouldNotReadBackKeepsTheOldFile) {
  fs::path dir = lwtest::makeTempDirectory("lw-values");
  auto small = objectAs<Dictionary>(makeDictionary({{makeString("kept"), makeInteger(1)}}));
  ASSERT_TRUE(small->writeToFile((dir / "d.plist").string(), true));
  const auto before = files::readFile((dir / "d.plist").string());
  ASSERT_TRUE(before);
  Plist doubled = "x";
  for (int i = 0; i < 19; ++i) doubled = Plist::Array{doubled, doubled};
  auto big = objectAs<Dictionary>(objectFromPlist(PlistDictionary{{"list", doubled}}, Mutability::Immutable));
  ASSERT_NE(nullptr, big);
  EXPECT_FALSE(big->writeToFile((dir / "d.plist").string(), true));
  EXPECT_EQ(*before, *files::readFile((dir / "d.plist").string()));
  // An array of one text as long as the XML the reader takes, written in place.
  auto list = objectAs<Array>(makeArray({makeString(std::string(32u << 20, 't'))}));
  EXPECT_FALSE(list->writeToURL(URL::fileURL((dir / "d.plist").string()), false));
  EXPECT_EQ(*before, *files::readFile((dir / "d.plist").string()));
  fs::remove_all(dir);
}

// An object met again in a graph is converted once and its value shared, so
// what converting costs follows the distinct objects: a list of arrays that
// each hold the one below twice (20 levels over one text, a million
// references) converts in a few KB, and a write whose XML would be past what
// the reader takes is refused without the value being spelled out. Sharing
// keeps the depth: a shared array met deeper than it fits is still refused.
TEST(Values, AGraphSharingItsObjectsIsConvertedOnce) {
  Id list = makeArray({makeString(std::string(64, 'n'))});
  for (int i = 0; i < 20; ++i) list = makeArray({list, list});
  std::optional<Plist> converted;
  const auto counted = lwtest::bytesAllocatedBy([&] { converted = plistFromObject(list.get()); });
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->asArray()->at(1).asArray()->at(0).asArray()->size(), 2u);
  fs::path dir = lwtest::makeTempDirectory("lw-values");
  const auto written = lwtest::bytesAllocatedBy(
      [&] { EXPECT_FALSE(objectAs<Array>(list)->writeToFile((dir / "a.plist").string(), true)); });
  EXPECT_FALSE(fs::exists(dir / "a.plist"));
  fs::remove_all(dir);
  // An array nested one short of the limit fits one level down, not two.
  Id deep = makeArray({});
  for (int i = 2; i < Plist::kMaxDepth; ++i) deep = makeArray({deep});
  EXPECT_TRUE(plistFromObject(makeArray({deep}).get()));
  EXPECT_FALSE(plistFromObject(makeArray({deep, makeArray({deep})}).get()));
  if (!counted || !written) GTEST_SKIP() << lwtest::kNoAllocationCounter;
  EXPECT_LT(*counted, 64u << 10);
  EXPECT_LT(*written, 1u << 20);
}

TEST(Values, ExchangedWritesAreReachedAndPlistlibReadsTheFiles) {
  installWriteHooks();
  fs::path dir = lwtest::makeTempDirectory("lw-values");
  auto dict = objectAs<Dictionary>(
      makeMutableDictionary({{makeString("name"), makeString("caf\xc3\xa9")},
                             {makeString("n"), makeInteger(-7)},
                             {makeString("ok"), makeBool(true)},
                             {makeString("list"), makeArray({makeDouble(1.5), make<Data>(Bytes::fromString("xy"))})},
                             {makeString("when"), makeDate(Date::fromTimeIntervalSinceReferenceDate(0))}}));
  auto array = objectAs<Array>(makeArray({makeString("a"), makeInteger(2)}));
  auto text = objectAs<String>(makeString("plain text"));
  int d = gDictionaryWrites, a = gArrayWrites, s = gStringWrites;
  ASSERT_TRUE(dict->writeToFile((dir / "d.plist").string(), true));
  ASSERT_TRUE(array->writeToURL(URL::fileURL((dir / "a.plist").string()), false));
  std::optional<Error> error;
  ASSERT_TRUE(text->writeToFile((dir / "s.txt").string(), true, NSUTF8StringEncoding, &error));
  EXPECT_EQ(d + 1, gDictionaryWrites);
  EXPECT_EQ(a + 1, gArrayWrites);
  EXPECT_EQ(s + 1, gStringWrites);

  auto run = lwtest::runPython(
      "import plistlib, sys, datetime\n"
      "d = plistlib.load(open(sys.argv[1] + '/d.plist', 'rb'))\n"
      "assert d['name'] == 'caf\\u00e9' and d['n'] == -7 and d['ok'] is True, d\n"
      "assert d['list'] == [1.5, b'xy'], d\n"
      "assert d['when'] == datetime.datetime(2001, 1, 1), d\n"
      "assert plistlib.load(open(sys.argv[1] + '/a.plist', 'rb')) == ['a', 2]\n"
      "assert open(sys.argv[1] + '/s.txt').read() == 'plain text'\n"
      "print('ok')\n",
      {dir.string()});
  EXPECT_EQ(0, run.status) << run.output;

  // And they read back as objects.
  Id back = msg::NSDictionary::dictionaryWithContentsOfFile(cls("NSMutableDictionary"), (dir / "d.plist").string());
  EXPECT_TRUE(msg::NSObject::isEqual(back, dict));
  EXPECT_TRUE(msg::NSObject::isKindOfClass(back, cls("NSMutableDictionary")));
  EXPECT_EQ(nullptr, msg::NSArray::arrayWithContentsOfFile(cls("NSArray"), (dir / "d.plist").string()));

  // Objects that are not property-list values make the write fail, leaving no file.
  auto withURL = objectAs<Dictionary>(makeDictionary({{makeString("u"), makeURL(URL::fileURL("/x"))}}));
  EXPECT_FALSE(withURL->writeToFile((dir / "u.plist").string(), true));
  EXPECT_FALSE(fs::exists(dir / "u.plist"));
  auto accented = objectAs<String>(makeString("caf\xc3\xa9"));
  error.reset();
  EXPECT_FALSE(accented->writeToFile((dir / "e.txt").string(), true, NSASCIIStringEncoding, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(517, error->code());
  fs::remove_all(dir);
}

TEST(Values, CyclesAreRefusedOrElidedAndForeignObjectsAreNoPropertyLists) {
  Id array = makeMutableArray();
  msg::NSMutableArray::addObject(array, array);
  msg::NSMutableArray::addObject(array, array);
  EXPECT_FALSE(plistFromObject(array.get()));
  EXPECT_EQ("(\n    ...,\n    ...\n)", msg::NSObject::description(array));
  EXPECT_FALSE(plistFromObject(nullObject().get()));
  Plist value(PlistDictionary{{"a", Plist(Plist::Array{Plist(1), Plist("x")})}});
  Id object = objectFromPlist(value, Mutability::MutableContainers);
  EXPECT_TRUE(msg::NSObject::isKindOfClass(subscript(object, "a"), cls("NSMutableArray")));
  EXPECT_EQ(value, *plistFromObject(object.get()));
  msg::NSMutableArray::removeAllObjects(array);  // breaks the cycle
}

}  // namespace
