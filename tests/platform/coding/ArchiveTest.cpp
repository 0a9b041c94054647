// Keyed archives: written here and read by Python's plistlib, built by
// plistlib and read here, secure coding on both sides, the file forms
// reached through their messages, and a table of hostile archives refused
// cleanly.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/coding/KeyedArchiver.h"
#include "platform/coding/KeyedUnarchiver.h"
#include "platform/foundation/Exception.h"
#include "platform/objects/Array.h"
#include "platform/objects/DateObject.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/Null.h"
#include "platform/objects/Number.h"
#include "platform/objects/String.h"
#include "platform/objects/URLObject.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Replacement.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/Color.h"
#include "platform/objects/PlistConversion.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/BinaryPlistBuilder.h"
#include "tests/support/PlistShapes.h"
#include "tests/support/PythonPeer.h"

namespace {

namespace fs = std::filesystem;
using namespace pf;

Class* cls(const char* name) { return lookUpClass(name); }
Class* archiverClass() { return KeyedArchiver::runtimeClass(); }
Class* unarchiverClass() { return KeyedUnarchiver::runtimeClass(); }

// Every archivable kind, one shared string referred to twice.
Id sampleGraph() {
  // One Id goes into "list" twice, so the archive can be checked for a single stored object. The
  // Python script compares the two UIDs, and the test that reads the graph back compares the two
  // elements.
  Id shared = makeString("shared");
  // The Python script repeats these values one by one, so a change here needs the same change
  // there. Each call builds a fresh graph, which makes the isEqual checks against a second
  // sampleGraph() compare contents and not one object with itself.
  return makeDictionary({
      {makeString("name"), makeString("caf\xc3\xa9")},
      {makeString("serial number"), makeMutableString("42-A")},
      {makeString("count"), makeInteger(-3)},
      {makeString("ratio"), makeDouble(0.25)},
      {makeString("flag"), makeBool(true)},
      {makeString("bytes"), make<Data>(Bytes::fromString("\x01\x02"))},
      {makeString("expiration"), makeDate(Date::fromTimeIntervalSinceReferenceDate(86400.5))},
      {makeString("list"), makeMutableArray({shared, shared, nullObject()})},
      {makeString("link"), makeURL(*URL::parse("https://a.example/path?q=1"))},
      {makeString("color"), makeColor(1, 0.5, 0, 1)},
  });
}

fs::path writeScratch(const fs::path& dir, const char* name, ByteView bytes) {
  fs::path file = dir / name;
  // The stream is a temporary that is destroyed at the end of this statement, so the file is
  // flushed and closed before its path is handed to Python or read back.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return file;
}

Bytes readScratch(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. A file that cannot be opened yields no characters, hence empty Bytes.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Bytes::fromString(text);
}

const std::vector<Class*>& valueClasses() {
  // The classes are looked up on the first call and kept for the rest of the process. The list
  // names no mutable class, yet the tests get an NSMutableString and an NSMutableDictionary back
  // under it: an archived object passes when a class it derives from is listed.
  static const std::vector<Class*> classes{cls("NSDictionary"), cls("NSArray"), cls("NSString"),
                                           cls("NSNumber"),     cls("NSData"),  cls("NSDate"),
                                           cls("NSURL"),        cls("UIColor"), cls("NSNull")};
  return classes;
}

// Python resolves the archive by hand: the structure, every UID through
// $objects, the class entries and the values.
constexpr const char* kPythonChecksArchive = R"(
import plistlib, sys, datetime
a = plistlib.load(open(sys.argv[1], 'rb'))
assert a['$archiver'] == 'NSKeyedArchiver' and a['$version'] == 100000, a
objs = a['$objects']
assert objs[0] == '$null'
def get(uid):
    assert isinstance(uid, plistlib.UID), uid
    return objs[uid.data]
def cls(o):
    e = get(o['$class'])
    return e['$classname'], e['$classes']
root = get(a['$top']['root'])
assert cls(root) == ('NSDictionary', ['NSDictionary', 'NSObject']), cls(root)
d = {get(k): get(v) for k, v in zip(root['NS.keys'], root['NS.objects'])}
assert d['name'] == 'caf\u00e9' and d['count'] == -3 and d['ratio'] == 0.25 and d['flag'] is True
assert d['bytes'] == b'\x01\x02'
sn = d['serial number']
assert cls(sn) == ('NSMutableString', ['NSMutableString', 'NSString', 'NSObject']) and get(sn['NS.string']) == '42-A'
exp = d['expiration']
assert cls(exp)[0] == 'NSDate' and exp['NS.time'] == 86400.5
lst = d['list']
assert cls(lst)[0] == 'NSMutableArray'
assert lst['NS.objects'][0] == lst['NS.objects'][1], 'a shared object is stored once'
assert [get(u) if not isinstance(get(u), dict) else cls(get(u))[0] for u in lst['NS.objects']] == ['shared', 'shared', 'NSNull']
link = d['link']
assert cls(link) == ('NSURL', ['NSURL', 'NSObject']) and link['NS.base'].data == 0
assert get(link['NS.relative']) == 'https://a.example/path?q=1'
c = d['color']
assert cls(c)[0] == 'UIColor' and c['UIColorComponentCount'] == 4 and c['NSColorSpace'] == 2
assert (c['UIRed'], c['UIGreen'], c['UIBlue'], c['UIAlpha']) == (1.0, 0.5, 0.0, 1.0)
assert c['NSRGB'] == b'1 0.5 0\x00'
print('ok')
)";

