// The secure copy item against peers that share no code with the SDK: the
// item the SDK writes is read with Python's plistlib and its bundles opened
// with OpenSSL; an item built that way (plistlib for the keyed archives,
// OpenSSL for AES-256-GCM) is read by the SDK.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sstream>

#include "dlp/pasteboard/UIPasteboard+LWMessages.h"
#include "tests/dlp/ClipboardHost.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/PasteboardPeer.h"
#include "tests/support/PythonPeer.h"

namespace {

namespace pm = pf::msg::UIPasteboard;
using cliptest::ClipboardHost;

// Keyed archives in and out, written against the archive format only.
// "decode HEX" prints the root as JSON (data as {"$hex": ...});
// "encode JSON" prints the hex of an archive of the JSON value.
constexpr const char* kArchivePeer = R"PY(
import binascii, json, plistlib, sys
from plistlib import UID

def decode(blob):
    top = plistlib.loads(blob)
    objects = top["$objects"]
    def resolve(value):
        if isinstance(value, UID):
            value = objects[value.data]
        if value == "$null":
            return None
        if isinstance(value, dict) and "$class" in value:
            if "NS.keys" in value:
                return {resolve(k): resolve(o) for k, o in zip(value["NS.keys"], value["NS.objects"])}
            if "NS.objects" in value:
                return [resolve(o) for o in value["NS.objects"]]
            if "NS.string" in value:
                return value["NS.string"]
            if "NS.bytes" in value or "NS.data" in value:
                return {"$hex": binascii.hexlify(value.get("NS.bytes", value.get("NS.data"))).decode()}
            if "NS.relative" in value:
                return {"$url": resolve(value["NS.relative"])}
            raise SystemExit("unknown object %r" % value)
        if isinstance(value, bytes):
            return {"$hex": binascii.hexlify(value).decode()}
        return value
    return resolve(top["$top"]["root"])

def encode(root):
    objects = ["$null"]
    classes = {}
    def class_uid(name):
        if name not in classes:
            objects.append({"$classname": name, "$classes": [name, "NSObject"]})
            classes[name] = UID(len(objects) - 1)
        return classes[name]
    def add(value):
        if isinstance(value, dict) and "$hex" in value:
            objects.append(binascii.unhexlify(value["$hex"]))
            return UID(len(objects) - 1)
        if isinstance(value, (str, int)):
            objects.append(value)
            return UID(len(objects) - 1)
        index = len(objects)
        objects.append(None)
        if isinstance(value, dict):
            keys = [add(k) for k in value]
            values = [add(v) for v in value.values()]
            objects[index] = {"NS.keys": keys, "NS.objects": values, "$class": class_uid("NSDictionary")}
        else:
            items = [add(v) for v in value]
            objects[index] = {"NS.objects": items, "$class": class_uid("NSArray")}
        return UID(index)
    root = add(root)
    archive = {"$version": 100000, "$archiver": "NSKeyedArchiver", "$top": {"root": root}, "$objects": objects}
    return plistlib.dumps(archive, fmt=plistlib.FMT_BINARY)

if sys.argv[1] == "decode":
    print(json.dumps(decode(binascii.unhexlify(sys.argv[2]))))
else:
    print(binascii.hexlify(encode(json.loads(sys.argv[2]))).decode())
)PY";

// Writes two digits per byte, high half first, so 0xa5 becomes "a5". Lower case matches what
// Python's hexlify prints, which lets the tests compare the peer's JSON with text built here.
std::string hexString(pf::ByteView bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Takes the digits in pairs. A lone last digit is left out by the loop's bound, and an empty text
// gives empty bytes, which open() then refuses as too short. A pair that does not start with a hex
// digit makes std::stoi throw.
pf::Bytes unhex(const std::string& text) {
  pf::Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.append(pf::Bytes{static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16))}.view());
  return out;
}

