#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "PythonPeer.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/detail/PlistChecks.h"
#include "platform/foundation/detail/PlistReaders.h"
#include "platform/foundation/detail/PlistWriters.h"
#include "platform/runtime/Concat.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/BinaryPlistBuilder.h"
#include "tests/support/PlistShapes.h"

namespace pf {
void PrintTo(const Plist& p, std::ostream* os) { *os << p.description(); }
}  // namespace pf

namespace {

// "k" and I. Appended rather than prepended: GCC 12 at -O3 misreads the bound
// of a text put in front of std::to_string's result (-Wstringop-overflow).
std::string numberedKey(std::size_t i) {
  std::string key(1, 'k');
  key += std::to_string(i);
  return key;
}

using pf::Bytes;
using pf::Plist;
using pf::PlistFormat;
using peer::readFile;
using peer::runPython;
using peer::scratchDir;
using peer::writeFile;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

Plist::Dictionary dict(std::initializer_list<Plist::Dictionary::Entry> e) { return Plist::Dictionary(e); }

Plist roundTrip(const Plist& p, PlistFormat f) {
  std::string error;
  auto bytes = p.write(f, &error);
  EXPECT_TRUE(bytes) << error;
  if (!bytes) return {};
  PlistFormat detected{};
  auto back = Plist::read(*bytes, &error, &detected);
  EXPECT_TRUE(back) << error;
  EXPECT_EQ(detected, f);
  return back ? *back : Plist();
}

using pf::plistread::identical;

// ---- value semantics -------------------------------------------------------

TEST(Plist, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
  Plist::Dictionary d;
  d.set("zeta", 1);
  d.set("alpha", 2);
  d["mid"] = "three";
  d.set("zeta", 10);  // replaced where it was
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(d.find("zeta")->asInt64(), 10);
  EXPECT_TRUE(d.erase("alpha"));
  EXPECT_FALSE(d.erase("alpha"));
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"zeta", "mid"}));
  EXPECT_EQ(*d.find("mid")->asString(), "three");  // index still right after the erase
  d.set("alpha", 5);
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"zeta", "mid", "alpha"}));
}

// Small dictionaries are searched in order, larger ones through an index:
// the same answers on either side of the change, both ways.
TEST(Plist, DictionaryAnswersAlikeSmallAndLarge) {
  Plist::Dictionary d;
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) {
    keys.push_back(pf::concat({"k", std::to_string(i)}));
    d.set(keys.back(), i);
    for (int j = 0; j <= i; ++j) ASSERT_EQ(d.find(keys[j])->asInt64(), j) << i << " " << j;
    ASSERT_EQ(d.find(pf::concat({"k", std::to_string(i + 1)})), nullptr);
  }
  d.set("k4", 400);  // replaced in place
  d["k6"] = 600;
  EXPECT_EQ(d.keys(), keys);
  for (int i = 39; i >= 0; i -= 2) {
    ASSERT_TRUE(d.erase(keys[i]));
    keys.erase(keys.begin() + i);
    ASSERT_EQ(d.keys(), keys);
    for (std::size_t j = 0; j < keys.size(); ++j) ASSERT_NE(d.find(keys[j]), nullptr) << keys[j];
    ASSERT_EQ(d.find(numberedKey(i)), nullptr);
  }
  ASSERT_NE(d.find("k4"), nullptr);
  EXPECT_EQ(d.find("k4")->asInt64(), 400);
  ASSERT_NE(d.find("k6"), nullptr);
  EXPECT_EQ(d.find("k6")->asInt64(), 600);
  Plist::Dictionary copy = d;
  copy.set("k39", 39);
  EXPECT_EQ(copy.find("k39")->asInt64(), 39);
  EXPECT_EQ(d.find("k39"), nullptr);
}

TEST(Plist, EqualityIsDeepAndOrderFreeForDictionaries) {
  Plist a = dict({{"x", Plist::Array{1, "s", Bytes{1, 2}}}, {"y", dict({{"z", true}})}});
  Plist b = dict({{"y", dict({{"z", true}})}, {"x", Plist::Array{1, "s", Bytes{1, 2}}}});
  EXPECT_EQ(a, b);
  Plist c = a;  // deep copy
  c.asDictionary()->find("y")->asDictionary()->set("z", false);
  EXPECT_NE(a, c);
  EXPECT_EQ(a, b);
  // Integers compare by value whatever their signedness; types do not mix.
  EXPECT_EQ(Plist(std::uint64_t(5)), Plist(5));
  EXPECT_NE(Plist(-1), Plist(kU64Max));
  EXPECT_NE(Plist(1), Plist(1.0));
  EXPECT_NE(Plist(1), Plist(true));
  EXPECT_NE(Plist("1"), Plist(1));
  EXPECT_EQ(Plist(), Plist(nullptr));
}

// Copies share their contents: changing one through asArray() or
// asDictionary() never shows in another, whichever was made first, and a
// pointer handed out for changing keeps changing only its own value.
TEST(Plist, CopiesShareContentsYetChangeAlone) {
  const std::string text(4096, 't');
  Plist original = dict({{"list", Plist::Array{text, Bytes(64, 1)}}, {"n", 1}});
  Plist copy = original;
  EXPECT_EQ(copy.asString(), original.asString());
  const Plist& constCopy = copy;
  EXPECT_EQ(constCopy.asDictionary(), std::as_const(original).asDictionary()) << "shared, not copied";
  EXPECT_EQ(constCopy.find("list")->asArray()->front().asString(),
            original.find("list")->asArray()->front().asString());

  copy.asDictionary()->find("list")->asArray()->push_back("added");
  EXPECT_EQ(2u, original.find("list")->asArray()->size());
  EXPECT_EQ(3u, copy.find("list")->asArray()->size());

  Plist::Dictionary* changing = original.asDictionary();
  const Plist later = original;  // made while a pointer for changing is out
  changing->set("n", 2);
  EXPECT_EQ(later.find("n")->asInt64(), 1);
  EXPECT_EQ(original.find("n")->asInt64(), 2);

  // Text and data taken from a value shared elsewhere are copies.
  Plist one(text), other = one;
  EXPECT_EQ(one.takeString(), text);
  EXPECT_EQ(*other.asString(), text);
  EXPECT_EQ(other.takeString(), text);
  EXPECT_FALSE(other.takeData());
}

// A value assigned what it holds (walking down: `node = *node.find(key)`)
// takes the item before letting its own contents go, whatever their types,
// and whether or not a pointer for changing them was handed out.
// One thread reads its copy of a list and of a text and drops both; the
// other, finding the contents no longer shared, changes the list in place
// and moves the text out. Nothing else hands over between them: the count
// that says "not shared" orders the change after the read (ThreadSanitizer
// checks it, scripts/tsan.sh).
TEST(PlistConcurrency, ContentsChangedOnceTheOtherCopyIsDroppedAreOrdered) {
  for (int round = 0; round < 100; ++round) {
    Plist list = Plist::Array{Plist("first"), Plist(1)};
    Plist text = std::string(64, 'x');
    auto theirList = std::make_unique<Plist>(list);
    auto theirText = std::make_unique<Plist>(text);
    std::atomic<bool> dropped{false};
    std::size_t seen = 0;
    std::thread other([&] {
      const Plist& l = *theirList;
      seen = l.asArray()->at(0).asString()->size() + theirText->asString()->size();
      theirList.reset();
      theirText.reset();
      dropped.store(true, std::memory_order_relaxed);  // no hand-off
    });
    while (!dropped.load(std::memory_order_relaxed)) {
    }
    Plist::Array* items = list.asArray();
    (*items)[0] = Plist("second");
    const auto taken = text.takeString();
    other.join();
    EXPECT_EQ(seen, 5u + 64u);
    EXPECT_EQ(list, Plist(Plist::Array{Plist("second"), Plist(1)}));
    EXPECT_EQ(taken, std::string(64, 'x'));
  }
}

// Writers on several threads at once, each of a value of its own size, so
// that the scratch one write leaves behind is taken up by another's: every
// output is the bytes a lone write of that value gives.
TEST(PlistConcurrency, WritersOnManyThreadsEachWriteTheirValuesBytes) {
  auto valueOf = [](int thread) {
    pf::PlistDictionary entries;
    for (int i = 0; i < 500 * (thread + 1); ++i)
      entries.set("key-" + std::to_string(i),
                  i % 3 == 0 ? Plist(i) : Plist("text " + std::to_string(i % (7 + thread))));
    return Plist(Plist::Array{Plist(std::move(entries)), Plist(Bytes(std::size_t(thread) * 1000, 0xA5))});
  };
  constexpr int kThreads = 4;
  std::vector<Plist> values;
  std::vector<Bytes> alone;
  for (int t = 0; t < kThreads; ++t) {
    values.push_back(valueOf(t));
    alone.push_back(*values.back().write(PlistFormat::Binary));
  }
  std::atomic<int> differing{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        if (!(*values[t].write(PlistFormat::Binary) == alone[t])) ++differing;
    });
  for (std::thread& w : writers) w.join();
  EXPECT_EQ(differing.load(), 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(Plist::read(alone[t]), values[t]);
}

TEST(Plist, AValueTakesAnItemItHolds) {
  const Plist items[] = {Plist::Array{1, "two"},
                         dict({{"k", 1}}),
                         std::string(64, 's'),
                         Bytes(64, 0xD7),
                         42,
                         pf::Date::fromTimeIntervalSinceReferenceDate(3.5),
                         pf::PlistUID{7}};
  for (const Plist& item : items) {
    for (const bool inDictionary : {false, true}) {
      for (const bool changing : {false, true}) {
        SCOPED_TRACE(item.description() + (inDictionary ? " in a dictionary" : " in an array") +
                     (changing ? ", handed out for changing" : ""));
        Plist node = inDictionary ? Plist(dict({{"item", item}, {"other", 0}})) : Plist(Plist::Array{item, 0});
        if (changing) (void)(inDictionary ? static_cast<void*>(node.asDictionary()) : node.asArray());
        const Plist& held = inDictionary ? *std::as_const(node).find("item") : std::as_const(node).asArray()->front();
        node = held;
        EXPECT_EQ(node, item);
      }
    }
  }
}