TEST(KeyedArchive, PlistlibResolvesWhatWeWrite) {
  fs::path dir = lwtest::makeTempDirectory("lw-archive");
  std::optional<Error> error;
  // Secure coding is on, so each kind of object in the sample graph has to support it for any data
  // to come back. The root lands under the key "root" in $top, which is where the script looks for
  // it.
  Id data = msg::NSKeyedArchiver::archivedDataWithRootObjectRequiringSecureCoding(archiverClass(), sampleGraph(), true,
                                                                                  &error);
  ASSERT_TRUE(data) << (error ? error->description() : "");
  fs::path file = writeScratch(dir, "graph.archive", objectAs<Data>(data)->bytes());
  auto run = lwtest::runPython(kPythonChecksArchive, {file.string()});
  // A failed assert in the script ends Python with a non-zero status, and its output then names
  // the assertion that did not hold.
  EXPECT_EQ(0, run.status) << run.output;

  // And it reads back here as the same graph, kinds included.
  Id back = msg::NSKeyedUnarchiver::unarchivedObjectOfClasses(unarchiverClass(), valueClasses(), data, &error);
  ASSERT_TRUE(back) << (error ? error->description() : "");
  // The comparison is with a newly built graph. The class of "serial number" is asked for
  // separately on the next line, so that the mutable kind is checked in its own right and not only
  // the text.
  EXPECT_TRUE(msg::NSObject::isEqual(back, sampleGraph()));
  EXPECT_TRUE(msg::NSObject::isKindOfClass(subscript(back, "serial number"), cls("NSMutableString")));
  const auto& list = *arrayItems(subscript(back, "list"));
  EXPECT_EQ(list[0], list[1]);  // one object again
  double r = 0, g = 0, b = 0, a = 0;
  EXPECT_TRUE(msg::UIColor::getRedGreenBlueAlpha(subscript(back, "color"), &r, &g, &b, &a));
  // Green is the one component of (1, 0.5, 0, 1) that is 0.5, so this fails if the components come
  // back in another order. The variables start at 0, so it also fails if nothing is written to
  // them.
  EXPECT_EQ(0.5, g);
  fs::remove_all(dir);
}

// Binary, and XML, where a UID is spelled as a dictionary of the one key
// "CF$UID" (plistlib has no XML form of its own for one).
TEST(KeyedArchive, WeReadWhatPlistlibBuildsUnderAnyRootKey) {
  // Each name serves twice in the script: it selects the plistlib format through getattr, and it
  // decides whether U makes a real UID or the one-key dictionary used for XML.
  for (const char* format : {"FMT_BINARY", "FMT_XML"}) {
    SCOPED_TRACE(format);
    fs::path dir = lwtest::makeTempDirectory("lw-archive");
    fs::path file = dir / "python.archive";
    // The UIDs are indexes into objs. Payload is 1, a dictionary whose keys 3, 4 and 9 are
    // 'brand', 'certificates' and 'expiration', and whose values 5, 6 and 10 are 'Quorvane', an
    // array holding the bytes at 8, and a date of 1000.0. Inserting an entry shifts every number
    // after it.
    auto run = lwtest::runPython(R"(
import plistlib, sys
U = plistlib.UID if sys.argv[2] == 'FMT_BINARY' else (lambda n: {'CF$UID': n})
objs = ['$null',
        {'$class': U(2), 'NS.keys': [U(3), U(4), U(9)], 'NS.objects': [U(5), U(6), U(10)]},
        {'$classname': 'NSMutableDictionary', '$classes': ['NSMutableDictionary', 'NSDictionary', 'NSObject']},
        'brand', 'certificates', 'Quorvane',
        {'$class': U(7), 'NS.objects': [U(8)]},
        {'$classname': 'NSArray', '$classes': ['NSArray', 'NSObject']},
        b'\x30\x03',
        'expiration',
        {'$class': U(11), 'NS.time': 1000.0},
        {'$classname': 'NSDate', '$classes': ['NSDate', 'NSObject']}]
a = {'$version': 100000, '$archiver': 'NSKeyedArchiver', '$top': {'Payload': U(1)}, '$objects': objs}
open(sys.argv[1], 'wb').write(plistlib.dumps(a, fmt=getattr(plistlib, sys.argv[2])))
)",
                                 {file.string(), format});
    ASSERT_EQ(0, run.status) << run.output;
    Id data = make<Data>(readScratch(file));

    std::optional<Error> error;
    // The unarchiver is made by hand because the object sits under "Payload"; the one-call
    // messages used in the other tests work with the key "root".
    Id unarchiver =
        msg::NSKeyedUnarchiver::initForReadingFromData(msg::NSObject::alloc(unarchiverClass()), data, &error);
    ASSERT_TRUE(unarchiver);
    // This has to come before the first decode, since it decides how the decode below treats the
    // classes it is given.
    msg::NSKeyedUnarchiver::setRequiresSecureCoding(unarchiver, true);
    Id payload = msg::NSCoder::decodeObjectOfClassesForKey(unarchiver, valueClasses(), "Payload");
    msg::NSKeyedUnarchiver::finishDecoding(unarchiver);
    // A refused decode returns null and leaves its reason on the coder, so the error is read from
    // there, and only when the assertion fails.
    ASSERT_TRUE(payload) << msg::NSCoder::error(unarchiver)->description();
    EXPECT_TRUE(msg::NSObject::isKindOfClass(payload, cls("NSMutableDictionary")));
    EXPECT_EQ("Quorvane", *stringText(subscript(payload, "brand")));
    // The bytes sit one level further down, in an array inside the dictionary, so this shows that
    // references are followed through nested containers.
    EXPECT_EQ(Bytes::fromString("\x30\x03"),
              Bytes(objectAs<Data>(arrayItems(subscript(payload, "certificates"))->at(0))->bytes()));
    EXPECT_EQ(1000.0, msg::NSDate::timeIntervalSinceReferenceDate(subscript(payload, "expiration")));
    fs::remove_all(dir);
  }
}

