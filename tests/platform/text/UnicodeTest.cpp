#include "platform/text/Unicode.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/PythonPeer.h"

namespace {

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// Texts whose normal forms differ in every way a path can: precomposed and
// decomposed accents, marks to reorder, singletons, Hangul, compatibility
// characters NFD leaves alone, characters beyond the basic plane.
const std::vector<std::string> kTexts = {
    "",
    "plain/ascii path.txt",
    "R\xc3\xa9sum\xc3\xa9.pdf",                      // precomposed é
    "Re\xcc\x81sume\xcc\x81.pdf",                    // e + combining acute
    "\xe2\x84\xab",                                  // ANGSTROM SIGN, a singleton
    "a\xcc\x87\xcc\xa3",                             // dot above, dot below: reordered
    "\xed\x95\x9c\xea\xb8\x80",                      // Hangul syllables
    "\xef\xac\x81le",                                // ligature fi: compatibility only
    "\xce\x90",                                      // Greek iota with dialytika and tonos
    "ti\xe1\xbb\x87ng Vi\xe1\xbb\x87t",              // Vietnamese
    "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb",  // emoji sequence with a joiner
    "Documents/Caf\xc3\xa9/\xc3\x85ngstr\xc3\xb6m",
};

TEST(Unicode, NormalFormsAgreeWithPythonsUnicodedata) {
  std::vector<std::string> arguments;
  for (const auto& t : kTexts) arguments.push_back(hex(t));
  auto run = lwtest::runPython(R"(
import sys, unicodedata
for h in sys.argv[1:]:
    s = bytes.fromhex(h).decode('utf-8')
    print(unicodedata.normalize('NFD', s).encode('utf-8').hex() or '-',
          unicodedata.normalize('NFC', s).encode('utf-8').hex() or '-')
)",
                               arguments);
  ASSERT_EQ(0, run.status) << run.output;
  std::istringstream lines(run.output);
  for (const auto& text : kTexts) {
    SCOPED_TRACE(hex(text));
    std::string nfd, nfc;
    ASSERT_TRUE(lines >> nfd >> nfc);
    auto ours = pf::decomposedStringWithCanonicalMapping(text);
    auto composed = pf::precomposedStringWithCanonicalMapping(text);
    ASSERT_TRUE(ours && composed);
    EXPECT_EQ(nfd == "-" ? "" : nfd, hex(*ours));
    EXPECT_EQ(nfc == "-" ? "" : nfc, hex(*composed));
    EXPECT_EQ(*ours, pf::fileSystemRepresentation(text));
  }
}

TEST(Unicode, TwoSpellingsOfANameReachTheFileSystemAlike) {
  EXPECT_EQ(pf::fileSystemRepresentation("Caf\xc3\xa9.txt"), pf::fileSystemRepresentation("Cafe\xcc\x81.txt"));
  EXPECT_EQ(5u, pf::utf16Length("Caf\xc3\xa9!"));
  EXPECT_EQ(2u, pf::utf16Length("\xf0\x9f\x92\xbb"));  // a surrogate pair
}

TEST(Unicode, TextThatIsNotUTF8HasNoNormalForm) {
  for (std::string bad : {std::string("\xff"), std::string("a\xc3"), std::string("\xed\xa0\x80"),  // lone surrogate
                          std::string("\xc0\xaf")}) {                                              // overlong '/'
    SCOPED_TRACE(hex(bad));
    EXPECT_FALSE(pf::decomposedStringWithCanonicalMapping(bad));
    EXPECT_FALSE(pf::precomposedStringWithCanonicalMapping(bad));
    EXPECT_FALSE(pf::fileSystemRepresentation(bad));
  }
  // NUL is text, but no path: the host would read the path only up to it.
  EXPECT_TRUE(pf::decomposedStringWithCanonicalMapping(std::string("/a\0b", 4)));
  EXPECT_FALSE(pf::fileSystemRepresentation(std::string("/a\0b", 4)));
  EXPECT_FALSE(pf::fileSystemRepresentation(std::string("\0", 1)));
}

}  // namespace