TEST(Plist, TypedAccessRefusesOtherTypes) {
  Plist s("text");
  EXPECT_FALSE(s.asInt64());
  EXPECT_FALSE(s.asDictionary());
  EXPECT_EQ(*s.asString(), "text");
  EXPECT_FALSE(Plist(kU64Max).asInt64());
  EXPECT_EQ(Plist(kU64Max).asUInt64(), kU64Max);
  EXPECT_FALSE(Plist(-1).asUInt64());
  EXPECT_TRUE(Plist(kU64Max).isUnsignedInteger());
  EXPECT_EQ(Plist(3).asReal(), 3.0);
}

TEST(Plist, BoolAndIntegerValuesFollowTheOSConversions) {
  EXPECT_TRUE(Plist("YES").boolValue());
  EXPECT_TRUE(Plist(" 1").boolValue());
  EXPECT_FALSE(Plist("no").boolValue());
  EXPECT_TRUE(Plist(2).boolValue());
  EXPECT_FALSE(Plist(0.0).boolValue());
  EXPECT_FALSE(Plist(Bytes{1}).boolValue());
  EXPECT_EQ(Plist(" 42x").integerValue(), 42);
  EXPECT_EQ(Plist(true).integerValue(), 1);
  EXPECT_EQ(Plist(kU64Max).integerValue(), kI64Max);
  EXPECT_EQ(Plist(-3.9).integerValue(), -3);
  EXPECT_EQ(Plist(1e300).integerValue(), kI64Max);
}

TEST(Plist, DescriptionShowsNestedValuesInOrder) {
  Plist p = dict({{"b", 1}, {"a", Plist::Array{"x y", Bytes{0xde, 0xad}}}});
  EXPECT_EQ(p.description(),
            "{\n    b = 1;\n    a = (\n        \"x y\",\n        {length = 2, bytes = 0xdead}\n    );\n}");
}

// ---- serialization round trips --------------------------------------------

Plist sampleValue() {
  return dict({
      {"uMax", kU64Max},
      {"justOverSigned", std::uint64_t(1) << 63},
      {"minusOne", -1},
      {"i64Min", kI64Min},
      {"i64Max", kI64Max},
      {"zero", 0},
      {"real", 0.1},
      {"negReal", -2.5e-300},
      {"yes", true},
      {"no", false},
      {"text", "h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x98\x80"},
      {"empty", ""},
      {"data", Bytes{0, 1, 0xfe, 0xff}},
      {"noData", Bytes{}},
      {"date", pf::Date::fromTimeIntervalSince1970(1714979289.25)},
      {"oldDate", pf::Date::fromTimeIntervalSince1970(631152000.5)},
      {"justBefore2001", pf::Date::fromTimeIntervalSinceReferenceDate(-0.25)},
      {"nested", dict({{"list", Plist::Array{1, "two", Plist::Array{3.5, dict({{"deep", Plist::Array{true}}})}}},
                       {"emptyDict", Plist::Dictionary{}},
                       {"emptyList", Plist::Array{}}})},
      {"uid", pf::PlistUID{7}},
  });
}

TEST(Plist, BinaryRoundTripKeepsEveryValue) {
  Plist p = sampleValue();
  Plist back = roundTrip(p, PlistFormat::Binary);
  EXPECT_EQ(back, p);
  EXPECT_EQ(back.asDictionary()->keys(), p.asDictionary()->keys());
  EXPECT_TRUE(back.find("uMax")->isUnsignedInteger());
  EXPECT_EQ(back.find("minusOne")->asInt64(), -1);
  EXPECT_EQ(back.find("justBefore2001")->asDate()->timeIntervalSinceReferenceDate(), -0.25);
}

TEST(Plist, XMLRoundTripKeepsEveryValueButDateFractions) {
  Plist p = sampleValue();
  // XML holds a UID only within a keyed archive (OnlyAKeyedArchivesUIDsAreUIDs).
  p.asDictionary()->erase("uid");
  Plist back = roundTrip(p, PlistFormat::XML);
  // XML dates carry whole seconds only (rounded down).
  auto& d = *p.asDictionary();
  d.set("date", pf::Date::fromTimeIntervalSince1970(1714979289));
  d.set("oldDate", pf::Date::fromTimeIntervalSince1970(631152000));
  d.set("justBefore2001", pf::Date::fromTimeIntervalSinceReferenceDate(-1));
  EXPECT_EQ(back, p);
  EXPECT_EQ(back.asDictionary()->keys(), p.asDictionary()->keys());
}

TEST(Plist, ScalarRootsRoundTrip) {
  for (const Plist& p : {Plist(5), Plist(""), Plist("only"), Plist(kU64Max), Plist(-7), Plist(Bytes{9}), Plist(2.5)}) {
    EXPECT_EQ(roundTrip(p, PlistFormat::Binary), p) << p.description();
    EXPECT_EQ(roundTrip(p, PlistFormat::XML), p) << p.description();
  }
}

TEST(Plist, WriteRefusesWhatAPropertyListCannotHold) {
  struct Case {
    const char* name;
    Plist value;
  } cases[] = {
      {"null", Plist()},
      {"null inside", Plist::Array{1, Plist()}},
      {"NUL in string", Plist(std::string("a\0b", 3))},
      {"NUL in key", dict({{std::string("k\0", 2), 1}})},
      {"string not UTF-8", Plist("abc\xe2\x9c")},
      {"key not UTF-8", dict({{"\xff", 1}})},
      {"date after the year 9999", pf::Date::fromTimeIntervalSinceReferenceDate(2.6e11)},
      {"date before the year 1", pf::Date::fromTimeIntervalSinceReferenceDate(-6.4e10)},
      {"date not a number", pf::Date::fromTimeIntervalSinceReferenceDate(std::nan(""))},
  };
  for (const auto& c : cases) {
    for (auto f : {PlistFormat::Binary, PlistFormat::XML}) {
      std::string error;
      EXPECT_FALSE(c.value.write(f, &error)) << c.name;
      EXPECT_FALSE(error.empty()) << c.name;
    }
  }
  // libplist's XML writer does not pad years below 1000; binary holds them.
  Plist year999 = pf::Date::fromTimeIntervalSinceReferenceDate(-3.2e10);
  EXPECT_FALSE(year999.write(PlistFormat::XML));
  EXPECT_EQ(roundTrip(year999, PlistFormat::Binary), year999);
}

// Dates outside the int32 seconds of libplist's date API (1932..2069).
TEST(Plist, DatesFarFrom2001RoundTrip) {
  for (double since1970 : {-2208988800.0, -5351572799.5, 4133980799.0, 32503680000.0, -62135596800.0}) {
    Plist p = Plist::Array{pf::Date::fromTimeIntervalSince1970(since1970)};
    EXPECT_EQ(roundTrip(p, PlistFormat::Binary), p) << since1970;
    Plist whole = Plist::Array{pf::Date::fromTimeIntervalSince1970(std::floor(since1970))};
    if (since1970 > -30610224000.0) {
      EXPECT_EQ(roundTrip(p, PlistFormat::XML), whole) << since1970;
    }
  }
}

// ---- interop with Python's plistlib ---------------------------------------

// The sample value as plistlib sees it (binary: with fractions and UID).
const char* kPythonSample = R"PY(
import plistlib, datetime, sys
def sample(binary):
    d = {
        "uMax": 18446744073709551615,
        "justOverSigned": 9223372036854775808,
        "minusOne": -1,
        "i64Min": -9223372036854775808,
        "i64Max": 9223372036854775807,
        "zero": 0,
        "real": 0.1,
        "negReal": -2.5e-300,
        "yes": True,
        "no": False,
        "text": "h\u00e9llo \u2713 \U0001F600",
        "empty": "",
        "data": b"\x00\x01\xfe\xff",
        "noData": b"",
        "date": datetime.datetime(2024, 5, 6, 7, 8, 9, 250000 if binary else 0),
        "oldDate": datetime.datetime(1990, 1, 1, 0, 0, 0, 500000 if binary else 0),
        "justBefore2001": datetime.datetime(2000, 12, 31, 23, 59, 59, 750000) if binary else datetime.datetime(2000, 12, 31, 23, 59, 59),
        "nested": {"list": [1, "two", [3.5, {"deep": [True]}]], "emptyDict": {}, "emptyList": []},
    }
    if binary:
        d["uid"] = plistlib.UID(7)
    return d
)PY";

struct InteropCase {
  PlistFormat format;
  const char* pythonFormat;
  bool binary;
};
constexpr InteropCase kInterop[] = {{PlistFormat::Binary, "plistlib.FMT_BINARY", true},
                                    {PlistFormat::XML, "plistlib.FMT_XML", false}};

Plist sampleFor(bool binary) {
  Plist p = sampleValue();
  if (!binary) {
    auto& d = *p.asDictionary();
    d.set("date", pf::Date::fromTimeIntervalSince1970(1714979289));
    d.set("oldDate", pf::Date::fromTimeIntervalSince1970(631152000));
    d.set("justBefore2001", pf::Date::fromTimeIntervalSinceReferenceDate(-1));
    d.erase("uid");  // plistlib writes UIDs only in binary
  }
  return p;
}

TEST(PlistInterop, PlistlibReadsWhatWeWrite) {
  for (const auto& c : kInterop) {
    auto file = scratchDir() / (c.binary ? "ours.bplist" : "ours.xml");
    auto bytes = sampleFor(c.binary).write(c.format);
    ASSERT_TRUE(bytes);
    writeFile(file, *bytes);
    std::string script = std::string(kPythonSample) + "with open('" + file.string() +
                         "', 'rb') as f:\n    got = plistlib.load(f)\n"
                         "want = sample(" +
                         (c.binary ? "True" : "False") +
                         ")\n"
                         "if got != want:\n"
                         "    for k in want:\n"
                         "        if got.get(k) != want[k]: print('differs', k, repr(got.get(k)), repr(want[k]))\n"
                         "    sys.exit(1)\n"
                         "if list(got.keys()) != list(want.keys()): print('order', list(got.keys())); sys.exit(1)\n"
                         "if list(got['nested'].keys()) != ['list', 'emptyDict', 'emptyList']: sys.exit(1)\n"
                         "print('same')\n";
    std::string out;
    EXPECT_EQ(runPython(script, out), 0) << out;
    EXPECT_EQ(out, "same\n");
  }
}

