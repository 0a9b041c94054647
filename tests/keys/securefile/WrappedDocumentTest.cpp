/*
 * Builds wrapped documents and wrapped keystores byte by byte, feeds them to the readers under
 * test and checks what comes back: keys, display names, contents or an error code. A typical path
 * seals a file under the app's keys, wraps those keys, lays both out with document() and opens the
 * result through a handle whose temporary copy must be gone after closing. The file's base name
 * has to stay the same from sealing to opening, because the sealed bytes are bound to it. Damaged
 * input is checked by its exact code where a test can fix one. Later tests repeat the route
 * through class messages.
 */
#include <gtest/gtest.h>

#include "keys/securefile/LWUnwrappedFile.h"
#include "keys/securefile/LWWrappedAppKey.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "platform/objects/Array.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/Number.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/SystemLog.h"
#include "platform/objects/String.h"
#include "platform/runtime/RootMessages.h"
#include "tests/keys/securefile/SecureFileTestSupport.h"
#include "tests/support/PythonPeer.h"

namespace {

namespace fh = pf::msg::NSFileHandle;
namespace wh = lw::msg::LWWrappedFileReadHandle;

// Shared helpers for the C++ entry points; the unlocked keymaster and scratch folder come from the
// base fixture.
class SecureFileWrapped : public sftest::SecureFileTest {
 protected:
  // Needs a dictionary that holds pf::Data under NAME: neither lookup is checked here, so callers
  // assert the keystore first.
  static pf::Bytes keyOf(const pf::Id& keystore, const char* name) {
    return pf::Bytes(pf::objectAs<pf::Data>(pf::dictionaryOf(keystore)->find(std::string_view(name)).get())->bytes());
  }
  // Expects a refusal: a handle that does open fails the test, and so does an error from another
  // domain. The answer is -1 when no error was set, which keeps that apart from code 0, a real
  // refusal.
  int errorCode(const std::string& p, const char* group = nullptr) {
    std::optional<pf::Error> error;
    pf::Id handle = LWUnwrappedFile::readWrappedFileAtPath(p, group, &error);
    EXPECT_FALSE(handle);
    EXPECT_EQ(kLWWrappedFileReadHandleErrorDomain, error ? error->domain() : "");
    return error ? static_cast<int>(error->code()) : -1;
  }
};

// A keystore wrapped without a group opens whether or not the reader names one; a keystore wrapped
// for a group opens only with that same group. Everything is compared with keys that the test
// derives itself from the app key.
TEST_F(SecureFileWrapped, KeystoreUnderTheSharedKeyOrAGroupKey) {
  const auto plain = LWWrappedAppKey::getCryptoKeysForLWFileEncryptionWithSharedGroupID(nullptr);
  ASSERT_TRUE(plain);
  EXPECT_EQ(pf::Bytes::fromString("QVKI"), pf::Bytes(plain->data(), 4));
  // The cast gives both list elements the type const char*; a bare nullptr beside a string literal
  // would leave the loop's list without one common type.
  for (const char* group : {static_cast<const char*>(nullptr), "any.group"}) {
    const pf::Id keystore = LWWrappedAppKey::retriveCryptoKeysForLWFileEncryptionFromData(*plain, group);
    ASSERT_TRUE(keystore);
    // The expected key is an HMAC over the app key and a fixed label, computed with OpenSSL, so a
    // change of label or derivation shows up here.
    EXPECT_EQ(keystest::opensslHmac(ak_, "QZ-PLUMB48-KNOT"), keyOf(keystore, "hmacKey"));
    EXPECT_EQ(keystest::opensslHmac(ak_, "JX-FIG418-ROW-MOTH"), keyOf(keystore, "cbcKey"));
  }
  const auto grouped = LWWrappedAppKey::getCryptoKeysForLWFileEncryptionWithSharedGroupID("group.a");
  ASSERT_TRUE(grouped);
  std::optional<pf::Error> error;
  // Missing group, wrong group and malformed blob have separate codes: 1, 4 and 0. The blob starts
  // with 4 magic bytes and an 8-byte length, so 11 bytes stop one short of that header, while
  // size() - 1 keeps the header but leaves the body one byte shorter than declared.
  struct Case {
    pf::Bytes blob;
    const char* group;
    int code;  // -1: opens
  } cases[] = {
      {*grouped, "group.a", -1},
      {*grouped, nullptr, 1},
      {*grouped, "group.b", 4},
      {pf::Bytes(grouped->data(), 11), "group.a", 0},
      {pf::Bytes(grouped->data(), grouped->size() - 1), "group.a", 0},
      {pf::Bytes::fromString("QVKX"), "group.a", 0},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that a code left by the previous one cannot satisfy the
    // comparison.
    error.reset();
    const pf::Id keystore = LWWrappedAppKey::retriveCryptoKeysForLWFileEncryptionFromData(c.blob, c.group, &error);
    if (c.code < 0) {
      EXPECT_TRUE(keystore);
    } else {
      EXPECT_FALSE(keystore);
      EXPECT_EQ(pf::Error(kLWWrappedKeyErrorDomain, c.code), error);
    }
  }
  // Locked: nothing to wrap.
  keymaster().lock();
  EXPECT_FALSE(LWWrappedAppKey::getCryptoKeysForLWFileEncryptionWithSharedGroupID(nullptr, &error));
  EXPECT_EQ(pf::Error(kLWWrappedKeyErrorDomain, 2), error);
  // Without an engine the export switch is off.
  EXPECT_FALSE(LWFileEncryptionKeyProvider::getFileEncryptionKeys());
}

// Two documents with the same base name are open at once, then one damaged copy after another is
// refused with the code of the field that is wrong.
TEST_F(SecureFileWrapped, DocumentsUnpackIntoTheirOwnFolders) {
  const pf::Bytes content = pattern(30000);
  ASSERT_TRUE(writeFile(path("report.pdf"), content));
  const auto wrapped = LWWrappedAppKey::getCryptoKeysForLWFileEncryptionWithSharedGroupID(nullptr);
  ASSERT_TRUE(wrapped);
  const pf::Bytes doc = document(*wrapped, "Quarterly report", rawBytes(path("report.pdf")));
  // The carried file opens only under the name report.pdf, so two copies of the document need two
  // folders rather than two names.
  ASSERT_TRUE(pf::Env::posix().makeDirectories(dir_ / "inbox1").ok());
  ASSERT_TRUE(pf::Env::posix().makeDirectories(dir_ / "inbox2").ok());
  putRaw((dir_ / "inbox1" / "report.pdf").string(), doc);
  putRaw((dir_ / "inbox2" / "report.pdf").string(), doc);

  // Both handles are taken before either is closed; only then would a shared temporary path make
  // them collide.
  const pf::Id first = LWUnwrappedFile::readWrappedFileAtPath((dir_ / "inbox1" / "report.pdf").string(), nullptr);
  const pf::Id second = LWUnwrappedFile::readWrappedFileAtPath((dir_ / "inbox2" / "report.pdf").string(), nullptr);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ("Quarterly report", wh::displayFileName(first));
  const std::string temp1 = wh::tempFilePath(first), temp2 = wh::tempFilePath(second);
  EXPECT_NE(temp1, temp2) << "two open documents never share a path";
  // The temporary copy keeps the base name, since the sealed bytes would not open under another.
  // What differs between the two paths must therefore be the folder.
  EXPECT_EQ("report.pdf", std::filesystem::path(temp1).filename());
  pf::Bytes read(pf::objectAs<pf::Data>(fh::readDataToEndOfFile(first).get())->bytes());
  EXPECT_EQ(content, read);
  EXPECT_FALSE(fh::writeDataError(first, pf::make<pf::Data>(pattern(1)), nullptr)) << "opened read-only";
  // Closing removes the copy and the folder made for it. The second handle is read only after
  // this, which shows that the first one's cleanup leaves it alone.
  fh::closeFile(first);
  EXPECT_FALSE(pf::Env::posix().exists(temp1));
  EXPECT_FALSE(pf::Env::posix().exists(std::filesystem::path(temp1).parent_path()));
  EXPECT_EQ(content, pf::Bytes(pf::objectAs<pf::Data>(fh::readDataToEndOfFile(second).get())->bytes()));
  fh::closeFile(second);

  // Refusals.
  putRaw(path("renamed.pdf"), doc);
  EXPECT_EQ(5, errorCode(path("renamed.pdf"))) << "the inner file is bound to report.pdf";
  EXPECT_EQ(0, errorCode(path("missing.pdf")));
  // These damaged copies have names other than report.pdf, which alone would give code 5. Getting
  // 4, 2 or 3 instead shows that the frame is judged before the carried file is opened.
  pf::Bytes badMagic = doc;
  badMagic[3] = 'X';
  putRaw(path("a"), badMagic);
  EXPECT_EQ(4, errorCode(path("a")));
  // The last argument sets the first flag byte, at offset 4 right after the magic; the next case
  // sets the second flag, behind the keystore. Any nonzero flag tried here is refused, with code 2
  // or 3 telling which.
  putRaw(path("b"), document(*wrapped, "x", rawBytes(path("report.pdf")), 1));
  EXPECT_EQ(2, errorCode(path("b")));
  putRaw(path("c"), document(*wrapped, "x", rawBytes(path("report.pdf")), 0, 1));
  EXPECT_EQ(3, errorCode(path("c")));
  // Lengths beyond the bytes present, and documents that end inside a field.
  pf::Bytes hugeKeystore = doc;
  // The keystore's length takes bytes 5 to 12, lowest byte first, so byte 12 is the top one: 0x7F
  // there claims at least 127 * 2^56 bytes.
  hugeKeystore[12] = 0x7F;
  putRaw(path("d"), hugeKeystore);
  EXPECT_EQ(1, errorCode(path("d")));
  pf::Bytes hugeName = doc;
  // The keystore starts at 13, the second flag follows it, and the name's length starts one byte
  // later; adding 7 reaches the top byte of that length.
  hugeName[13 + wrapped->size() + 1 + 7] = 0x7F;
  putRaw(path("e"), hugeName);
  EXPECT_EQ(3, errorCode(path("e")));
  // The cuts fall inside the magic, right after it, inside the keystore's length (bytes 5 to 12),
  // right before the second flag, and halfway through the name's length. Only some error is
  // required here, not a particular code.
  for (std::size_t cut :
       {std::size_t{3}, std::size_t{4}, std::size_t{9}, 13 + wrapped->size(), 14 + wrapped->size() + 4}) {
    putRaw(path("f"), pf::Bytes(doc.data(), cut));
    EXPECT_NE(-1, errorCode(path("f"))) << cut;
  }
}

// The display name the host app gets is the last path component of what the
// sender wrote, without NUL; a name with nothing left, an empty one included,
// reads with no name, and an empty carried file reads as an empty file. A
// document whose name or size runs past its end is still refused.
TEST_F(SecureFileWrapped, EveryNameAndAnEmptyFileReadWhileACutFrameIsRefused) {
  ASSERT_TRUE(writeFile(path("notes.txt"), pattern(5000)));
  const auto wrapped = LWWrappedAppKey::getCryptoKeysForLWFileEncryptionWithSharedGroupID(nullptr);
  ASSERT_TRUE(wrapped);
  const pf::Bytes file = rawBytes(path("notes.txt"));
  // Its size field is 0 and the document ends right there, so there is no sealed header to
  // authenticate; the reader must still answer a handle.
  const pf::Bytes emptyFile;  // no bytes at all
  // The name's length field: right after the keystore and the second flag.
  const std::size_t nameLengthAt = 13 + wrapped->size() + 1;
  // Claims another length for the name while the real name and file stay in place. The bytes are
  // written lowest first, as u64() lays them out.
  const auto withNameLength = [&](std::uint64_t length) {
    pf::Bytes doc = document(*wrapped, "notes.txt", file);
    for (int i = 0; i < 8; ++i)
      doc[nameLengthAt + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    return doc;
  };
  const pf::Bytes whole = document(*wrapped, "notes.txt", file);
  // Offset of the file's 8-byte size: the name's length field and the 9 bytes of "notes.txt" come
  // before it. The cuts below are measured from here: + 4 leaves half the size, + 0 none of it,
  // and - 2 leaves 7 of the 9 name bytes.
  const std::size_t sizeAt = nameLengthAt + 8 + std::string("notes.txt").size();
  // Names with NULs are built with an explicit length, as a plain literal would end at the first
  // one. "x.plist\0/../../y" must show "y": the NUL is dropped and does not end the name. A length
  // of file.size() + 100 overruns the file.size() + 17 bytes that remain, and 2^64-1 would wrap
  // around if a bounds check added it to an offset.
  const struct {
    std::string what;
    pf::Bytes doc;
    const char* shown;  // null: refused
    pf::Bytes content;
    // Read only for refused cases; the 0 in the others is a filler.
    int code;  // the refusal's error code
  } cases[] = {
      {"a path", document(*wrapped, "../../../../Library/Preferences/x.plist", file), "x.plist", pattern(5000), 0},
      {"an absolute path", document(*wrapped, "/etc/passwd", file), "passwd", pattern(5000), 0},
      {"a folder", document(*wrapped, "folder/inner/", file), "inner", pattern(5000), 0},
      {"NULs", document(*wrapped, std::string("no\0te\0s.txt", 11), file), "notes.txt", pattern(5000), 0},
      {"a NUL before a path", document(*wrapped, std::string("x.plist\0/../../y", 16), file), "y", pattern(5000), 0},
      {"a plain name", document(*wrapped, "Plain name", file), "Plain name", pattern(5000), 0},
      {"an empty name", document(*wrapped, "", file), "", pattern(5000), 0},
      {"a slash", document(*wrapped, "/", file), "", pattern(5000), 0},
      {"a parent", document(*wrapped, "a/..", file), "", pattern(5000), 0},
      {"a dot", document(*wrapped, ".", file), "", pattern(5000), 0},
      {"a NUL", document(*wrapped, std::string("\0", 1), file), "", pattern(5000), 0},
      {"not UTF-8", document(*wrapped, "\xff\xfe", file), "", pattern(5000), 0},
      {"an empty file", document(*wrapped, "notes.txt", emptyFile), "notes.txt", pf::Bytes(), 0},
      {"an empty name and file", document(*wrapped, "", emptyFile), "", pf::Bytes(), 0},
      {"a name past the end", withNameLength(file.size() + 100), nullptr, {}, 3},
      {"a name of 2^64-1 bytes", withNameLength(~std::uint64_t{0}), nullptr, {}, 3},
      {"cut inside the size", pf::Bytes(whole.data(), sizeAt + 4), nullptr, {}, 3},
      {"cut before the size", pf::Bytes(whole.data(), sizeAt), nullptr, {}, 3},
      {"cut inside the name", pf::Bytes(whole.data(), sizeAt - 2), nullptr, {}, 3},
  };
  ASSERT_TRUE(pf::Env::posix().makeDirectories(dir_ / "in").ok());
  // Every case is written over the same path, because the carried file was sealed as notes.txt and
  // opens under that base name only, whatever display name the document gives.
  const std::string p = (dir_ / "in" / "notes.txt").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    putRaw(p, c.doc);
    if (!c.shown) {
      EXPECT_EQ(c.code, errorCode(p));
      continue;
    }
    std::optional<pf::Error> error;
    const pf::Id handle = LWUnwrappedFile::readWrappedFileAtPath(p, nullptr, &error);
    ASSERT_TRUE(handle) << (error ? error->description() : "");
    EXPECT_EQ(c.shown, wh::displayFileName(handle));
    EXPECT_EQ(c.content, pf::Bytes(pf::objectAs<pf::Data>(fh::readDataToEndOfFile(handle).get())->bytes()));
    const std::string temp = wh::tempFilePath(handle);
    fh::closeFile(handle);
    // Checked for every name, so that a display name with slashes or none at all does not change
    // where the copy is kept or whether it is removed.
    EXPECT_FALSE(pf::Env::posix().exists(temp));
  }
}

// A key type the reader does not know is logged as a number: no byte of the
// file lands in the line.
TEST_F(SecureFileWrapped, UnknownKeyTypeIsLoggedAsANumber) {
  // Values that would show if the type were logged as a character: 0x0A is a line feed, 7 a
  // control character, and 255 and -1 both have the low byte 0xFF.
  for (const std::int64_t type : {255, 0x0A, 7, -1}) {
    pf::Plist::Dictionary list{{"kLWWrappedAppKeyTypeKey", pf::Plist(type)},
                               {"kLWWrappedCryptoKey", pf::Plist(pattern(80))}};
    const pf::Bytes body = *pf::Plist(std::move(list)).write(pf::PlistFormat::Binary);
    // Magic, length and body are all well formed, so the unknown type is what the reader stumbles
    // on.
    pf::Bytes blob = pf::Bytes::fromString("QVKI");
    u64(blob, body.size());
    blob.append(body);
    pf::SystemLogCapture log;
    std::optional<pf::Error> error;
    EXPECT_FALSE(LWWrappedAppKey::retriveCryptoKeysForLWFileEncryptionFromData(blob, nullptr, &error));
    EXPECT_EQ(pf::Error(kLWWrappedKeyErrorDomain, 0), error);
    EXPECT_TRUE(log.contains("Unknown key type " + std::to_string(type))) << type;
    for (const std::string& line : log.lines()) {
      EXPECT_EQ(line.find('\n'), std::string::npos);
      EXPECT_EQ(line.find('\xff'), std::string::npos);
    }
  }
}

// The property-list helpers meet Python's plistlib both ways.
TEST_F(SecureFileWrapped, PlistHelpersAgreeWithPlistlib) {
  // The accented letters make the string non-ASCII, which a binary property list stores in a
  // different form from ASCII text.
  const pf::Id dictionary = pf::makeDictionary({{pf::makeString("name"), pf::makeString("r\u00e9sum\u00e9")},
                                                {pf::makeString("key"), pf::make<pf::Data>(pattern(32))}});
  const pf::Id plist = serializedDictionaryToPlist(dictionary);
  ASSERT_TRUE(plist);
  // The local variable hides the fixture's path() already in its own initializer, hence this->.
  const std::string path = this->path("helpers.plist");
  putRaw(path, pf::Bytes(pf::objectAs<pf::Data>(plist.get())->bytes()));
  // Checks the binary magic, prints both values for the comparison below and then replaces the
  // file with a list of its own. A failed assert ends Python with a nonzero status.
  const char* script = R"(
import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    raw = f.read()
assert raw.startswith(b'bplist00'), raw[:8]
d = plistlib.loads(raw)
print(d['name'], d['key'].hex())
with open(sys.argv[1], 'wb') as f:
    f.write(plistlib.dumps({'list': [1, 'two'], 'flag': True}, fmt=plistlib.FMT_BINARY))
)";
  auto run = lwtest::runPython(script, {path});
  ASSERT_EQ(0, run.status) << run.output;
  std::string keyHex;
  // Two lowercase digits for each byte, as Python's hex() prints them: pattern(32) begins with 17
  // and 148, giving "1194".
  for (std::uint8_t byte : pattern(32)) {
    static const char* digits = "0123456789abcdef";
    keyHex += digits[byte >> 4];
    keyHex += digits[byte & 15];
  }
  EXPECT_EQ("r\u00e9sum\u00e9 " + keyHex + "\n", run.output);