// An archiver of one's own, with secure coding and another root key, as a
// derived-credential payload is written.
TEST(KeyedArchive, OwnArchiverWritesUnderAnyRootKey) {
  fs::path dir = lwtest::makeTempDirectory("lw-archive");
  Id archiver = msg::NSKeyedArchiver::initRequiringSecureCoding(msg::NSObject::alloc(archiverClass()), true);
  EXPECT_TRUE(msg::NSCoder::requiresSecureCoding(archiver));
  Id payload = makeDictionary({{makeString("brand"), makeString("Quorvane")},
                               {makeString("expiration"), makeDate(Date::fromTimeIntervalSinceReferenceDate(5))}});
  msg::NSCoder::encodeObjectForKey(archiver, payload, "Payload");
  // The order is fixed: initialise, encode each key, finish, then ask for the data. The archive is
  // complete only once encoding has been finished.
  msg::NSKeyedArchiver::finishEncoding(archiver);
  Id data = msg::NSKeyedArchiver::encodedData(archiver);
  ASSERT_TRUE(data);
  fs::path file = writeScratch(dir, "payload.archive", objectAs<Data>(data)->bytes());
  auto run = lwtest::runPython(R"(
import plistlib, sys
a = plistlib.load(open(sys.argv[1], 'rb'))
assert list(a['$top']) == ['Payload'], a['$top']
o = a['$objects']
p = o[a['$top']['Payload'].data]
assert o[p['$class'].data]['$classname'] == 'NSDictionary'
d = {o[k.data]: o[v.data] for k, v in zip(p['NS.keys'], p['NS.objects'])}
assert d['brand'] == 'Quorvane' and d['expiration']['NS.time'] == 5.0, d
)",
                               {file.string()});
  EXPECT_EQ(0, run.status) << run.output;
  // Decoding without naming classes is refused under secure coding.
  Id unarchiver =
      msg::NSKeyedUnarchiver::initForReadingFromData(msg::NSObject::alloc(unarchiverClass()), data, nullptr);
  msg::NSKeyedUnarchiver::setRequiresSecureCoding(unarchiver, true);
  // The refusal shows as a null result with an error kept on the coder; nothing is thrown. The
  // same call succeeds on an unarchiver without secure coding, as CoderCallsOnAnArchiverOfOurOwn
  // shows.
  EXPECT_FALSE(msg::NSCoder::decodeObjectForKey(unarchiver, "Payload"));
  EXPECT_TRUE(msg::NSCoder::error(unarchiver));
  fs::remove_all(dir);
}

// A class that adopts NSCoding but not NSSecureCoding.
Class* insecureClass() {
  // Built once and kept, because the class is registered under its name and the table of archives
  // below refers to it by that name. Its encodeWithCoder: writes nothing and its initWithCoder:
  // returns self retained, so whether it can be archived or read depends on the protocol it adopts
  // and not on its contents.
  static Class* c = ClassBuilder("LWTestInsecureThing")
                        .protocol(codingProtocol())
                        .method(msg::NSCoding::encodeWithCoder, [](Object*, Sel, const Id&) {})
                        .method(msg::NSCoding::initWithCoder, [](Object* self, Sel, const Id&) { return retain(self); })
                        .build();
  return c;
}