TEST(PlistInterop, WeReadWhatPlistlibWrites) {
  for (const auto& c : kInterop) {
    auto file = scratchDir() / (c.binary ? "python.bplist" : "python.xml");
    std::string script = std::string(kPythonSample) + "with open('" + file.string() + "', 'wb') as f:\n" +
                         "    plistlib.dump(sample(" + (c.binary ? "True" : "False") + "), f, fmt=" + c.pythonFormat +
                         ", sort_keys=False)\n";
    std::string out;
    ASSERT_EQ(runPython(script, out), 0) << out;
    std::string error;
    PlistFormat detected{};
    auto p = Plist::read(readFile(file), &error, &detected);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(detected, c.format);
    auto throughLibplist = pf::plistread::readThroughLibplist(readFile(file));
    ASSERT_TRUE(throughLibplist);
    EXPECT_TRUE(identical(*p, *throughLibplist)) << p->description();
    Plist want = sampleFor(c.binary);
    EXPECT_EQ(*p, want) << p->description();
    EXPECT_EQ(p->asDictionary()->keys(), want.asDictionary()->keys());
    EXPECT_TRUE(p->find("uMax")->isUnsignedInteger());
    EXPECT_EQ(p->find("minusOne")->asInt64(), -1);
    EXPECT_EQ(p->find("i64Min")->asInt64(), kI64Min);
  }
}

// Years 1900, 1800, 2100 and 3000 (binary also with a fraction), as plistlib
// writes them and reads ours.
const char* kPythonFarDates = R"PY(
import plistlib, datetime, sys
def far(binary):
    return {
        "y1900": datetime.datetime(1900, 1, 1),
        "y1800": datetime.datetime(1800, 6, 1, 12, 0, 0, 500000 if binary else 0),
        "y2100": datetime.datetime(2100, 12, 31, 23, 59, 59),
        "y3000": datetime.datetime(3000, 1, 1),
    }
)PY";

Plist farDates(bool binary) {
  return dict({{"y1900", pf::Date::fromTimeIntervalSince1970(-2208988800.0)},
               {"y1800", pf::Date::fromTimeIntervalSince1970(binary ? -5351572799.5 : -5351572800.0)},
               {"y2100", pf::Date::fromTimeIntervalSince1970(4133980799.0)},
               {"y3000", pf::Date::fromTimeIntervalSince1970(32503680000.0)}});
}

TEST(PlistInterop, DatesFarFrom2001BothWays) {
  for (const auto& c : kInterop) {
    const std::string binary = c.binary ? "True" : "False";
    auto theirs = scratchDir() / (c.binary ? "theirs.bplist" : "theirs.xml");
    std::string out;
    ASSERT_EQ(runPython(std::string(kPythonFarDates) + "with open('" + theirs.string() + "', 'wb') as f:\n" +
                            "    plistlib.dump(far(" + binary + "), f, fmt=" + c.pythonFormat + ")\n",
                        out),
              0)
        << out;
    std::string error;
    auto read = Plist::read(readFile(theirs), &error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(*read, farDates(c.binary)) << read->description();

    auto ours = scratchDir() / (c.binary ? "ours.bplist" : "ours.xml");
    auto bytes = farDates(c.binary).write(c.format, &error);
    ASSERT_TRUE(bytes) << error;
    writeFile(ours, *bytes);
    EXPECT_EQ(runPython(std::string(kPythonFarDates) + "with open('" + ours.string() + "', 'rb') as f:\n" +
                            "    got = plistlib.load(f)\n"
                            "print('same' if got == far(" +
                            binary + ") else repr(got))\n",
                        out),
              0);
    EXPECT_EQ(out, "same\n");
  }
}

// A 600-level document is one the OS and plistlib read; here it is refused
// with a clear reason, not a crash.
TEST(PlistInterop, DeeperThanTheLimitIsRefusedByName) {
  for (const auto& c : kInterop) {
    auto file = scratchDir() / (c.binary ? "deep.bplist" : "deep.xml");
    std::string out;
    ASSERT_EQ(runPython("import plistlib, sys\nsys.setrecursionlimit(20000)\nv = [True]\n"
                        "for _ in range(599): v = [v]\n"
                        "with open('" +
                            file.string() +
                            "', 'wb') as f:\n"
                            "    plistlib.dump(v, f, fmt=" +
                            c.pythonFormat +
                            ")\n"
                            "with open('" +
                            file.string() +
                            "', 'rb') as f:\n"
                            "    plistlib.load(f)\n",
                        out),
              0)
        << out;
    std::string error;
    EXPECT_FALSE(Plist::read(readFile(file), &error));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
  }
}

// ---- malformed input --------------------------------------------------------

// Builds a binary property list from encoded objects (object 0 is the root).
Bytes binaryPlist(const std::vector<Bytes>& objects, unsigned refSize = 4) {
  Bytes out = Bytes::fromString("bplist00");
  std::vector<std::uint64_t> offsets;
  for (const auto& o : objects) {
    offsets.push_back(out.size());
    out.append(o);
  }
  std::uint64_t table = out.size();
  for (auto off : offsets) {
    for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(off >> (8 * i)));
  }
  Bytes trailer(32);
  trailer[6] = 4;
  trailer[7] = std::uint8_t(refSize);
  for (int i = 0; i < 8; ++i) {
    trailer[8 + i] = std::uint8_t(std::uint64_t(objects.size()) >> (8 * (7 - i)));
    trailer[24 + i] = std::uint8_t(table >> (8 * (7 - i)));
  }
  out.append(trailer);
  return out;
}

Bytes ref4(std::uint32_t r) {
  return Bytes{std::uint8_t(r >> 24), std::uint8_t(r >> 16), std::uint8_t(r >> 8), std::uint8_t(r)};
}

// Object i is a one-element array holding object i + 1.
Bytes nestedArrays(std::uint32_t depth) {
  std::vector<Bytes> objects;
  for (std::uint32_t i = 0; i < depth; ++i) {
    Bytes o{0xA1};
    o.append(ref4(i + 1));
    objects.push_back(o);
  }
  objects.push_back(Bytes{0x09});  // true
  return binaryPlist(objects);
}

std::string nestedXML(int depth) {
  std::string x = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < depth; ++i) x += "<array>";
  for (int i = 0; i < depth; ++i) x += "</array>";
  return x + "</plist>";
}

TEST(PlistMalformed, BadInputGivesAnErrorNotACrash) {
  std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", Bytes{}},
      {"garbage", Bytes::fromString("this is no property list")},
      {"binary magic only", Bytes::fromString("bplist00")},
      {"binary bad trailer",
       [] {
         Bytes b = nestedArrays(1);
         b[b.size() - 1] = 0xff;  // table offset beyond the data
         return b;
       }()},
      {"binary reference out of range", binaryPlist({Bytes{0xA1, 0, 0, 0, 9}})},
      {"binary cycle", binaryPlist({Bytes{0xA1, 0, 0, 0, 0}})},
      {"binary key with NUL", binaryPlist({Bytes{0xD1, 0, 0, 0, 1, 0, 0, 0, 2}, Bytes{0x52, 'a', 0}, Bytes{0x09}})},
      {"binary UTF-16 key with NUL",
       binaryPlist({Bytes{0xD1, 0, 0, 0, 1, 0, 0, 0, 2}, Bytes{0x62, 0, 'a', 0, 0}, Bytes{0x09}})},
      {"binary deep nesting", nestedArrays(100000)},
      {"binary just too deep", nestedArrays(Plist::kMaxDepth + 1)},
      {"xml deep nesting", Bytes::fromString(nestedXML(100000))},
      {"xml just too deep", Bytes::fromString(nestedXML(Plist::kMaxDepth + 1))},
      {"xml unclosed", Bytes::fromString("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>")},
      {"xml bad integer", Bytes::fromString("<plist version=\"1.0\"><integer>12")},
      {"xml unknown element", Bytes::fromString("<plist version=\"1.0\"><array><blob/></array></plist>")},
  };
  for (const auto& [name, bytes] : cases) {
    std::string error;
    EXPECT_FALSE(Plist::read(bytes, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  // Just inside the limit still reads.
  EXPECT_TRUE(Plist::read(nestedArrays(Plist::kMaxDepth)));
  EXPECT_TRUE(Plist::read(Bytes::fromString(nestedXML(Plist::kMaxDepth))));
}

// A binary date object: seconds since 2001 as a big-endian double.
Bytes binaryDate(double sinceReference) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &sinceReference, sizeof bits);
  Bytes o{0x33};
  for (int i = 7; i >= 0; --i) o.push_back(std::uint8_t(bits >> (8 * i)));
  return o;
}

