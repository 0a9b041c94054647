/*
 * Shared ground for the key master tests: fixed master keys, a reference HMAC, and a fixture that
 * installs a recording listener on the shared key master before each test body runs.
 */
#pragma once

#include <openssl/hmac.h>

#include <string>

#include "keys/keymaster/LWKeymaster.h"
#include "platform/foundation/Bytes.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/MessageSend.h"
#include "tests/keys/keychain/KeysTestApp.h"
#include "tests/keys/keymaster/FakeKeymasterListener.h"

namespace keystest {

// Steps by 7 from the seed and wraps at 256: seed 1 gives 1, 8, 15 up to 218, while seed 60 ends
// at 277 - 256 = 21. Different seeds differ in every byte.
inline pf::Bytes key32(std::uint8_t seed) {
  pf::Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return key;
}

// HMAC-SHA256 computed with OpenSSL directly.
inline pf::Bytes opensslHmac(const pf::Bytes& key, std::string_view identifier) {
  pf::Bytes mac(32);
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(identifier.data()), identifier.size(), mac.data(), &length);
  mac.resize(length);
  return mac;
}

inline pf::ByteView text(std::string_view s) { return pf::ByteView(s); }

class KeymasterTest : public KeysTestApp {
 protected:
  KeymasterTest() : listener_(pf::make<FakeKeymasterListener>()) { keymaster().setDelegate(listener_); }

  LWKeymaster& keymaster() { return LWKeymaster::sharedInstance(); }

  const pf::Bytes ak_ = key32(1);
  const pf::Bytes sk_ = key32(2);
  const pf::Bytes fk_ = key32(3);
  // The key master holds its delegate weakly, so this reference keeps the listener alive for the
  // test.
  std::shared_ptr<FakeKeymasterListener> listener_;
};

}  // namespace keystest