  const pf::Id back = deserializedPlistFromData(pf::make<pf::Data>(rawBytes(path)));
  ASSERT_TRUE(pf::objectAs<pf::Dictionary>(back.get()));
  EXPECT_FALSE(pf::objectAs<pf::MutableDictionary>(back.get())) << "immutable";
  EXPECT_TRUE(pf::msg::NSObject::isEqual(
      back, pf::makeDictionary({{pf::makeString("list"), pf::makeArray({pf::makeInteger(1), pf::makeString("two")})},
                                {pf::makeString("flag"), pf::makeBool(true)}})));
  // Neither helper takes what is not its kind.
  EXPECT_FALSE(deserializedPlistFromData(pf::make<pf::Data>(pf::Bytes::fromString("not a plist"))));
  // An array is a valid property list but not a dictionary; in the next line the dictionary is
  // right and its value is of a kind no property list can hold.
  EXPECT_FALSE(serializedDictionaryToPlist(pf::makeArray({})));
  EXPECT_FALSE(serializedDictionaryToPlist(pf::makeDictionary({{pf::makeString("x"), pf::make<pf::Object>()}})));
}

// What a host app does: it finds the classes by name and sends their class
// messages.
class SecureFileWrappedClasses : public SecureFileWrapped {
 protected:
  // Unlike keyOf, takes null or an object of another class and answers empty bytes, so a wrong
  // result fails the comparison instead of ending the test run.
  static pf::Bytes bytesOf(const pf::Id& data) {
    const auto* typed = pf::objectAs<pf::Data>(data.get());
    return typed ? pf::Bytes(typed->bytes()) : pf::Bytes();
  }
};