// Reading refuses exactly what writing cannot hold (see
// WriteRefusesWhatAPropertyListCannotHold), so whatever reads writes back:
// libplist would otherwise cut text at NUL, keep bytes that are not UTF-8 and
// clamp far dates, and a reader that rewrites the value would lose it.
TEST(PlistMalformed, ReadRefusesWhatWriteCannotHold) {
  const Bytes inArray{0xA1, 0, 0, 0, 1};
  std::vector<std::pair<const char*, Bytes>> cases = {
      {"ASCII text holding NUL", binaryPlist({inArray, Bytes{0x53, 'a', 0, 'b'}})},
      {"UTF-16 text holding NUL", binaryPlist({inArray, Bytes{0x62, 0, 'a', 0, 0}})},
      {"ASCII text that is not UTF-8", binaryPlist({inArray, Bytes{0x53, 'a', 0xFF, 'b'}})},
      {"key that is not UTF-8",
       binaryPlist({Bytes{0xD1, 0, 0, 0, 1, 0, 0, 0, 2}, Bytes{0x52, 0xC3, 'a'}, Bytes{0x09}})},
      {"XML text that is not UTF-8", Bytes::fromString("<plist version=\"1.0\"><string>a\xff</string></plist>")},
      {"XML text holding NUL",
       Bytes::fromString(std::string("<plist version=\"1.0\"><string>a") + '\0' + "b</string></plist>")},
      {"XML key holding NUL",
       Bytes::fromString(std::string("<plist version=\"1.0\"><dict><key>k") + '\0' + "</key><true/></dict></plist>")},
      {"XML text holding NUL as a reference",
       Bytes::fromString("<plist version=\"1.0\"><string>a&#0;b</string></plist>")},
      {"XML text holding NUL as a hex reference",
       Bytes::fromString("<plist version=\"1.0\"><string>a&#x00;b</string></plist>")},
      {"UTF-16 text with a lone high surrogate", binaryPlist({inArray, Bytes{0x62, 0, 'a', 0xD8, 0x3D}})},
      {"UTF-16 text with a lone low surrogate", binaryPlist({inArray, Bytes{0x62, 0xDE, 0x00, 0, 'a'}})},
      {"UTF-16 text with two high surrogates", binaryPlist({inArray, Bytes{0x63, 0xD8, 0x3D, 0xD8, 0x3D, 0xDE, 0x00}})},
      {"UTF-16 key with a lone surrogate",
       binaryPlist({Bytes{0xD1, 0, 0, 0, 1, 0, 0, 0, 2}, Bytes{0x61, 0xDC, 0x00}, Bytes{0x09}})},
      {"date not a number", binaryPlist({inArray, binaryDate(std::numeric_limits<double>::quiet_NaN())})},
      {"date infinite", binaryPlist({inArray, binaryDate(std::numeric_limits<double>::infinity())})},
      {"date minus infinite", binaryPlist({inArray, binaryDate(-std::numeric_limits<double>::infinity())})},
      {"date after the year 9999", binaryPlist({inArray, binaryDate(2.6e11)})},
      {"date before the year 1", binaryPlist({inArray, binaryDate(-6.4e10)})},
      {"date as a dictionary's value", binaryPlist({Bytes{0xD1, 0, 0, 0, 1, 0, 0, 0, 2}, Bytes{0x51, 'k'},
                                                    binaryDate(std::numeric_limits<double>::quiet_NaN())})},
  };
  for (const auto& [name, bytes] : cases) {
    std::string error;
    EXPECT_FALSE(Plist::read(bytes, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  // A surrogate pair is one character.
  auto pair = Plist::read(binaryPlist({inArray, Bytes{0x63, 0, 'a', 0xD8, 0x3D, 0xDE, 0x00}}));
  ASSERT_TRUE(pair);
  EXPECT_EQ(*(*pair->asArray())[0].asString(), "a\xF0\x9F\x98\x80");
  // Dates far from 2001 read, and write back, down to the year 1.
  for (double edge : {-3.2e9 + 0.5, -2147483647.0, 2147483646.5, 3.1e9, -3.2e10, -63113904000.0, 2.52e11}) {
    auto read = Plist::read(binaryPlist({inArray, binaryDate(edge)}));
    ASSERT_TRUE(read) << edge;
    EXPECT_TRUE(read->write(PlistFormat::Binary)) << edge;
  }
}

// A date may hold any double; one that no calendar date stands for renders
// as a fixed text.
TEST(PlistMalformed, DescriptionOfAnyDateIsDefined) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::pair<double, const char*> cases[] = {
      {0, "(\n    2001-01-01 00:00:00 +0000\n)"},
      {-0.25, "(\n    2000-12-31 23:59:59 +0000\n)"},
      {3155673599.0, "(\n    2100-12-31 23:59:59 +0000\n)"},
      {kNaN, "(\n    <invalid date>\n)"},
      {1e300, "(\n    <invalid date>\n)"},
      {-1e300, "(\n    <invalid date>\n)"},
      {kInf, "(\n    <invalid date>\n)"},
      {-kInf, "(\n    <invalid date>\n)"},
      {0x1p63, "(\n    <invalid date>\n)"},  // just past time_t
      {-0x1p63 - 978307200.0 - 4096, "(\n    <invalid date>\n)"},
      {0x1p62, "(\n    <invalid date>\n)"},  // a time_t, but no year an int holds
  };
  for (const auto& [sinceReference, shown] : cases) {
    const Plist value = Plist::Array{pf::Date::fromTimeIntervalSinceReferenceDate(sinceReference)};
    EXPECT_EQ(value.description(), shown) << sinceReference;
  }
}

TEST(PlistMalformed, SharedObjectsCannotExpandWithoutBound) {
  // Each array holds the next one twice: 2^60 leaves once expanded.
  std::vector<Bytes> objects;
  for (std::uint32_t i = 0; i < 60; ++i) {
    Bytes o{0xA2};
    o.append(ref4(i + 1));
    o.append(ref4(i + 1));
    objects.push_back(o);
  }
  objects.push_back(Bytes{0x09});
  std::string error;
  EXPECT_FALSE(Plist::read(binaryPlist(objects), &error));
  EXPECT_NE(error.find("too many"), std::string::npos) << error;
}

// Nesting in forms a scan for "<array" and "</array" tags miscounts, each
// deep enough that libplist's recursive free of the tree would overflow the
// stack. libplist reads every form as nested arrays.
TEST(PlistMalformed, DisguisedXMLNestingIsRefused) {
  constexpr int kLevels = 400000;
  struct Case {
    const char* name;
    const char* prefix;
    const char* level;
  } cases[] = {
      {"quoted '/>' in an attribute", "", "<array a=\"/>\">"},
      {"closing tags in an attribute", "", "<array a=\"</array>\">"},
      {"closing tags in a DOCTYPE subset", "", "<array><!DOCTYPE x [</array>]>"},
      {"closing tags in a processing instruction", "", "<array><?x </array>?>"},
      {"comment start quoted in a processing instruction", "<?x a=\"<!--\"?>", "<array>"},
      {"comment start in a DOCTYPE subset", "<!DOCTYPE plist [\"<!--\"]>", "<array>"},
      {"CDATA start in a processing instruction", "<?x <![CDATA[?>", "<array>"},
  };
  for (const auto& c : cases) {
    std::string xml = std::string("<?xml version=\"1.0\"?>") + c.prefix + "<plist version=\"1.0\">";
    xml.reserve(xml.size() + kLevels * std::strlen(c.level));
    for (int i = 0; i < kLevels; ++i) xml += c.level;
    std::string error;
    EXPECT_FALSE(Plist::read(Bytes::fromString(xml), &error)) << c.name;
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << c.name << ": " << error;
  }
  // The same constructs around shallow nesting still read.
  auto shallow = Plist::read(Bytes::fromString(
      "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x \"]>\">]><?pi \"?>\"?><plist version=\"1.0\">"
      "<array a=\"/>\"><!-- <array> --><array\t><string><![CDATA[<array>]]>&lt;</string></array></array></plist>"));
  ASSERT_TRUE(shallow);
  EXPECT_EQ(*shallow, Plist(Plist::Array{Plist::Array{"<array><"}}));
}

TEST(PlistMalformed, SharedBytesCannotExpandWithoutBound) {
  // One large object, referenced from every slot of an array: each
  // reference becomes a copy.
  auto sharedBy = [](Bytes object, std::uint32_t references) {
    Bytes array{0xAF,
                0x12,
                std::uint8_t(references >> 24),
                std::uint8_t(references >> 16),
                std::uint8_t(references >> 8),
                std::uint8_t(references)};  // count in a 4-byte integer
    for (std::uint32_t i = 0; i < references; ++i) array.append(ref4(1));
    return binaryPlist({array, object});
  };
  auto counted = [](std::uint8_t kind, std::uint32_t n, std::size_t unit) {
    Bytes o{std::uint8_t(kind | 0x0F), 0x12,           std::uint8_t(n >> 24), std::uint8_t(n >> 16),
            std::uint8_t(n >> 8),      std::uint8_t(n)};
    o.append(Bytes(n * unit, 0x41));
    return o;
  };
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"data", sharedBy(counted(0x40, 100000, 1), 1000)},
      {"ASCII string", sharedBy(counted(0x50, 100000, 1), 1000)},
      {"UTF-16 string, counted as UTF-8", sharedBy(counted(0x60, 30000, 2), 1000)},
  };
  for (const auto& c : cases) {
    ASSERT_LT(c.file.size(), 250000u) << c.name;
    std::string error;
    EXPECT_FALSE(Plist::read(c.file, &error)) << c.name;
    EXPECT_NE(error.find("too many bytes"), std::string::npos) << c.name << ": " << error;
  }
  // Below the limit the copies are made.
  auto fine = Plist::read(sharedBy(counted(0x40, 1000, 1), 1000));
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->asArray()->size(), 1000u);
}

// A document of a few hundred bytes that shares one object through four
// levels of arrays, thirty references each: 810,000 copies of 64 bytes once
// built (within the fixed limits above), refused since what is built is
// bounded in proportion to the document. Documents that share in the way
// written ones do, and large ones that share nothing, still read.
TEST(PlistMalformed, WhatIsBuiltStaysInProportionToTheDocument) {
  constexpr std::uint8_t kFanOut = 30;
  auto fanOut = [](std::uint8_t to) {
    Bytes array{0xAF, 0x10, kFanOut};
    for (int i = 0; i < kFanOut; ++i) array.push_back(to);
    return array;
  };
  Bytes leaf{0x4F, 0x10, 64};
  leaf.append(Bytes(64, 0x41));
  const Bytes item = binaryPlist({fanOut(1), fanOut(2), fanOut(3), fanOut(4), leaf}, 1);
  ASSERT_LT(item.size(), 300u);
  std::string error;
  EXPECT_FALSE(Plist::read(item, &error));
  EXPECT_NE(error.find("too many"), std::string::npos) << error;

  // One key shared by every dictionary of a long array, as writers share keys.
  std::vector<Bytes> shared{Bytes{0xAF, 0x11, 0x07, 0xD0}};
  for (std::uint32_t i = 0; i < 2000; ++i) shared[0].append(Bytes{0x00, 0x01});
  shared.push_back(Bytes{0xD1, 0x00, 0x02, 0x00, 0x03});
  shared.push_back(Bytes::fromString("\x5F\x10\x40" + std::string(64, 'k')));
  shared.push_back(Bytes{0x10, 0x07});
  auto keys = Plist::read(binaryPlist(shared, 2));
  ASSERT_TRUE(keys) << "shared keys";
  EXPECT_EQ(2000u, keys->asArray()->size());
  // Eight megabytes of data, shared by nothing.
  Bytes big{0x4F, 0x12, 0x00, 0x80, 0x00, 0x00};
  big.append(Bytes(8u << 20, 0x5A));
  auto large = Plist::read(binaryPlist({big}));
  ASSERT_TRUE(large) << "a large document";
  EXPECT_EQ(8u << 20, large->asData()->size());
}