// Runs the archive peer once in a process of its own. A failed run is recorded without ending the
// test, so callers still get the output and their own checks show what it was.
std::string python(const char* mode, const std::string& argument) {
  lwtest::PythonRun run = lwtest::runPython(kArchivePeer, {mode, argument});
  EXPECT_EQ(run.status, 0) << run.output;
  while (!run.output.empty() && (run.output.back() == '\n' || run.output.back() == '\r')) run.output.pop_back();
  // The line end that print adds is gone by now; left in, it would break the exact JSON
  // comparisons.
  return run.output;
}

// The hex after `"key": {"$hex": "` in the JSON text.
std::string hexAt(const std::string& json, const std::string& key) {
  // The single space after each colon is how json.dumps writes by default; other separators would
  // make every look-up here miss.
  const std::string marker = "\"" + key + "\": {\"$hex\": \"";
  std::size_t at = json.find(marker);
  // A missing key gives an empty text, which unhex turns into empty bytes and open() into nullopt,
  // so it surfaces as a failed assertion and not as a wrong read.
  if (at == std::string::npos) return "";
  at += marker.size();
  return json.substr(at, json.find('"', at) - at);
}

// AES-256-GCM with a 32-byte IV, as the GCM bundle: IV || tag || ciphertext.
pf::Bytes seal(const pf::Bytes& key, const pf::Bytes& plaintext) {
  // The IV is 32 bytes where GCM's usual length is 12, so the length has to be set on the context
  // explicitly.
  unsigned char iv[32], tag[16];
  RAND_bytes(iv, sizeof iv);
  // GCM does not pad: the ciphertext is exactly as long as the plaintext.
  std::vector<unsigned char> out(plaintext.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int length = 0;
  // The order matters: first the cipher alone, then the IV length, then the key and IV. Given
  // together with the cipher, the IV would be read at the default length of 12 bytes.
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, sizeof iv, nullptr);
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv);
  EVP_EncryptUpdate(ctx, out.data(), &length, plaintext.data(), static_cast<int>(plaintext.size()));
  // Adds no bytes in GCM but completes the tag, which can only be fetched after this call.
  EVP_EncryptFinal_ex(ctx, out.data() + length, &length);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, sizeof tag, tag);
  EVP_CIPHER_CTX_free(ctx);
  // For a 32-byte key as plaintext the bundle is 32 + 16 + 32 = 80 bytes.
  pf::Bytes bundle(iv, sizeof iv);
  bundle.append(pf::ByteView(tag, sizeof tag));
  bundle.append(pf::ByteView(out.data(), out.size()));
  return bundle;
}

// The inverse of seal(): the IV is at offset 0, the tag at 32 and the ciphertext from 48 on.
// Answers nullopt when the tag does not match the key and the bytes.
std::optional<pf::Bytes> open(const pf::Bytes& key, const pf::Bytes& bundle) {
  // 48 bytes of IV and tag plus at least one of ciphertext; a bundle that seals nothing is refused
  // too.
  if (bundle.size() < 49) return std::nullopt;
  std::vector<unsigned char> out(bundle.size() - 48);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int length = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 32, nullptr);
  EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), bundle.data());
  EVP_DecryptUpdate(ctx, out.data(), &length, bundle.data() + 48, static_cast<int>(out.size()));
  // The expected tag must be in place before the final call, which compares it. The cast is needed
  // because the control call takes a pointer to non-const data even when it only reads.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(bundle.data() + 32));
  // Until this returns 1 the bytes in out are decrypted but not authenticated, so they are dropped
  // on any other result.
  const bool ok = EVP_DecryptFinal_ex(ctx, out.data() + length, &length) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return pf::Bytes(out.data(), out.size());
}

// Members are built in the order they are declared, so the app exists before the clipboard host is
// set up in it.
class Interop : public ::testing::Test {
 protected:
  lwtest::InProcessApp app_;
  ClipboardHost host_;
  const pf::Bytes ownKey_ = cliptest::securePasteboardKeyFor("com.example.host");
};