namespace wak = lw::msg::LWWrappedAppKey;
namespace uf = lw::msg::LWUnwrappedFile;
namespace fekp = lw::msg::LWFileEncryptionKeyProvider;

// Repeats the wrapping and reading through messages to classes found by name, where a missing
// group is std::nullopt and blobs travel as pf::Data objects. The blob and keystore obtained early
// on are used again for the document and for the direct unpacking.
TEST_F(SecureFileWrappedClasses, HostAppFindsTheClassesByNameAndSendsTheirClassMessages) {
  pf::Class* provider = pf::lookUpClass("LWFileEncryptionKeyProvider");
  pf::Class* wrappedKey = pf::lookUpClass("LWWrappedAppKey");
  pf::Class* unwrapped = pf::lookUpClass("LWUnwrappedFile");
  ASSERT_TRUE(provider);
  ASSERT_TRUE(wrappedKey);
  ASSERT_TRUE(unwrapped);

  // The key export: blocked without an engine's switch, the app's keys in a
  // sensitive buffer without the switch.
  EXPECT_FALSE(fekp::getFileEncryptionKeys(provider));
  const pf::Id exported = fekp::_getFileEncryptionKeys(provider);
  ASSERT_TRUE(pf::objectAs<LWSensitiveData>(exported.get())) << "the list holds the keys";
  // The sensitive buffer goes straight into the property-list reader, so it must be accepted as
  // data and hold a serialized list.
  const pf::Id exportedList = deserializedPlistFromData(exported);
  ASSERT_TRUE(pf::dictionaryOf(exportedList));
  EXPECT_EQ(keystest::opensslHmac(ak_, "QZ-PLUMB48-KNOT"), keyOf(exportedList, "hmacKey"));

  // The wrapped keystore, with its errors in their domain.
  std::optional<pf::Error> error;
  const pf::Id blob = wak::getCryptoKeysForLWFileEncryptionWithSharedGroupID(wrappedKey, std::nullopt, &error);
  ASSERT_TRUE(pf::objectAs<pf::Data>(blob.get()));
  EXPECT_EQ(pf::Bytes::fromString("QVKI"), pf::Bytes(bytesOf(blob).data(), 4));
  const pf::Id keystore =
      wak::retriveCryptoKeysForLWFileEncryptionFromDataWithSharedGroupID(wrappedKey, blob, std::nullopt, &error);
  ASSERT_TRUE(keystore);
  EXPECT_EQ(keystest::opensslHmac(ak_, "JX-FIG418-ROW-MOTH"), keyOf(keystore, "cbcKey"));
  const pf::Id grouped =
      wak::getCryptoKeysForLWFileEncryptionWithSharedGroupID(wrappedKey, std::string("group.a"), &error);
  ASSERT_TRUE(grouped);
  // The same codes as through the C++ calls, plus a null blob, which must be refused like a
  // malformed one, with code 0.
  struct Case {
    pf::Id blob;
    std::optional<std::string> group;
    int code;  // -1: opens
  } cases[] = {
      {grouped, std::string("group.a"), -1},
      {grouped, std::nullopt, 1},
      {grouped, std::string("group.b"), 4},
      {nullptr, std::nullopt, 0},
      {pf::make<pf::Data>(pf::Bytes::fromString("QVKX")), std::nullopt, 0},
  };
  for (const Case& c : cases) {
    error.reset();
    const pf::Id opened =
        wak::retriveCryptoKeysForLWFileEncryptionFromDataWithSharedGroupID(wrappedKey, c.blob, c.group, &error);
    EXPECT_EQ(c.code < 0, opened != nullptr) << c.code;
    if (c.code >= 0) {
      EXPECT_EQ(pf::Error(kLWWrappedKeyErrorDomain, c.code), error);
    }
  }

  // A wrapped document, unpacked and read through the handle it answers.
  const pf::Bytes content = pattern(9000);
  ASSERT_TRUE(writeFile(path("memo.txt"), content));
  ASSERT_TRUE(pf::Env::posix().makeDirectories(dir_ / "inbox").ok());
  const std::string inbox = (dir_ / "inbox" / "memo.txt").string();
  putRaw(inbox, document(bytesOf(blob), "Memo", rawBytes(path("memo.txt"))));
  const pf::Id handle = uf::readWrappedFileAtPathSharedGroupID(unwrapped, inbox, std::nullopt, &error);
  ASSERT_TRUE(handle);
  EXPECT_EQ(pf::lookUpClass("LWWrappedFileReadHandle"), pf::objectGetClass(handle.get()));
  EXPECT_EQ("Memo", wh::displayFileName(handle));
  EXPECT_EQ(content, bytesOf(fh::readDataToEndOfFile(handle)));
  const std::string unpacked = wh::tempFilePath(handle);
  fh::closeFile(handle);
  EXPECT_FALSE(pf::Env::posix().exists(unpacked));
  error.reset();
  EXPECT_FALSE(uf::readWrappedFileAtPathSharedGroupID(unwrapped, path("missing.txt"), std::nullopt, &error));
  EXPECT_EQ(pf::Error(kLWWrappedFileReadHandleErrorDomain, 0), error);

  // The unpacking on its own: a secure file's bytes and a keystore.
  const pf::Id direct = uf::createSecureFileHandleForData(unwrapped, pf::make<pf::Data>(rawBytes(path("memo.txt"))),
                                                          "memo.txt", "Shown", keystore, &error);
  ASSERT_TRUE(direct);
  EXPECT_EQ("Shown", wh::displayFileName(direct));
  EXPECT_EQ(content, bytesOf(fh::readDataToEndOfFile(direct)));
  fh::closeFile(direct);
  error.reset();
  EXPECT_FALSE(uf::createSecureFileHandleForData(unwrapped, pf::make<pf::Data>(rawBytes(path("memo.txt"))),
                                                 "renamed.txt", "Shown", keystore, &error))
      << "the carried file is bound to its name";
  EXPECT_EQ(pf::Error(kLWWrappedFileReadHandleErrorDomain, 5), error);
}