// What the writer writes of a datum or a text larger than the fixed
// allowance for repeated bytes reads back. The allowance comes on top of the
// document's size: an 8 MiB datum that a sharing writer (plistlib, the OS's)
// stores once for eight references reads, while a large datum referenced
// twice stays refused.
TEST(PlistShapes, ADatumLargerThanTheAllowanceReadsBack) {
  const std::size_t size = (64u << 20) + (64u << 10);
  const Plist datum{Bytes(size, 0x5A)};
  const Plist text{std::string(size, 't')};
  for (const Plist* value : {&datum, &text}) {
    Plist::Array once;
    once.push_back(*value);
    once.push_back(Plist("beside it"));
    const auto written = Plist(std::move(once)).write(PlistFormat::Binary);
    ASSERT_TRUE(written);
    std::string error;
    const auto back = Plist::read(*written, &error);
    ASSERT_TRUE(back) << error;
    ASSERT_TRUE(back->asArray() && back->asArray()->size() == 2u);
    EXPECT_TRUE(back->asArray()->at(0) == *value);
  }
  // An array whose REFERENCES all name one datum of BYTES bytes.
  auto shared = [](std::uint32_t bytes, std::uint8_t references) {
    Bytes array{std::uint8_t(0xA0 | references)};
    for (std::uint8_t i = 0; i < references; ++i) array.append(ref4(1));
    Bytes data{0x4F,
               0x12,
               std::uint8_t(bytes >> 24),
               std::uint8_t(bytes >> 16),
               std::uint8_t(bytes >> 8),
               std::uint8_t(bytes)};
    data.append(Bytes(bytes, 0x38));
    return binaryPlist({array, data});
  };
  std::string error;
  const auto eight = Plist::read(shared(8u << 20, 8), &error);
  ASSERT_TRUE(eight) << "8 MiB eight times: " << error;
  ASSERT_EQ(8u, eight->asArray()->size());
  EXPECT_EQ(8u << 20, eight->asArray()->at(7).asData()->size());
  EXPECT_FALSE(Plist::read(shared(std::uint32_t(size), 2), &error));
  EXPECT_NE(error.find("too many bytes"), std::string::npos) << error;
}

TEST(PlistMalformed, IntegersThatCannotBeRepresentedAreRefused) {
  auto xmlInteger = [](const std::string& text) {
    return Plist::read(
        Bytes::fromString("<plist version=\"1.0\"><array><integer>" + text + "</integer></array></plist>"));
  };
  for (const char* text : {"12abc", "-9223372036854775809", "-18446744073709551615", "18446744073709551616",
                           "99999999999999999999999", "", " ", "1 2", "0x", "--1", "1.5", "&#49;"}) {
    EXPECT_FALSE(xmlInteger(text)) << text;
  }
  EXPECT_FALSE(Plist::read(Bytes::fromString("<plist version=\"1.0\"><integer/></plist>")));
  struct Good {
    const char* text;
    Plist value;
  } good[] = {
      {"-9223372036854775808", kI64Min},
      {"18446744073709551615", kU64Max},
      {" 42\n", 42},
      {"+7", 7},
      {"017", 17},  // decimal, as the OS and plistlib read it
      {"0x1F", 31},
      {"-0", 0},
      {"1<!-- -->2", 12},
  };
  for (const auto& g : good) {
    auto p = xmlInteger(g.text);
    ASSERT_TRUE(p) << g.text;
    EXPECT_EQ(*p, Plist(Plist::Array{g.value})) << g.text;
  }

  // A 16-byte binary integer holds 128 bits: values below 2^64 read (plistlib
  // writes [2^63, 2^64) so), others are refused rather than cut to 64 bits.
  auto binaryInteger = [](std::uint8_t high, std::uint8_t low) {
    Bytes o{0x14};
    for (int i = 0; i < 16; ++i) o.push_back(i == 7 ? high : i == 8 ? low : 0);
    return binaryPlist({o});
  };
  auto fits = Plist::read(binaryInteger(0, 0x80));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->asUInt64(), std::uint64_t(1) << 63);
  std::string error;
  EXPECT_FALSE(Plist::read(binaryInteger(1, 0), &error));
  EXPECT_NE(error.find("beyond 64 bits"), std::string::npos) << error;
}

TEST(PlistMalformed, XMLDatesAreReadFromTheirText) {
  struct Case {
    const char* text;
    std::optional<double> since1970;
  } cases[] = {
      {"2024-05-06T07:08:09Z", 1714979289.0},
      {"1900-01-01T00:00:00Z", -2208988800.0},
      {"1900Z", -2208988800.0},  // plistlib's short forms
      {"1900-03Z", -2203891200.0},
      {"3000-01-01T00:00Z", 32503680000.0},
      {"2000-02-29T00:00:00Z", 951782400.0},
      {"2001-02-29T00:00:00Z", std::nullopt},
      {"2024-05-06T07:08:09", std::nullopt},
      {"2024-5-6T07:08:09Z", std::nullopt},
      {"2024-05-06T24:00:00Z", std::nullopt},
      {"0000-01-01T00:00:00Z", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = Plist::read(Bytes::fromString(std::string("<plist version=\"1.0\"><date>") + c.text + "</date></plist>"));
    ASSERT_EQ(p.has_value(), c.since1970.has_value()) << c.text;
    if (p) {
      EXPECT_EQ(p->asDate()->timeIntervalSince1970(), *c.since1970) << c.text;
    }
  }
}

// Binary documents are read straight from their bytes when they hold the
// common forms and through libplist otherwise: both roads give one answer,
// the same value or the same refusal.
TEST(PlistMalformed, DirectAndLibplistReadersAgree) {
  auto agree = [](const Bytes& bytes, const char* name) {
    std::string error, libplistError;
    const auto direct = Plist::read(bytes, &error);
    const auto libplist = pf::plistread::readThroughLibplist(bytes, &libplistError);
    ASSERT_EQ(direct.has_value(), libplist.has_value()) << name << ": " << error << libplistError;
    if (direct) {
      EXPECT_TRUE(identical(*direct, *libplist)) << name << ": " << direct->description();
    } else if (error != libplistError) {
      // Declined by the direct reader, which gives its own reason.
      EXPECT_TRUE(pf::plistread::isDirectReason(error)) << name << ": " << error << " / " << libplistError;
    }
  };
  const Bytes inArray{0xA1, 0, 0, 0, 1};
  const Bytes inDict{0xD1, 0, 0, 0, 1, 0, 0, 0, 2};
  auto uid = [&](Bytes object) { return binaryPlist({inArray, std::move(object)}); };
  std::vector<std::pair<const char*, Bytes>> cases = {
      {"sample", *sampleFor(true).write(PlistFormat::Binary)},
      {"UTF-16 text", binaryPlist({inArray, Bytes{0x63, 0, 'a', 0xD8, 0x3D, 0xDE, 0x00}})},
      {"empty UTF-16 text", binaryPlist({inArray, Bytes{0x60}})},
      {"empty UTF-16 key", binaryPlist({inDict, Bytes{0x60}, Bytes{0x09}})},
      {"UTF-8 in ASCII text", binaryPlist({inArray, Bytes{0x52, 0xC3, 0xA9}})},
      {"integer key", binaryPlist({inDict, Bytes{0x10, 1}, Bytes{0x09}})},
      {"repeated key", binaryPlist({Bytes{0xD2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}, Bytes{0x51, 'k'},
                                    Bytes{0x10, 1}, Bytes{0x10, 2}})},
      {"CF$UID dictionary", binaryPlist({inDict, Bytes{0x56, 'C', 'F', '$', 'U', 'I', 'D'}, Bytes{0x10, 7}})},
      {"CF$UID past 32 bits", binaryPlist({inDict, Bytes{0x56, 'C', 'F', '$', 'U', 'I', 'D'},
                                           Bytes{0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}})},
      {"set", binaryPlist({Bytes{0xC1, 0, 0, 0, 1}, Bytes{0x09}})},
      {"1-byte UID", uid(Bytes{0x80, 5})},
      {"3-byte UID", uid(Bytes{0x82, 0, 1, 2})},
      {"5-byte UID", uid(Bytes{0x84, 0, 0, 1, 2, 3})},
      {"5-byte UID past 32 bits", uid(Bytes{0x84, 1, 0, 0, 0, 0})},
      {"12-byte UID, its first bytes beyond 64 bits", uid(Bytes{0x8B, 7, 7, 7, 7, 0, 0, 0, 0, 0, 0, 1, 2})},
      {"12-byte UID past 32 bits", uid(Bytes{0x8B, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0})},
      {"8-byte UID past 32 bits", uid(Bytes{0x87, 0, 0, 0, 1, 0, 0, 0, 0})},
      {"16-byte UID", uid(Bytes{0x8F, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 3})},
      {"8-byte integer past 2^63", uid(Bytes{0x13, 0x80, 0, 0, 0, 0, 0, 0, 1})},
      {"16-byte integer past 2^63", uid(Bytes{0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 1})},
      {"3-byte integer", uid(Bytes{0x12, 0, 0, 1})},
      {"32-byte integer", uid(Bytes{0x15, 0, 0, 1})},
      {"float", uid(Bytes{0x22, 0x3F, 0xC0, 0, 0})},
      {"2-byte real", uid(Bytes{0x21, 0x3F, 0xC0})},
      {"4-byte date", uid(Bytes{0x32, 0x3F, 0xC0, 0, 0})},
      {"null", uid(Bytes{0x00})},
      {"fill", uid(Bytes{0x0F})},
      {"unknown kind", uid(Bytes{0x70})},
      {"0xB container", binaryPlist({Bytes{0xB1, 0, 0, 0, 1}, Bytes{0x09}})},
      {"integer running into the offset table", binaryPlist({inArray, Bytes{0x13, 0, 0}})},
  };
  for (const auto& [name, bytes] : cases) agree(bytes, name);
  // Mutations of a keyed archive's shape and of the sample.
  for (const Bytes& good :
       {cases.front().second,
        binaryPlist({Bytes{0xD2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}, Bytes{0x54, 'r', 'o', 'o', 't'},
                     Bytes{0x51, 'k'}, Bytes{0x80, 1}, Bytes{0xA1, 0, 0, 0, 1}})}) {
    std::mt19937 rng(99);
    for (int round = 0; round < 5000; ++round) {
      Bytes b = good;
      for (int k = 0; k < 1 + round % 3; ++k) b[rng() % b.size()] = std::uint8_t(rng());
      agree(b, "mutated");
    }
  }
}

// ---- what the writers write ------------------------------------------------

TEST(PlistShapes, WhatTheWriterWritesReadsBackEqual) {
  for (const lwtest::PlistShape& shape : lwtest::writerShapes(Plist::kMaxDepth - 2)) {
    for (const auto format : {PlistFormat::Binary, PlistFormat::XML}) {
      SCOPED_TRACE(std::string(shape.name) + (format == PlistFormat::Binary ? ", binary" : ", XML"));
      const auto written = shape.value.write(format);
      ASSERT_TRUE(written);
      std::string error;
      const auto back = Plist::read(*written, &error);
      ASSERT_TRUE(back) << error;
      EXPECT_TRUE(*back == shape.value);
    }
  }
}

// plistlib reads each binary list we write and writes it again in binary
// (sharing equal values its own way), which reads back equal here.
TEST(PlistShapes, PlistlibReadsAndRewritesEachShape) {
  const auto shapes = lwtest::writerShapes(Plist::kMaxDepth - 2);
  // Built in a stream: GCC 12 at -O3 misreads string concatenation here as
  // overrunning a buffer (-Wstringop-overflow).
  const auto shapeFile = [](std::size_t i, const char* suffix) {
    std::ostringstream name;
    name << "shape" << i << ".bplist" << suffix;
    return scratchDir() / name.str();
  };
  std::ostringstream script;
  script << "import plistlib, sys\nsys.setrecursionlimit(10000)\nfor name in [";
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    writeFile(shapeFile(i, ""), *shapes[i].value.write(PlistFormat::Binary));
    script << "'" << shapeFile(i, "").string() << "', ";
  }
  script << "]:\n"
            "    with open(name, 'rb') as f: value = plistlib.load(f)\n"
            "    with open(name + '.python', 'wb') as f:\n"
            "        plistlib.dump(value, f, fmt=plistlib.FMT_BINARY, sort_keys=False)\n"
            "print('rewritten')\n";
  std::string out;
  ASSERT_EQ(runPython(script.str(), out), 0) << out;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    SCOPED_TRACE(shapes[i].name);
    std::string error;
    const auto back = Plist::read(readFile(shapeFile(i, ".python")), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(*back == shapes[i].value);
  }
}