// Follows the chain a reader has to follow: the own key opens the keybag entry, that gives the
// payload key, and the payload key opens both the payload and the types, each of which is again a
// keyed archive.
TEST_F(Interop, TheSDKsItemReadsWithPlistlibAndOpensWithOpenSSL) {
  pm::setString(ClipboardHost::general(), std::string("copied text"));
  auto item = pm::dataForPasteboardType(ClipboardHost::real(), kLWSecureCopyType);
  ASSERT_TRUE(item);
  const std::string root = python("decode", hexString(*item));
  const std::string sealedKey = hexAt(root, "com.example.host");
  ASSERT_FALSE(sealedKey.empty()) << root;
  // 32 bytes of IV, 16 of tag and 32 of sealed key, at two hex digits per byte.
  EXPECT_EQ(sealedKey.size(), 160u);  // 80 bytes
  auto payloadKey = open(ownKey_, unhex(sealedKey));
  ASSERT_TRUE(payloadKey);
  auto payload = open(*payloadKey, unhex(hexAt(root, kLWSecureCopyPayloadKey)));
  auto types = open(*payloadKey, unhex(hexAt(root, kLWSecureCopyTypesKey)));
  ASSERT_TRUE(payload && types);
  // The whole JSON text is compared, so the order of the two types counts as well as their data:
  // the copied text is stored under both, UTF-8 first.
  EXPECT_EQ(python("decode", hexString(*payload)),
            R"([{"public.utf8-plain-text": {"$hex": ")" + hexString(pf::Bytes::fromString("copied text")) +
                R"("}, "public.text": {"$hex": ")" + hexString(pf::Bytes::fromString("copied text")) + R"("}}])");
  // One inner array per payload item, listing that item's types in the payload's order.
  EXPECT_EQ(python("decode", hexString(*types)), R"([["public.utf8-plain-text", "public.text"]])");
}

// The same chain built from the inside out: archive the payload and the types, seal both with a
// random key, seal that key with the app's own, then archive the three entries together.
TEST_F(Interop, AnItemBuiltWithPlistlibAndOpenSSLReadsInTheSDK) {
  pf::Bytes payloadKey(32);
  RAND_bytes(payloadKey.data(), 32);
  // This archive is sealed as bytes and then sits as plain data in the outer one, so the SDK has
  // to unarchive twice.
  const pf::Bytes payload = unhex(python("encode", R"([{"public.utf8-plain-text": {"$hex": ")" +
                                                       hexString(pf::Bytes::fromString("from a peer")) + R"("}}])"));
  const pf::Bytes types = unhex(python("encode", R"([["public.utf8-plain-text"]])"));
  // The JSON has the form {keybag: {app: data}, payload: data, types: data}, with each data value
  // written as a $hex object for the peer.
  const std::string item =
      python("encode", std::string("{\"") + kLWSecureCopyKeybagKey + R"(": {"com.example.host": {"$hex": ")" +
                           hexString(seal(ownKey_, payloadKey)) + "\"}}, \"" + kLWSecureCopyPayloadKey +
                           R"(": {"$hex": ")" + hexString(seal(payloadKey, payload)) + "\"}, \"" +
                           kLWSecureCopyTypesKey + R"(": {"$hex": ")" + hexString(seal(payloadKey, types)) + "\"}}");
  ASSERT_GE(lwtest::copyAsAnotherApp(app_.device(), {{{kLWSecureCopyType, unhex(item)}}}), 0);
  // The text was stored under the UTF-8 type alone, so the reader cannot depend on the second type
  // that the SDK's own writer adds.
  EXPECT_EQ(pm::string(ClipboardHost::general()), "from a peer");
  EXPECT_EQ(pm::numberOfItems(ClipboardHost::general()), 1);
}

}  // namespace