// The reader unpacks through the class it was sent to, so a subclass or an
// exchanged method sees every unpacking.
TEST_F(SecureFileWrappedClasses, TheReaderUnpacksThroughTheClassItWasSentTo) {
  struct Seen {
    std::string fileName, displayName;
    pf::Bytes file;
    int calls = 0;
  };
  // Static, so the method below can reach it without a capture.
  static Seen seen;
  // Built once per process: a repeated run of the test finds the class already made instead of
  // building a second one under the same name.
  static pf::Class* probe =
      pf::ClassBuilder("LWUnwrappedFileProbe", pf::lookUpClass("LWUnwrappedFile"))
          .method(uf::createSecureFileHandleForData,
                  [](pf::Class*, pf::Sel, const pf::Id& data, const std::string& fileName,
                     const std::string& displayName, const pf::Id&, pf::ErrorOut error) -> pf::Id {
                    // The right side is evaluated before the assignment, so the count goes on from
                    // its old value while the other fields are replaced.
                    seen = {fileName, displayName, bytesOf(data), seen.calls + 1};
                    if (error) *error = pf::Error(kLWWrappedFileReadHandleErrorDomain, 5);
                    return nullptr;
                  })
          .build();
  // Clears what an earlier run in the same process may have recorded.
  seen = {};
  ASSERT_TRUE(writeFile(path("plan.txt"), pattern(100)));
  ASSERT_TRUE(pf::Env::posix().makeDirectories(dir_ / "inbox").ok());
  const std::string inbox = (dir_ / "inbox" / "plan.txt").string();
  const auto wrapped = LWWrappedAppKey::getCryptoKeysForLWFileEncryptionWithSharedGroupID(nullptr);
  ASSERT_TRUE(wrapped);
  putRaw(inbox, document(*wrapped, "Plan", rawBytes(path("plan.txt"))));
  std::optional<pf::Error> error;
  EXPECT_FALSE(uf::readWrappedFileAtPathSharedGroupID(probe, inbox, std::nullopt, &error));
  EXPECT_EQ(pf::Error(kLWWrappedFileReadHandleErrorDomain, 5), error);
  EXPECT_EQ(1, seen.calls);
  // The document has no field for this name, only for the display name; it is taken from the last
  // component of the path that was read.
  EXPECT_EQ("plan.txt", seen.fileName);
  EXPECT_EQ("Plan", seen.displayName);
  // The method receives the carried bytes still sealed, exactly as they lie in the document.
  EXPECT_EQ(rawBytes(path("plan.txt")), seen.file);
}

}  // namespace