// The containers a value holds, each counted once however often it is referenced.
std::size_t distinctContainers(const Plist& value, std::unordered_set<const void*>& seen) {
  const void* contents = value.isArray()        ? static_cast<const void*>(value.asArray())
                         : value.isDictionary() ? static_cast<const void*>(value.asDictionary())
                                                : nullptr;
  if (!contents || !seen.insert(contents).second) return 0;
  std::size_t n = 1;
  if (const Plist::Array* items = value.asArray())
    for (const Plist& item : *items) n += distinctContainers(item, seen);
  if (const Plist::Dictionary* entries = value.asDictionary())
    for (const auto& entry : *entries) n += distinctContainers(entry.second, seen);
  return n;
}

// Arrays that each hold the one below twice, 7.7 KB in all: each object is
// read once and shared by its references, so the value holds as many arrays
// as the document and costs about what the document does.
TEST(PlistMalformed, AListOfDoublyReferencedArraysIsReadOnce) {
  const Bytes document = lwtest::doublingList();
  ASSERT_LT(document.size(), 8000u);
  std::optional<Plist> value;
  const auto allocated = lwtest::bytesAllocatedBy([&] { value = Plist::read(document); });
  ASSERT_TRUE(value);
  std::unordered_set<const void*> seen;
  EXPECT_EQ(distinctContainers(*value, seen), 20u);
  const Plist copy = *value;
  EXPECT_EQ(copy, *value);
  if (!allocated) GTEST_SKIP() << lwtest::kNoAllocationCounter;
  EXPECT_LT(*allocated, 256u << 10);
}

// The same list with one object beside it in a form written documents
// rarely hold: each is read, or refused, at about the cost of the document,
// not a copy of every reference (DirectAndLibplistReadersAgree holds the
// two roads to one answer on each form).
TEST(PlistMalformed, ARareFormBesideSharedArraysIsReadOnce) {
  const struct Case {
    const char* name;
    Bytes object;
    std::optional<Plist> reads;  // nullopt: refused
  } cases[] = {
      {"3-byte UID", Bytes{0x82, 0x00, 0x00, 0x01}, Plist(pf::PlistUID{1})},
      {"5-byte UID", Bytes{0x84, 0, 0, 0, 1, 2}, Plist(pf::PlistUID{0x102})},
      {"16-byte UID", Bytes{0x8F, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 3}, Plist(pf::PlistUID{3})},
      {"8-byte UID of 2^32", Bytes{0x87, 0, 0, 0, 1, 0, 0, 0, 0}, std::nullopt},
      {"empty UTF-16 text", Bytes{0x60}, std::nullopt},
      {"ASCII text with byte 0xFF", Bytes{0x52, 'a', 0xFF}, std::nullopt},
  };
  bool counted = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes document = lwtest::doublingList(c.object);
    ASSERT_LT(document.size(), 8000u);
    std::string error;
    std::optional<Plist> value;
    const auto allocated = lwtest::bytesAllocatedBy([&] { value = Plist::read(document, &error); });
    ASSERT_EQ(value.has_value(), c.reads.has_value()) << error;
    if (value) {
      ASSERT_EQ(value->asArray()->size(), 3u);
      EXPECT_EQ(value->asArray()->at(2), *c.reads);
      std::unordered_set<const void*> seen;
      EXPECT_EQ(distinctContainers(*value, seen), 20u);
    } else {
      EXPECT_FALSE(error.empty());
    }
    if (allocated) {
      EXPECT_LT(*allocated, 256u << 10);
    }
    counted = counted && allocated;
  }
  if (!counted) GTEST_SKIP() << lwtest::kNoAllocationCounter;
}