TEST(KeyedArchive, SecureCodingOnWritingAndReading) {
  Id insecure = msg::NSObject::new_(insecureClass());
  // An instance of the root class adopts no coding protocol at all, unlike the insecure one, and
  // is therefore refused even with secure coding off.
  Id plain = msg::NSObject::new_(rootClass());
  std::optional<Error> error;
  // Each root is an array around the object in question, so the check has to reach the elements
  // and not stop at the root, which is an archivable array in all four cases.
  struct Case {
    Id root;
    bool secure;
    bool ok;
  } cases[] = {
      {makeArray({insecure}), true, false},
      {makeArray({insecure}), false, true},
      {makeArray({plain}), false, false},  // not archivable at all
      {makeArray({makeString("x")}), true, true},
  };
  for (const auto& c : cases) {
    // The variable is shared by all cases. Without the reset, an error left by an earlier case
    // would satisfy the ASSERT_TRUE below for a later failure that reported none.
    error.reset();
    Id data = msg::NSKeyedArchiver::archivedDataWithRootObjectRequiringSecureCoding(archiverClass(), c.root, c.secure,
                                                                                    &error);
    EXPECT_EQ(c.ok, data != nullptr) << msg::NSObject::description(c.root);
    if (!c.ok) {
      ASSERT_TRUE(error);
      EXPECT_EQ(NSCoderInvalidValueError, error->code());
    }
  }

  // Reading allows only the classes named (and what the containers hold must be among them).
  Id data =
      msg::NSKeyedArchiver::archivedDataWithRootObject(archiverClass(), makeArray({makeString("x"), makeInteger(1)}));
  ASSERT_TRUE(data);
  error.reset();
  // The stored root is an array, so naming only NSDictionary refuses it at the root itself. The
  // call after it names the array and the string but not NSNumber, and is refused because of the
  // integer 1 inside.
  EXPECT_FALSE(msg::NSKeyedUnarchiver::unarchivedObjectOfClass(unarchiverClass(), cls("NSDictionary"), data, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(NSCoderReadCorruptError, error->code());
  EXPECT_FALSE(msg::NSKeyedUnarchiver::unarchivedObjectOfClasses(unarchiverClass(), {cls("NSArray"), cls("NSString")},
                                                                 data, nullptr));
  EXPECT_TRUE(msg::NSKeyedUnarchiver::unarchivedObjectOfClasses(
      unarchiverClass(), {cls("NSArray"), cls("NSString"), cls("NSNumber")}, data, nullptr));
  // An insecure class reads back only without secure coding.
  Id insecureData = msg::NSKeyedArchiver::archivedDataWithRootObject(archiverClass(), insecure);
  // Naming the class is not enough here: this message applies secure coding, which the class does
  // not adopt. The older message below takes the same bytes without that requirement and returns
  // an object.
  EXPECT_FALSE(
      msg::NSKeyedUnarchiver::unarchivedObjectOfClass(unarchiverClass(), insecureClass(), insecureData, nullptr));
  EXPECT_TRUE(msg::NSKeyedUnarchiver::unarchiveObjectWithData(unarchiverClass(), insecureData));
}

TEST(KeyedArchive, CoderCallsOnAnArchiverOfOurOwn) {
  Id output = make<MutableData>();
  // The archiver writes into the caller's object: output is filled by the time finishEncoding
  // returns and is handed to the unarchiver directly, with no encodedData call.
  Id archiver = msg::NSKeyedArchiver::initForWritingWithMutableData(msg::NSObject::alloc(archiverClass()), output);
  EXPECT_FALSE(msg::NSCoder::requiresSecureCoding(archiver));
  msg::NSCoder::encodeObjectForKey(archiver, makeString("v"), "text");
  msg::NSCoder::encodeBoolForKey(archiver, true, "b");
  msg::NSCoder::encodeIntForKey(archiver, -5, "i");
  msg::NSCoder::encodeDoubleForKey(archiver, 2.5, "d");
  msg::NSKeyedArchiver::finishEncoding(archiver);
  ASSERT_GT(objectAs<Data>(output)->length(), 0u);

  Id unarchiver = msg::NSKeyedUnarchiver::initForReadingWithData(msg::NSObject::alloc(unarchiverClass()), output);
  ASSERT_TRUE(unarchiver);
  EXPECT_EQ("v", *stringText(msg::NSCoder::decodeObjectForKey(unarchiver, "text")));
  EXPECT_TRUE(msg::NSCoder::decodeBoolForKey(unarchiver, "b"));
  EXPECT_EQ(-5, msg::NSCoder::decodeIntForKey(unarchiver, "i"));
  EXPECT_EQ(2.5, msg::NSCoder::decodeDoubleForKey(unarchiver, "d"));
  // A key that is absent is not a failure. The decode gives null and the coder's error stays
  // unset, which distinguishes it from a refused decode, where the error is set.
  EXPECT_FALSE(msg::NSCoder::containsValueForKey(unarchiver, "absent"));
  EXPECT_EQ(nullptr, msg::NSCoder::decodeObjectForKey(unarchiver, "absent"));
  EXPECT_FALSE(msg::NSCoder::error(unarchiver));
  msg::NSKeyedUnarchiver::finishDecoding(unarchiver);
}

// The wrapper replaces +archiveRootObject:toFile: and NSData's write: both
// must run when a C++ caller archives to a file.
std::atomic<int> gArchiveCalls{0}, gDataWrites{0};
// These stand at namespace scope because the replacement methods below are lambdas without
// captures, and they need the Replacement objects each time they run to reach the original method.
const Replacement kArchiveToFile(msg::NSKeyedArchiver::archiveRootObjectToFile, "sb_test_");
const Replacement kDataWrite(msg::NSData::writeToFileAtomically, "sb_test_");

TEST(KeyedArchive, ArchiveToFileReachesTheExchangedMethods) {
  // A static initialiser runs once per process. Exchanging the same two methods a second time
  // would put the originals back, so a repeated run of this test must not install them again. The
  // exchange stays in force for tests that run later.
  static const bool installed = [] {
    kArchiveToFile.addTo(archiverClass(), [](Class* self, Sel, const Id& root, const std::string& path) {
      ++gArchiveCalls;
      // After the exchange, the selector from original() leads to the implementation that was
      // there before, so this forwards to it and does not call itself.
      return kArchiveToFile.original()(self, root, path);
    });
    kDataWrite.addTo(cls("NSData"), [](Object* self, Sel, const std::string& path, bool atomically) {
      ++gDataWrites;
      return kDataWrite.original()(self, path, atomically);
    });
    // Both replacement methods are added before anything is exchanged, because an exchange needs
    // both of its methods to exist. The && leaves NSData untouched when the first exchange fails.
    return exchangeMethods(archiverClass(), kArchiveToFile.target(), kArchiveToFile.original()) &&
           exchangeMethods(cls("NSData"), kDataWrite.target(), kDataWrite.original());
  }();
  ASSERT_TRUE(installed);
  fs::path dir = lwtest::makeTempDirectory("lw-archive");
  std::string path = (dir / "root.archive").string();
  // The counters belong to the process and are not reset, so the test measures from their present
  // values. Each must rise by exactly one: archiving to a file sends NSData's write message a
  // single time.
  int archives = gArchiveCalls, writes = gDataWrites;
  ASSERT_TRUE(msg::NSKeyedArchiver::archiveRootObjectToFile(archiverClass(), sampleGraph(), path));
  EXPECT_EQ(archives + 1, gArchiveCalls);
  EXPECT_EQ(writes + 1, gDataWrites);
  Id back = msg::NSKeyedUnarchiver::unarchiveObjectWithFile(unarchiverClass(), path);
  EXPECT_TRUE(msg::NSObject::isEqual(back, sampleGraph()));
  EXPECT_FALSE(msg::NSKeyedUnarchiver::unarchiveObjectWithFile(unarchiverClass(), (dir / "missing").string()));
  fs::remove_all(dir);
}

// --- Hostile archives -------------------------------------------------------

Plist uid(std::uint64_t v) { return Plist(PlistUID{v}); }

// The entry gives a chain of just the class and NSObject, whatever the real class derives from.
// For NSMutableString, for example, it does not mention NSString.
Plist classEntry(const char* name) {
  return Plist(
      PlistDictionary{{"$classname", name}, {"$classes", Plist(Plist::Array{Plist(name), Plist("NSObject")})}});
}

// By default the root is UID 1. Callers therefore put "$null" at index 0 and the object under test
// at index 1, and pass their own top when the root lies elsewhere or is itself what is wrong.
Plist archiveOf(Plist::Array objects, Plist top = Plist(PlistDictionary{{"root", uid(1)}})) {
  return Plist(PlistDictionary{{"$version", 100000},
                               {"$archiver", "NSKeyedArchiver"},
                               {"$top", std::move(top)},
                               {"$objects", Plist(std::move(objects))}});
}

Plist arrayObject(Plist::Array references, std::uint64_t classUID) {
  return Plist(PlistDictionary{{"$class", uid(classUID)}, {"NS.objects", Plist(std::move(references))}});
}

Bytes bytesOf(const Plist& p) { return *p.write(PlistFormat::Binary); }

Bytes deepNesting(int depth) {
  // Object k (k >= 2) is an array holding object k + 1; the last is a string.
  Plist::Array objects{Plist("$null"), classEntry("NSArray")};
  // The new array takes index size(), and its reference is size() + 1, the entry that will be
  // pushed next. With depth 2, the array at index 2 refers to 3, the one at 3 refers to 4, and the
  // leaf is at 4. The root is UID 2 because index 1 holds the class entry.
  for (int k = 0; k < depth; ++k) objects.push_back(arrayObject({uid(objects.size() + 1)}, 1));
  objects.emplace_back("leaf");
  return bytesOf(archiveOf(std::move(objects), Plist(PlistDictionary{{"root", uid(2)}})));
}

Bytes hugeCount() {
  // One array referring 200000 times to one string: no more than the
  // references themselves is allocated.
  Plist::Array references(200000, uid(3));
  // The array is object 1, its class entry object 2 and the string object 3, which all 200000
  // references name. The table expects this archive to decode, so a large count is no reason for
  // refusal when the references are really there.
  return bytesOf(archiveOf({Plist("$null"), arrayObject(std::move(references), 2), classEntry("NSArray"), Plist("x")}));
}

struct Hostile {
  const char* name;
  Bytes bytes;
  bool decodes;  // a sound archive among them, as a control
};

std::vector<Hostile> hostileArchives() {
  // The sound layout that many rows vary in one place: object 1 is an array, 2 its class entry and
  // 3 the string it holds.
  Bytes good = bytesOf(archiveOf({Plist("$null"), arrayObject({uid(3)}, 2), classEntry("NSArray"), Plist("x")}));
  // A binary property list ends in a 32-byte trailer that tells where its tables are. Dropping 9
  // bytes cuts into it, so the reader cannot find the objects although they are still present.
  Bytes truncated(ByteView(good.data(), good.size() - 9));
  // Indexes follow the sound array. The cycle runs 1, 3, 1, while the self-reference is 1 to 1.
  // UID 99 names an entry in a list of three. The row with unequal lists has one key and no value.
  // A bare date is refused since an archive stores a date as an object with NS.time. The rows
  // marked true keep a reader from passing by refusing everything.
  return {
      {"sound array", good, true},
      {"truncated bytes", truncated, false},
      {"not a property list", Bytes::fromString("bplist00 nothing here"), false},
      {"a cycle",
       bytesOf(archiveOf({Plist("$null"), arrayObject({uid(3)}, 2), classEntry("NSArray"), arrayObject({uid(1)}, 2)})),
       false},
      {"an object referring to itself",
       bytesOf(archiveOf({Plist("$null"), arrayObject({uid(1)}, 2), classEntry("NSArray")})), false},
      {"a UID out of range", bytesOf(archiveOf({Plist("$null"), arrayObject({uid(99)}, 2), classEntry("NSArray")})),
       false},
      {"a root UID out of range", bytesOf(archiveOf({Plist("$null")}, Plist(PlistDictionary{{"root", uid(7)}}))),
       false},
      {"$objects not an array",
       bytesOf(Plist(PlistDictionary{{"$version", 100000},
                                     {"$archiver", "NSKeyedArchiver"},
                                     {"$top", Plist(PlistDictionary{{"root", uid(1)}})},
                                     {"$objects", Plist(PlistDictionary{})}})),
       false},
      {"missing $top",
       bytesOf(Plist(PlistDictionary{{"$version", 100000},
                                     {"$archiver", "NSKeyedArchiver"},
                                     {"$objects", Plist(Plist::Array{Plist("$null")})}})),
       false},
      {"another archiver",
       bytesOf(Plist(PlistDictionary{{"$version", 100000},
                                     {"$archiver", "Other"},
                                     {"$top", Plist(PlistDictionary{})},
                                     {"$objects", Plist(Plist::Array{Plist("$null")})}})),
       false},
      {"no $null first", bytesOf(archiveOf({Plist("x"), Plist("y")})), false},
      {"root not a UID", bytesOf(archiveOf({Plist("$null"), Plist("x")}, Plist(PlistDictionary{{"root", 1}}))), false},
      {"class entry of the wrong shape",
       bytesOf(archiveOf({Plist("$null"), arrayObject({}, 2), Plist(PlistDictionary{{"$classname", 5}})})), false},
      {"class reference to a string", bytesOf(archiveOf({Plist("$null"), arrayObject({}, 2), Plist("NSArray")})),
       false},
      {"an unknown class", bytesOf(archiveOf({Plist("$null"), arrayObject({}, 2), classEntry("NSNoSuchThing")})),
       false},
      {"a class that is not coding", bytesOf(archiveOf({Plist("$null"), arrayObject({}, 2), classEntry("NSObject")})),
       false},
      {"a class not allowed",
       bytesOf(
           archiveOf({Plist("$null"), Plist(PlistDictionary{{"$class", uid(2)}}), classEntry("LWTestInsecureThing")})),
       false},
      {"wrong value under a key",
       bytesOf(archiveOf({Plist("$null"), Plist(PlistDictionary{{"$class", uid(2)}, {"NS.objects", "no list"}}),
                          classEntry("NSArray")})),
       false},
      {"dictionary with unequal lists",
       bytesOf(archiveOf({Plist("$null"),
                          Plist(PlistDictionary{{"$class", uid(2)},
                                                {"NS.keys", Plist(Plist::Array{uid(3)})},
                                                {"NS.objects", Plist(Plist::Array{})}}),
                          classEntry("NSDictionary"), Plist("k")})),
       false},
      {"a date without its time",
       bytesOf(archiveOf({Plist("$null"), Plist(PlistDictionary{{"$class", uid(2)}}), classEntry("NSDate")})), false},
      {"a string made of a number",
       bytesOf(archiveOf({Plist("$null"), Plist(PlistDictionary{{"$class", uid(2)}, {"NS.string", uid(3)}}),
                          classEntry("NSMutableString"), Plist(5)})),
       false},
      {"an object of a type no archive holds", bytesOf(archiveOf({Plist("$null"), Plist(Date{0})})), false},
      {"deep nesting", deepNesting(5000), false},
      {"a mutable string with its text in place",
       bytesOf(archiveOf({Plist("$null"), Plist(PlistDictionary{{"$class", uid(2)}, {"NS.string", "text"}}),
                          classEntry("NSMutableString")})),
       true},
      {"a mutable string with a number in place",
       bytesOf(archiveOf({Plist("$null"), Plist(PlistDictionary{{"$class", uid(2)}, {"NS.string", 5}}),
                          classEntry("NSMutableString")})),
       false},
      {"huge count", hugeCount(), true},
  };
}

TEST(KeyedArchive, HostileArchivesAreRefusedCleanly) {
  (void)insecureClass();  // known by name, adopting NSCoding only
  std::vector<Class*> allowed = valueClasses();
  // Three rows have a class entry for NSMutableString whose chain does not list NSString. With the
  // class named outright, the two that fail do so for the value under NS.string, and the one with
  // its text in place decodes.
  allowed.push_back(cls("NSMutableString"));
  for (const auto& h : hostileArchives()) {
    SCOPED_TRACE(h.name);
    Id data = make<Data>(h.bytes);
    // Declared inside the loop, so each row starts without an error and a refusal has to set its
    // own.
    std::optional<Error> error;
    Id object = msg::NSKeyedUnarchiver::unarchivedObjectOfClasses(unarchiverClass(), allowed, data, &error);
    EXPECT_EQ(h.decodes, object != nullptr);
    if (!h.decodes) {
      // A hard assertion, because the lines after it dereference the error. Every refusal must
      // give the same domain and code, whatever is wrong with the archive.
      ASSERT_TRUE(error);
      EXPECT_EQ(NSCocoaErrorDomain, error->domain());
      EXPECT_EQ(NSCoderReadCorruptError, error->code());
    }
    // The insecure entry point refuses the same (the insecure class aside).
    if (std::string(h.name) != "a class not allowed") {
      // The skipped row names a class that adopts NSCoding, which this entry point accepts, so its
      // expected refusal would not hold here. The row is recognised by its name, so renaming it in
      // the table means changing it here too.
      EXPECT_EQ(h.decodes, msg::NSKeyedUnarchiver::unarchiveObjectWithData(unarchiverClass(), data) != nullptr);
    }
  }
}

TEST(KeyedArchive, NestingWithinTheLimitDecodes) {
  // Together with the row of 5000 levels in the table above, this brackets the reader's limit: 100
  // levels must read and 5000 must not. Neither test fixes the exact figure.
  Id data = make<Data>(deepNesting(100));
  EXPECT_TRUE(msg::NSKeyedUnarchiver::unarchivedObjectOfClasses(unarchiverClass(), valueClasses(), data, nullptr));
  // Writing refuses what reading would refuse.
  Id nested = makeString("leaf");
  // Each pass wraps the previous result in one more array, giving 1000 levels around the string.
  for (int i = 0; i < 1000; ++i) nested = makeArray({nested});
  std::optional<Error> error;
  EXPECT_FALSE(
      msg::NSKeyedArchiver::archivedDataWithRootObjectRequiringSecureCoding(archiverClass(), nested, true, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(NSCoderInvalidValueError, error->code());
}

// Whatever the archiver writes reads back equal, however often the binary
// writer stored one value for many equal objects.
TEST(KeyedArchive, EveryShapeArchivedReadsBackEqual) {
  for (const lwtest::PlistShape& shape : lwtest::writerShapes(100)) {
    SCOPED_TRACE(shape.name);
    // The path is property list to objects, to an archive, back to objects and back to a property
    // list. The comparison at the end is between property lists, so a loss in any of the steps
    // shows.
    const Id root = objectFromPlist(shape.value);
    ASSERT_TRUE(root);
    std::optional<Error> error;
    const Id data =
        msg::NSKeyedArchiver::archivedDataWithRootObjectRequiringSecureCoding(archiverClass(), root, true, &error);
    ASSERT_TRUE(data);
    const Id back = msg::NSKeyedUnarchiver::unarchivedObjectOfClasses(unarchiverClass(), valueClasses(), data, &error);
    ASSERT_TRUE(back) << (error ? error->description() : "");
    const auto value = plistFromObject(back.get());
    ASSERT_TRUE(value);
    EXPECT_TRUE(*value == shape.value);
  }
}

// An archive another app wrote, holding beside its root a 7.7 KB list of
// arrays that each hold the one below twice, alone or with an object in a
// form written archives rarely hold: reading it costs about what its bytes
// do, not the million objects it stands for.
TEST(KeyedArchive, SharedArraysBesideTheRootAreReadOnce) {
  // The low four bits of a binary property list's UID marker hold its byte count less one: 0x82 is
  // followed by 3 bytes and 0x8F by 16. Both UIDs here have the value 1 and read, however wide
  // they are. The 8-byte one holds 2^32, one more than 32 bits can carry, and is refused.
  const struct Case {
    const char* name;
    Bytes archive;
    bool reads;
  } cases[] = {
      {"the list alone", lwtest::doublingArchive(), true},
      {"a 3-byte UID beside it", lwtest::doublingArchive(Bytes{0x82, 0x00, 0x00, 0x01}), true},
      {"a 16-byte UID beside it", lwtest::doublingArchive(Bytes{0x8F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
       true},
      {"an 8-byte UID of 2^32 beside it", lwtest::doublingArchive(Bytes{0x87, 0, 0, 0, 1, 0, 0, 0, 0}), false},
      {"empty UTF-16 text beside it", lwtest::doublingArchive(Bytes{0x60}), false},
      {"ASCII text with byte 0xFF beside it", lwtest::doublingArchive(Bytes{0x52, 'a', 0xFF}), false},
  };
  // Stays true only while every case yields a count; one case without a measurement turns the
  // final result into a skip.
  bool counted = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Id data = make<Data>(c.archive);
    Id root;
    // The data object is made before the measurement, so the count covers the unarchiving alone
    // and not the copy of the archive.
    const auto allocated = lwtest::bytesAllocatedBy([&] {
      root = msg::NSKeyedUnarchiver::unarchivedObjectOfClasses(unarchiverClass(), valueClasses(), data, nullptr);
    });
    ASSERT_EQ(bool(root), c.reads);
    if (root) {
      // The root is an empty array. The list of shared arrays lies beside it and is not reachable
      // from it, so it adds nothing to the result.
      EXPECT_EQ(0, msg::NSArray::count(root));
    }
    if (allocated) {
      // The limit is 262144 bytes. A million objects would exceed it even at one byte each, so
      // expanding the shared arrays cannot go unnoticed.
      EXPECT_LT(*allocated, 256u << 10);
    }
    counted = counted && allocated;
  }
  // The skip comes last, so a build without an allocation counter still checks which archives read
  // and which are refused.
  if (!counted) GTEST_SKIP() << lwtest::kNoAllocationCounter;
}

// The same through an archive whose list beside the root holds 1,990,000
// references to one empty array: a form the direct reader declines is
// refused at no more than the archive with a form that reads costs.
TEST(KeyedArchive, AFormTheDirectReaderDeclinesBesideTheRootIsRefusedWithoutBuildingIt) {
  // Returns what the unarchiving allocated, if that can be counted, and passes the object back
  // through root. Every call assigns root, so a refusal replaces the object left by the call
  // before it.
  auto unarchive = [](const Bytes& archive, Id& root) {
    const Id data = make<Data>(archive);
    return lwtest::bytesAllocatedBy([&] {
      root = msg::NSKeyedUnarchiver::unarchivedObjectOfClasses(unarchiverClass(), valueClasses(), data, nullptr);
    });
  };
  Id root;
  // The baseline: an archive of the same shape whose extra object reads. The cost of the refused
  // ones is judged against it, not against a fixed figure.
  const auto plain = unarchive(lwtest::wideArchive(Bytes{0x09}), root);
  ASSERT_TRUE(root);
  for (const Bytes& object : {Bytes{0x52, 'a', 0xFF}, Bytes{0x87, 0, 0, 0, 1, 0, 0, 0, 0}}) {
    const auto allocated = unarchive(lwtest::wideArchive(object), root);
    EXPECT_FALSE(root);
    if (allocated && plain) {
      // The allowance is a quarter more than the baseline plus 1 MiB. If the baseline took 4 MiB,
      // for example, a refusal would have to stay under 6 MiB.
      EXPECT_LT(*allocated, *plain + *plain / 4 + (1u << 20));
    }
  }
  if (!plain) GTEST_SKIP() << lwtest::kNoAllocationCounter;
}

// Records that each hold an equal note (equal texts, not one object), which
// the writer stores once: the archive reads back, also when the note stands
// for more bytes in all than a document of its size may (as a secure file's
// archive of 40,000 records with a 2 KiB note does; here 40 records with a
// 2 MiB note, the same bytes at less cost). The archive is written at the
// size the reader's allowance asks for, not with the note spelled out in
// every record.
TEST(KeyedArchive, RecordsSharingANoteReadBack) {
  // The two cases fall on either side of the 64 MiB used below: 100 notes of 2048 bytes come to
  // 204800 bytes, and 40 notes of 2 MiB come to 80 MiB.
  for (const auto& [records, noteSize] : {std::pair{100, 2048}, std::pair{40, 2 << 20}}) {
    SCOPED_TRACE(records);
    const Plist note = std::string(std::size_t(noteSize), 'n');
    Plist::Array list;
    // The running number makes each record differ from the others, so only the notes are equal and
    // the records cannot be stored as one.
    for (int i = 0; i < records; ++i) list.emplace_back(PlistDictionary{{"note", note}, {"n", i}});
    const Plist value(std::move(list));
    const Id root = objectFromPlist(value);
    ASSERT_TRUE(root);
    const Id data = msg::NSKeyedArchiver::archivedDataWithRootObject(archiverClass(), root);
    ASSERT_TRUE(data);
    const std::uint64_t expanded = std::uint64_t(records) * std::uint64_t(noteSize);
    // The amount by which the spelled-out size exceeds 64 MiB. The comparison comes first because
    // the values are unsigned: 204800 less 64 MiB would wrap round to a huge number and make the
    // bound below meaningless.
    const std::uint64_t asked = expanded > (64u << 20) ? expanded - (64u << 20) : 0;
    // For the first case the bound is 0 + 2048 + 65536 = 67584 bytes, well below the 204800 of
    // notes spelled out. For the second it is 16 MiB + 2 MiB + 64 KiB, against 80 MiB. The last
    // term leaves room for the records themselves.
    EXPECT_LE(msg::NSData::length(data), asked + std::uint64_t(noteSize) + (64u << 10));
    std::optional<Error> error;
    const Id back = msg::NSKeyedUnarchiver::unarchivedObjectOfClasses(unarchiverClass(), valueClasses(), data, &error);
    ASSERT_TRUE(back) << (error ? error->description() : "");
    const auto again = plistFromObject(back.get());
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again == value);
  }
}

// A class whose initWithCoder: raises, inside one that catches and decodes on:
// the object that raised once (one object under two keys) is decoded anew,
// and raises again, rather than taken for a cycle.
Class* raisingClass() {
  // The class supports secure coding, so decoding gets past the class check and reaches
  // initWithCoder:, where the raise happens. Its encodeWithCoder: writes nothing, so archiving an
  // instance succeeds.
  static Class* c = ClassBuilder("LWTestRaisingThing")
                        .protocol(secureCodingProtocol())
                        .method(msg::NSSecureCoding::supportsSecureCoding, [](Class*, Sel) { return true; })
                        .method(msg::NSCoding::encodeWithCoder, [](Object*, Sel, const Id&) {})
                        .method(msg::NSCoding::initWithCoder,
                                [](Object*, Sel, const Id&) -> Id {
                                  throw Exception(NSInvalidArgumentException, "cannot be decoded");
                                })
                        .build();
  return c;
}

// What the catching class's initWithCoder: met, in order.
std::string& decodedAfterTheRaise() {
  // The log is reached through a function because the method that appends to it is a lambda
  // without captures. It grows with every decode, so the test clears it before reading.
  static std::string text;
  return text;
}

Class* catchingClass() {
  static Class* c = ClassBuilder("LWTestCatchingThing")
                        .protocol(secureCodingProtocol())
                        .method(msg::NSSecureCoding::supportsSecureCoding, [](Class*, Sel) { return true; })
                        .method(msg::NSCoding::encodeWithCoder,
                                [](Object*, Sel, const Id& coder) {
                                  // One instance is encoded under both keys, so both refer to the
                                  // same stored object. With two instances, the second decode
                                  // would not meet an object that had already raised.
                                  const Id raising = msg::NSObject::new_(raisingClass());
                                  msg::NSCoder::encodeObjectForKey(coder, raising, "inner");
                                  msg::NSCoder::encodeObjectForKey(coder, raising, "again");
                                  msg::NSCoder::encodeObjectForKey(coder, makeString("after the raise"), "after");
                                })
                        .method(msg::NSCoding::initWithCoder,
                                [](Object* self, Sel, const Id& coder) -> Id {
                                  for (const char* key : {"inner", "again"}) {
                                    // Each key has its own try, so the second decode runs after
                                    // the first has raised. If the decoder still held the object
                                    // as being decoded, "again" could be taken for a cycle; a
                                    // decode that comes back without raising is logged as
                                    // "returned" and fails the comparison.
                                    try {
                                      (void)msg::NSCoder::decodeObjectOfClassForKey(coder, raisingClass(), key);
                                      decodedAfterTheRaise() += std::string(key) + " returned, ";
                                    } catch (const Exception&) {
                                      decodedAfterTheRaise() += std::string(key) + " raised, ";
                                    }
                                  }
                                  // Decoded under the classes the caller named for this object.
                                  const Id after = msg::NSCoder::decodeObjectForKey(coder, "after");
                                  // No class is named in the call above, yet the string decodes
                                  // under secure coding, because the classes given for the outer
                                  // object also apply inside it. The test names NSString for this
                                  // reason.
                                  if (const std::string* text = stringText(after)) decodedAfterTheRaise() += *text;
                                  return retain(self);
                                })
                        .build();
  return c;
}

TEST(KeyedArchive, ACoderOutlivesARaiseInANestedInitWithCoder) {
  const Id data = msg::NSKeyedArchiver::archivedDataWithRootObjectRequiringSecureCoding(
      archiverClass(), msg::NSObject::new_(catchingClass()), true, nullptr);
  ASSERT_TRUE(data);
  decodedAfterTheRaise().clear();
  std::optional<Error> error;
  // raisingClass() is not in this list. The nested decode names it for itself, so the caller does
  // not have to know what the class holds inside.
  const Id root = msg::NSKeyedUnarchiver::unarchivedObjectOfClasses(unarchiverClass(),
                                                                    {catchingClass(), cls("NSString")}, data, &error);
  // The raise was caught inside initWithCoder:, so it must not make the whole unarchiving fail:
  // the root still comes back.
  EXPECT_TRUE(root) << (error ? error->description() : "");
  EXPECT_EQ("inner raised, again raised, after the raise", decodedAfterTheRaise());
}

}  // namespace
