/*
 * Writes a 16.5 MB secure file under a keystore of three fixed keys, then overwrites a piece of it
 * and shortens it through an open descriptor. The same edits are applied to a plain buffer in
 * memory. A Python script is then given the stored file and the keys, and what it prints must
 * match the buffer's length and SHA-256.
 */
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "keys/securefile/LWSecureFileContents.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/String.h"
#include "tests/keys/securefile/SecureFileTestSupport.h"
#include "tests/support/PythonPeer.h"
#include "tests/support/TestVectors.h"

namespace {

class SecureFileIndependentReader : public sftest::SecureFileTest {
 protected:
  // Two lowercase digits a byte, high half first, so 0x0a gives "0a"; the digest is compared as
  // text, so case and leading zeros count.
  static std::string hex(const pf::Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto c : b) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }
};

// A file of level 2 written and then changed here (a write in the middle, a
// shrink) reads in a reader written from the format alone, every table and
// block checked.
TEST_F(SecureFileIndependentReader, ReadsWhatThisCodeWrote) {
  const pf::Bytes keys[3] = {keystest::key32(11), keystest::key32(22), keystest::key32(33)};
  const pf::Id keystore = pf::makeDictionary({{pf::makeString("hmacKey"), pf::make<pf::Data>(keys[0])},
                                              {pf::makeString("gcmKey"), pf::make<pf::Data>(keys[1])},
                                              {pf::makeString("cbcKey"), pf::make<pf::Data>(keys[2])}});
  pf::Bytes content = pattern(16500000);
  const std::string p = path("Resum\xC3\xA9.bin");
  ASSERT_EQ(0, LWSecureFileWriteContents(p.c_str(), {nullptr, keystore}, content, 0));
  const int fd = LWFileOpenWithKeystore(p.c_str(), keystore, O_RDWR);
  ASSERT_GE(fd, 0);
  const pf::Bytes piece = pattern(300000, 9);
  ASSERT_EQ(300000, LWSecureFilePwrite(fd, piece.data(), piece.size(), 15800000));
  ASSERT_EQ(0, LWSecureFtruncate(fd, 16000123));
  LWSecureFileClose(fd);
  std::copy_n(piece.data(), piece.size(), content.data() + 15800000);
  // The piece ran from 15800000 to 16100000, so this cut keeps its first 200123 bytes.
  content.resize(16000123);

  pf::Bytes digest(32);
  SHA256(content.data(), content.size(), digest.data());
  // The file was created with a precomposed é (C3 A9) but is found on disk as e plus a combining
  // accent (65 CC 81).
  const std::string stored = (dir_ / "Resume\xCC\x81.bin").string();
  const auto script = pf::Env::posix().readFile(lwtest::sourcePath("tests/data/securefile/read_secure_file.py"));
  ASSERT_TRUE(script.ok());
  auto run =
      lwtest::runPython(script->toString(), {stored, "Resume\xCC\x81.bin", hex(keys[0]), hex(keys[1]), hex(keys[2])});
  ASSERT_EQ(0, run.status) << run.output;
  EXPECT_EQ("16000123 " + hex(digest) + "\n", run.output);
}

}  // namespace