// A document the direct reader declines is refused without building it
// again through libplist (which copies every reference): beside a list of
// 1,990,000 references to one empty array, each form costs no more than the
// list with a form that reads.
TEST(PlistMalformed, AFormTheDirectReaderDeclinesIsRefusedWithoutBuildingIt) {
  const Bytes good = lwtest::wideList(Bytes{0x09});
  std::optional<Plist> value;
  const auto plain = lwtest::bytesAllocatedBy([&] { value = Plist::read(good); });
  ASSERT_TRUE(value);
  ASSERT_EQ(value->asArray()->size(), 2u);
  const struct Case {
    const char* name;
    Bytes object;
  } cases[] = {
      {"ASCII text with byte 0xFF", Bytes{0x52, 'a', 0xFF}},
      {"8-byte UID of 2^32", Bytes{0x87, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"unknown kind", Bytes{0x70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const Bytes document = lwtest::wideList(c.object);
    const auto allocated = lwtest::bytesAllocatedBy([&] { value = Plist::read(document, &error); });
    EXPECT_FALSE(value);
    EXPECT_FALSE(error.empty());
    if (allocated && plain) {
      EXPECT_LT(*allocated, *plain + *plain / 4 + (1u << 20));
    }
  }
  if (!plain) GTEST_SKIP() << lwtest::kNoAllocationCounter;
}

// A value that shares its items (read from a document that references them
// many times, or built from copies) is written with that sharing, each item
// once, at about the cost of its distinct items, and reads back equal.
TEST(PlistShapes, SharedItemsAreWrittenOnce) {
  const Bytes document = lwtest::doublingList();
  const auto read = Plist::read(document);
  ASSERT_TRUE(read);
  // The same built from copies, beside as much data as the list holds.
  Plist doubled = "x";
  for (int i = 0; i < 19; ++i) doubled = Plist::Array{doubled, doubled};
  const Plist record = pf::PlistDictionary{{"name", "record"}, {"blob", Bytes(256, 0xB1)}};
  // A peer's doubling list beside 1000 equal strings it wrote apart: equal
  // items merged, what is written is far smaller than what was read.
  lwtest::BinaryPlistBuilder peer;
  const auto peerTop = peer.array({});
  const auto peerList = lwtest::doublingArrays(peer, 19);
  std::vector<lwtest::BinaryPlistBuilder::Ref> apart;
  for (int i = 0; i < 1000; ++i) apart.push_back(peer.string("x"));
  peer.fill(peerTop, peer.array({peerList, peer.array(apart)}));
  const Bytes peerDocument = peer.bytes();
  const auto peerRead = Plist::read(peerDocument);
  ASSERT_TRUE(peerRead);
  // The most a reader's allowance per byte ever asks a document to hold.
  constexpr std::size_t kRoomForExpansion = pf::plistcheck::kMaxExpandedObjects / pf::plistcheck::kExpansionPerByte;
  const struct Case {
    const char* name;
    Plist value;
    std::size_t atMost;  // bytes written
  } cases[] = {
      {"the doubling list read", *read, document.size() + 512},
      {"arrays built from copies, 19 levels", Plist::Array{doubled, Bytes(7500, 0x5A)}, document.size() + 512},
      {"one record in 100,000 places", Plist::Array(100000, record), 100000 + 4096},
      {"arrays built from copies, 19 levels, alone", doubled, kRoomForExpansion + 512},
      {"a peer's list with equal strings written apart", *peerRead, peerDocument.size() + 512},
  };
  bool counted = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Bytes> written;
    std::string error;
    const auto allocated = lwtest::bytesAllocatedBy([&] { written = c.value.write(PlistFormat::Binary, &error); });
    ASSERT_TRUE(written) << error;
    EXPECT_LE(written->size(), c.atMost);
    const auto back = Plist::read(*written, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(*back == c.value);
    if (allocated) {
      EXPECT_LT(*allocated, 32 * c.atMost + (64u << 10));
    }
    counted = counted && allocated;
  }
  if (!counted) GTEST_SKIP() << lwtest::kNoAllocationCounter;
}

// The bytes written depend on the value alone: not on where its parts lie
// in memory, nor on whether equal parts are one shared item or copies.
TEST(PlistShapes, AValueWritesTheSameBytesEveryTime) {
  // A list of nested arrays holding empty data.
  auto nested = [] {
    Plist::Array items;
    for (int i = 0; i < 12; ++i) {
      Plist::Array item{Bytes()};
      if (i % 3 == 0) item.emplace_back(Plist::Array{Bytes()});
      items.emplace_back(std::move(item));
    }
    return Plist(std::move(items));
  };
  const Bytes first = *nested().write(PlistFormat::Binary);
  std::vector<Plist> kept;                     // each value in other memory than the last
  std::vector<std::unique_ptr<char[]>> taken;  // and what is written in other memory too
  int differing = 0;
  for (int i = 0; i < 200; ++i) {
    kept.push_back(nested());
    for (int k = 0; k < 1 + i % 13; ++k) taken.push_back(std::make_unique<char[]>(std::size_t(16 + 8 * (i % 7))));
    if (!(*kept.back().write(PlistFormat::Binary) == first)) ++differing;
  }
  EXPECT_EQ(differing, 0);
  const Plist inner = Plist::Array{Bytes(), "x", pf::PlistDictionary{{"k", 1}}};
  const Plist shared = Plist::Array{inner, inner, pf::PlistDictionary{{"in", inner}}};
  const Plist copies =
      Plist::Array{Plist::Array{Bytes(), "x", pf::PlistDictionary{{"k", 1}}},
                   Plist::Array{Bytes(), "x", pf::PlistDictionary{{"k", 1}}},
                   pf::PlistDictionary{{"in", Plist::Array{Bytes(), "x", pf::PlistDictionary{{"k", 1}}}}}};
  EXPECT_EQ(*shared.write(PlistFormat::Binary), *copies.write(PlistFormat::Binary));
}

// Whatever the writer accepts reads back, also when equal strings or data
// it would store once stand for more bytes than the reader takes from a
// document of that size (written with each repeat then); what would not
// read back is refused with the reason.
TEST(PlistShapes, WhatTheWriterAcceptsReadsBack) {
  const Plist mebibyteText = std::string(1u << 20, 't');
  const Plist mebibyteData = Bytes(1u << 20, 0xDA);
  const Plist note = std::string(1024, 'n');
  pf::PlistDictionary records;
  for (int i = 0; i < 70000; ++i) records.set("record " + std::to_string(i), pf::PlistDictionary{{"note", note}});
  const struct Case {
    const char* name;
    Plist value;
  } reads[] = {
      {"one 1 MiB text 70 times", Plist::Array(70, mebibyteText)},
      {"one 1 MiB datum 70 times", Plist::Array(70, mebibyteData)},
      {"one 1 KiB note in 70,000 records", Plist(std::move(records))},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto written = c.value.write(PlistFormat::Binary, &error);
    ASSERT_TRUE(written) << error;
    const auto back = Plist::read(*written, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(*back == c.value);
  }
  const Case refused[] = {
      {"3,000,000 objects through one shared array", Plist::Array(1000, Plist::Array(3000, 1))},
      {"a UID beyond 32 bits", Plist::Array{pf::PlistUID{std::uint64_t(1) << 32}}},
  };
  for (const Case& c : refused) {
    std::string error;
    EXPECT_FALSE(c.value.write(PlistFormat::Binary, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // XML spells a UID as a dictionary, which reads back as a UID up to 32 bits only.
  EXPECT_FALSE(refused[1].value.write(PlistFormat::XML));
}

// A peer's document whose shared leaf stands for more bytes than the fixed
// allowance and which reads only thanks to bytes nothing uses: what was read
// is written back at about the size it was read, never with every
// reference spelled out, and so is the next round.
TEST(PlistShapes, AFatSharedLeafIsWrittenBackAtTheSizeItWasRead) {
  const struct Case {
    const char* name;
    Bytes leaf;
    int levels;
    std::size_t unused;
  } cases[] = {
      {"4104-byte text, 14 levels, 140 KB unused", lwtest::leafObject(0x50, 4104), 14, 140000},
      {"4104-byte text, 14 levels, 530 KB unused", lwtest::leafObject(0x50, 4104), 14, 530000},
      {"16,400-byte datum, 12 levels, 100 KB unused", lwtest::leafObject(0x40, 16400), 12, 100000},
      {"2800-unit UTF-16 text, 13 levels, 1.8 MB unused", lwtest::leafObject(0x60, 2800), 13, 1800000},
      {"70,000-byte datum, 10 levels, 5 MB unused", lwtest::leafObject(0x40, 70000), 10, 5000000},
  };
  bool counted = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes document = lwtest::fatLeafSuite(c.leaf, c.levels, c.unused);
    std::string error;
    const auto read = Plist::read(document, &error);
    ASSERT_TRUE(read) << error;
    Bytes written;
    for (int round = 0; round < 2; ++round) {
      const Plist value = round == 0 ? *read : *Plist::read(written);
      std::optional<Bytes> out;
      const auto allocated = lwtest::bytesAllocatedBy([&] { out = value.write(PlistFormat::Binary, &error); });
      ASSERT_TRUE(out) << error;
      EXPECT_LE(out->size(), document.size() + 4096) << "round " << round;
      if (round == 1) {
        EXPECT_EQ(*out, written) << "the next round writes the same";
      }
      written = std::move(*out);
      const auto back = Plist::read(written, &error);
      ASSERT_TRUE(back) << error;
      EXPECT_TRUE(*back == *read);
      if (allocated) {
        EXPECT_LT(*allocated, 2 * document.size() + (1u << 20)) << "round " << round;
      }
      counted = counted && allocated;
    }
  }
  if (!counted) GTEST_SKIP() << lwtest::kNoAllocationCounter;
}

// A value an app builds that shares an item whose bytes, counted at every
// reference, pass the reader's fixed allowance is written in its shared form
// at the size that allowance asks for, never spelled out; one no size lets
// read is refused before a document is made.
TEST(PlistShapes, ASharedItemPastTheAllowanceIsWrittenAtTheSizeTheReaderAsks) {
  const Plist note = std::string(1024, 'n');
  const Plist record = pf::PlistDictionary{{"note", note}};
  const Plist threeMebibytes = std::string(3u << 20, 't');
  const struct Case {
    const char* name;
    Plist value;
    std::uint64_t expandedBytes;  // of strings and data, counted at every reference
  } cases[] = {
      {"one 1 KiB record in 100,000 places", Plist::Array(100000, record), 100000ull * (1024 + 4)},
      {"one 3 MiB text 40 times", Plist::Array(40, threeMebibytes), 40ull * (3u << 20)},
  };
  bool counted = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t asked = c.expandedBytes - pf::plistcheck::kMaxExpandedBytes;
    std::string error;
    std::optional<Bytes> written;
    const auto allocated = lwtest::bytesAllocatedBy([&] { written = c.value.write(PlistFormat::Binary, &error); });
    ASSERT_TRUE(written) << error;
    EXPECT_LE(written->size(), asked + 4096);
    const auto back = Plist::read(*written, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(*back == c.value);
    if (allocated) {
      EXPECT_LT(*allocated, asked + (4u << 20));
    }
    counted = counted && allocated;
  }
  // 2^21 references to one string: past the objects any document may expand to.
  Plist past = "x";
  for (int i = 0; i < 21; ++i) past = Plist::Array{past, past};
  std::string error;
  const auto refused = lwtest::bytesAllocatedBy([&] { EXPECT_FALSE(past.write(PlistFormat::Binary, &error)); });
  EXPECT_NE(error.find("too many objects"), std::string::npos) << error;
  if (refused) {
    EXPECT_LT(*refused, 1u << 20);
  }
  if (!counted || !refused) GTEST_SKIP() << lwtest::kNoAllocationCounter;
}

// XML spells out every reference: a value whose XML would pass what the
// XML reader takes is refused before anything is built, its shared items
// counted once each; a value just within the bounds writes and reads back.
TEST(PlistShapes, XMLPastWhatTheReaderTakesIsRefusedBeforeItIsBuilt) {
  const auto read = Plist::read(lwtest::doublingList());
  ASSERT_TRUE(read);
  Plist doubled = "x";
  for (int i = 0; i < 19; ++i) doubled = Plist::Array{doubled, doubled};
  pf::PlistDictionary wide;
  for (std::size_t i = 0; i <= pf::plistcheck::kMaxXMLDictionaryKeys; ++i) wide.set(numberedKey(i), 1);
  const Plist bigText = std::string(pf::plistcheck::kMaxXMLBytes, 't');
  const struct Case {
    const char* name;
    Plist value;
  } refused[] = {
      {"the doubling list read", *read},
      {"arrays built from copies, 19 levels", doubled},
      {"a dictionary of one key more than the reader takes", Plist(wide)},
      {"one text as long as the XML the reader takes", Plist::Array{bigText}},
      {"a 2 MiB text 16 times", Plist::Array(16, Plist(std::string(2u << 20, 'u')))},
  };
  bool counted = true;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    std::string error;
    std::optional<Bytes> written;
    const auto allocated = lwtest::bytesAllocatedBy([&] { written = c.value.write(PlistFormat::XML, &error); });
    EXPECT_FALSE(written);
    EXPECT_NE(error.find("XML"), std::string::npos) << error;
    if (allocated) {
      EXPECT_LT(*allocated, 1u << 20);
    }
    counted = counted && allocated;
    EXPECT_TRUE(c.value.write(PlistFormat::Binary)) << "binary holds it";
  }
  // One key fewer reads back.
  wide.erase("k0");
  std::string error;
  const auto within = Plist(wide).write(PlistFormat::XML, &error);
  ASSERT_TRUE(within) << error;
  const auto back = Plist::read(*within, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_TRUE(*back == Plist(wide));
  if (!counted) GTEST_SKIP() << lwtest::kNoAllocationCounter;
}

// The XML writer's count is at least what libplist prints, for every kind
// of value at every depth (reals and integers at their longest, data lines
// as they are indented below the first levels, text and keys escaped, a
// keyed archive's UIDs): a value the count lets through is never written
// larger than the XML reader takes.
TEST(PlistShapes, TheXMLCountIsAtLeastWhatIsWritten) {
  auto inArrays = [](Plist v, int depth) {
    for (int i = 0; i < depth; ++i) v = Plist::Array{v};
    return v;
  };
  auto inDictionaries = [](Plist v, int depth) {
    for (int i = 0; i < depth; ++i) v = dict({{"k&<>\r", v}});
    return v;
  };
  std::vector<Plist> leaves = {true,
                               false,
                               0,
                               -1,
                               kI64Min,
                               kI64Max,
                               kU64Max,
                               "",
                               "&<>\r\"' ]]> caf\xc3\xa9",
                               Bytes(),
                               Plist::Array{},
                               Plist::Dictionary{},
                               pf::Date::fromTimeIntervalSinceReferenceDate(-31588531200.0),
                               pf::Date::fromTimeIntervalSinceReferenceDate(252423993599.0)};
  for (double r : {0.0, -0.0, 1.0, 0.1, -1.2345678901234567e-300, 4.9e-324, -2.2250738585072014e-308, 1e21, 1e300,
                   -1.7976931348623157e308, 123456789012345678.0, std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), std::nan("")})
    leaves.emplace_back(r);
  for (std::size_t n : {1, 2, 3, 51, 57, 1000}) leaves.emplace_back(Bytes(n, 0xA5));
  const Plist archive = dict({{"$version", 100000},
                              {"$archiver", "NSKeyedArchiver"},
                              {"$top", dict({{"root", pf::PlistUID{1}}})},
                              {"$objects", Plist::Array{"$null", dict({{"$class", pf::PlistUID{4294967295u}}})}}});
  for (int depth : {0, 1, 8, 9, 40, 150}) {
    for (const Plist& leaf : leaves) {
      for (const Plist& value : {inArrays(leaf, depth), inDictionaries(leaf, depth)}) {
        std::string error;
        const auto counted = pf::plistwrite::xmlSize(value, &error);
        ASSERT_TRUE(counted) << error << " at depth " << depth << ": " << leaf.description();
        const auto xml = value.write(PlistFormat::XML, &error);
        ASSERT_TRUE(xml) << error;
        EXPECT_GE(*counted, xml->size()) << "at depth " << depth << ": " << leaf.description();
      }
    }
  }
  std::string error;
  const auto counted = pf::plistwrite::xmlSize(archive, &error);
  ASSERT_TRUE(counted) << error;
  const auto xml = archive.write(PlistFormat::XML, &error);
  ASSERT_TRUE(xml) << error;
  EXPECT_GE(*counted, xml->size());
}

// A dictionary an app stores under the one key "CF$UID" is a dictionary in
// plistlib as here, both ways: plistlib reads ours as a dictionary, and
// what plistlib writes of one reads here as that dictionary.
TEST(PlistInterop, ACFUIDDictionaryOutsideAnArchiveIsADictionaryBothWays) {
  const Plist value = dict({{"ref", dict({{"CF$UID", 5}})}});
  for (const auto format : {PlistFormat::Binary, PlistFormat::XML}) {
    SCOPED_TRACE(format == PlistFormat::Binary ? "binary" : "XML");
    const auto ours = value.write(format);
    ASSERT_TRUE(ours);
    const std::filesystem::path file = scratchDir() / "cfuid-ours.plist", theirs = scratchDir() / "cfuid-theirs.plist";
    writeFile(file, *ours);
    std::string out;
    ASSERT_EQ(0, runPython("import plistlib\n"
                           "v = plistlib.load(open('" +
                               file.string() +
                               "', 'rb'))\n"
                               "assert v == {'ref': {'CF$UID': 5}}, v\n"
                               "open('" +
                               theirs.string() + "', 'wb').write(plistlib.dumps(v, fmt=plistlib." +
                               (format == PlistFormat::Binary ? "FMT_BINARY" : "FMT_XML") + "))\n",
                           out))
        << out;
    const auto back = Plist::read(readFile(theirs));
    ASSERT_TRUE(back);
    EXPECT_TRUE(identical(*back, value)) << back->description();
  }
}

// libplist's XML parser searches a dictionary's keys for every key it adds
// and reads some 15 MB a second: the XML road takes documents of up to
// kMaxXMLBytes and dictionaries of up to kMaxXMLDictionaryKeys keys, and
// refuses larger ones before parsing. plistlib's documents within both read.
TEST(PlistMalformed, XMLPastTheReadersBoundsIsRefusedBeforeParsing) {
  auto dictionaryOf = [](std::size_t keys) {
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><dict>";
    for (std::size_t i = 0; i < keys; ++i) xml += "<key>k" + std::to_string(i) + "</key><true/>";
    return Bytes::fromString(xml + "</dict></array></plist>");
  };
  const Bytes longText = Bytes::fromString("<plist version=\"1.0\"><string>" +
                                           std::string(pf::plistcheck::kMaxXMLBytes, 's') + "</string></plist>");
  const struct Case {
    const char* name;
    Bytes document;
  } refused[] = {
      {"one key past the bound", dictionaryOf(pf::plistcheck::kMaxXMLDictionaryKeys + 1)},
      {"640,000 keys", dictionaryOf(640000)},
      {"a text past the size", longText},
  };
  bool counted = true;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    std::string error;
    std::optional<Plist> value;
    const auto allocated = lwtest::bytesAllocatedBy([&] { value = Plist::read(c.document, &error); });
    EXPECT_FALSE(value);
    EXPECT_NE(error.find("XML"), std::string::npos) << error;
    if (allocated) {
      EXPECT_LT(*allocated, 1u << 20);
    }
    counted = counted && allocated;
  }
  const auto within = Plist::read(dictionaryOf(pf::plistcheck::kMaxXMLDictionaryKeys));
  ASSERT_TRUE(within);
  EXPECT_EQ(within->asArray()->at(0).asDictionary()->size(), pf::plistcheck::kMaxXMLDictionaryKeys);
  // plistlib's XML of a dictionary at the bound reads.
  std::string out;
  ASSERT_EQ(0, runPython("import plistlib\n"
                         "d = {'k%d' % i: i for i in range(" +
                             std::to_string(pf::plistcheck::kMaxXMLDictionaryKeys) +
                             ")}\n"
                             "open('" +
                             (scratchDir() / "wide.plist").string() + "', 'wb').write(plistlib.dumps(d))\n",
                         out))
      << out;
  const auto peer = Plist::read(readFile(scratchDir() / "wide.plist"));
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->asDictionary()->size(), pf::plistcheck::kMaxXMLDictionaryKeys);
  if (!counted) GTEST_SKIP() << lwtest::kNoAllocationCounter;
}

// Text XML carries reads back as the same text here and in plistlib: a
// carriage return is written as a character reference (a parser turns a
// bare one into a line feed); a character XML cannot hold in any form
// (controls other than tab, line feed and carriage return, U+FFFE, U+FFFF)
// is refused in XML, in a string or a key, and binary keeps it.
TEST(PlistInterop, XMLTextReadsBackTheSameInPlistlibAndHere) {
  const std::vector<std::string> carried = {
      "a\rb", "a\r\nb", "\r", "tab\there\nline", "caf\xc3\xa9 \x7f \xc2\x85", "&lt; <tag> ]]> \"'"};
  Plist::Array items;
  pf::PlistDictionary keyed;
  for (const std::string& text : carried) {
    items.emplace_back(text);
    keyed.set(text, 1);
  }
  const Plist value = Plist::Array{Plist(items), Plist(keyed)};
  std::string error;
  const auto xml = value.write(PlistFormat::XML, &error);
  ASSERT_TRUE(xml) << error;
  const auto back = Plist::read(*xml, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_TRUE(identical(*back, value));
  writeFile(scratchDir() / "text.plist", *xml);
  std::string script =
      "import plistlib\n"
      "items, keyed = plistlib.load(open('" +
      (scratchDir() / "text.plist").string() +
      "', 'rb'))\n"
      "expected = [";
  for (const std::string& text : carried) {
    script += "bytes([";
    for (unsigned char ch : text) script += std::to_string(ch) + ",";
    script += "]).decode('utf-8'),";
  }
  script +=
      "]\n"
      "assert items == expected, (items, expected)\n"
      "assert list(keyed) == expected, list(keyed)\n"
      "print('same')\n";
  std::string out;
  EXPECT_EQ(0, runPython(script, out)) << out;

  for (const char* text : {"a\x01b", "\x1f", "\x0b", "\x0c", "\xef\xbf\xbe", "\xef\xbf\xbf"}) {
    SCOPED_TRACE(pf::descriptionQuoted(text));
    EXPECT_FALSE(Plist(Plist::Array{text}).write(PlistFormat::XML, &error));
    EXPECT_FALSE(Plist(pf::PlistDictionary{{text, 1}}).write(PlistFormat::XML, &error));
    const auto binary = Plist(Plist::Array{text}).write(PlistFormat::Binary, &error);
    ASSERT_TRUE(binary) << error;
    EXPECT_EQ(*Plist::read(*binary), Plist(Plist::Array{text}));
  }
}

// Only a keyed archive's own UIDs are UIDs: a dictionary an app stores
// under the one key "CF$UID" reads back as that dictionary, binary and XML;
// an archive written as XML reads back with its UIDs; XML, which spells a
// UID as that dictionary, holds a UID only within an archive.
TEST(Plist, OnlyAKeyedArchivesUIDsAreUIDs) {
  const Plist stored = pf::PlistDictionary{{"CF$UID", 5}};
  for (const auto format : {PlistFormat::Binary, PlistFormat::XML}) {
    SCOPED_TRACE(format == PlistFormat::Binary ? "binary" : "XML");
    const Plist value = pf::PlistDictionary{{"ref", stored}, {"list", Plist::Array{stored}}};
    EXPECT_TRUE(identical(roundTrip(value, format), value));
    EXPECT_TRUE(identical(roundTrip(stored, format), stored));
  }
  const Plist archive = pf::PlistDictionary{
      {"$version", 100000},
      {"$archiver", "NSKeyedArchiver"},
      {"$top", pf::PlistDictionary{{"root", pf::PlistUID{1}}}},
      {"$objects", Plist::Array{"$null", pf::PlistDictionary{{"$class", pf::PlistUID{2}}, {"NS.string", "x"}},
                                pf::PlistDictionary{{"$classname", "NSString"}}}}};
  for (const auto format : {PlistFormat::Binary, PlistFormat::XML}) {
    EXPECT_TRUE(identical(roundTrip(archive, format), archive));
  }
  std::string error;
  for (const Plist& bare : {Plist(pf::PlistUID{7}), Plist(Plist::Array{pf::PlistUID{7}}),
                            Plist(pf::PlistDictionary{{"$top", pf::PlistUID{1}}})}) {
    EXPECT_FALSE(bare.write(PlistFormat::XML, &error)) << bare.description();
    EXPECT_NE(error.find("UID"), std::string::npos) << error;
    EXPECT_TRUE(identical(roundTrip(bare, PlistFormat::Binary), bare));
  }
  // Within an archive, the dictionary would read back as a UID.
  Plist holding = archive;
  holding.asDictionary()->find("$objects")->asArray()->push_back(stored);
  EXPECT_FALSE(holding.write(PlistFormat::XML, &error));
  EXPECT_TRUE(identical(roundTrip(holding, PlistFormat::Binary), holding));
}

TEST(PlistMalformed, TruncatedAndMutatedFilesNeverCrash) {
  for (auto format : {PlistFormat::Binary, PlistFormat::XML}) {
    Bytes good = *sampleFor(format == PlistFormat::Binary).write(format);
    for (std::size_t n = 0; n < good.size(); ++n) {
      (void)Plist::read(good.view().subview(0, n));
    }
    std::mt19937 rng(1234);
    for (int round = 0; round < 2000; ++round) {
      Bytes b = good;
      for (int k = 0; k < 3; ++k) b[rng() % b.size()] = std::uint8_t(rng());
      (void)Plist::read(b);
    }
  }
}

}  // namespace
