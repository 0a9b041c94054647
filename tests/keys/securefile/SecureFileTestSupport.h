#pragma once

// An app process with an unlocked key master and a scratch folder in its
// container, plus a crypto driver with fixed keys and predictable random
// draws for byte-exact comparisons with an independent writer.

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "keys/keymaster/LWKeymaster.h"
#include "keys/securefile/LWSecureFile.h"
#include "keys/securefile/LWSecureFileBlocks.h"
#include "platform/app/AppProcess.h"
#include "platform/host/Env.h"
#include "tests/keys/keymaster/KeymasterTestSupport.h"

namespace sftest {

inline constexpr std::size_t kBlock = 4096;

// Fixed keys: HMAC 1..32, GCM 0x40.., CBC 0x80..; the d-th random draw
// (from 0) has byte i = (31 d + 7 i + 1) mod 256.
struct FixedDriver {
  static inline int draws = 0;
  static int key(unsigned char* out, size_t length, unsigned char base) {
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(base + i);
    return 0;
  }
  static int hmacKey(unsigned char* out, size_t length, const char*) { return key(out, length, 1); }
  static int gcmKey(unsigned char* out, size_t length, const char*) { return key(out, length, 0x40); }
  static int cbcKey(unsigned char* out, size_t length, const char*) { return key(out, length, 0x80); }
  static int random(unsigned char* out, size_t length) {
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(draws * 31 + i * 7 + 1);
    ++draws;
    return 0;
  }
  static LWSecureFileCryptoDriver table() {
    LWSecureFileCryptoDriver d = LWSecureFileBuiltInCryptoDriver;
    d.cpGetHMACKey = hmacKey;
    d.cpGetGCMKey = gcmKey;
    d.cpGetCBCKey = cbcKey;
    d.cpGenerateRandomNum = random;
    return d;
  }
};

class SecureFileTest : public keystest::KeymasterTest {
 protected:
  SecureFileTest() {
    LWLog::setLogLevel(LWLogLevelError);
    keymaster().unlockWithAppKey(ak_, sk_);
    dir_ = pf::temporaryDirectory() / "sf";
    (void)pf::Env::posix().makeDirectories(dir_);
  }
  ~SecureFileTest() override { LWSecureFileSetCryptoDriver(&LWSecureFileBuiltInCryptoDriver); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static pf::Bytes pattern(std::size_t size, unsigned seed = 1) {
    pf::Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 17 + (i >> 12)) & 0xFF);
    return bytes;
  }

  // Writes CONTENT to a new secure file; answers whether every byte went in.
  static bool writeFile(const std::string& p, const pf::Bytes& content, const char* group = nullptr) {
    const int fd = LWSharedSecureFileOpen(p.c_str(), group, O_CREAT | O_RDWR | O_TRUNC, 0600);
    if (fd < 0) return false;
    const ssize_t wrote = content.empty() ? 0 : LWSecureFileWrite(fd, content.data(), content.size());
    LWSecureFileClose(fd);
    return wrote == static_cast<ssize_t>(content.size());
  }

  // The whole logical content, or nullopt when the file does not open.
  static std::optional<pf::Bytes> readFile(const std::string& p, const char* group = nullptr) {
    const int fd = LWSharedSecureFileOpen(p.c_str(), group, O_RDONLY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    LWSecureFstat(fd, &st);
    pf::Bytes out(static_cast<std::size_t>(st.st_size));
    const ssize_t got = out.empty() ? 0 : LWSecureFileRead(fd, out.data(), out.size());
    LWSecureFileClose(fd);
    if (got != static_cast<ssize_t>(out.size())) return std::nullopt;
    return out;
  }

  static pf::Bytes rawBytes(const std::string& p) { return pf::Env::posix().readFile(p).value(); }
  static void putRaw(const std::string& p, const pf::Bytes& bytes) {
    ASSERT_TRUE(pf::Env::posix().writeFileInPlace(p, bytes, false).ok());
  }

  static void u64(pf::Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.append(pf::Bytes{static_cast<std::uint8_t>(v >> (8 * i))});
  }
  // A wrapped document laid out field by field: the wrapped keystore, the
  // name to show and the sealed file, the two flag bytes as given.
  static pf::Bytes document(const pf::Bytes& wrapped, const std::string& display, const pf::Bytes& file,
                            std::uint8_t flag1 = 0, std::uint8_t flag2 = 0) {
    pf::Bytes out = pf::Bytes::fromString("QVFE");
    out.append(pf::Bytes{flag1});
    u64(out, wrapped.size());
    out.append(wrapped);
    out.append(pf::Bytes{flag2});
    u64(out, display.size());
    out.append(pf::Bytes::fromString(display));
    u64(out, file.size());
    out.append(file);
    return out;
  }

  std::filesystem::path dir_;
};

}  // namespace sftest
