/*
 * Seals material with AES-256-GCM under one random key, made on first use and shared by the whole
 * process. Sealing and opening both fetch it through LWDummyKey::key(), so a bundle can be opened
 * only in the process that sealed it.
 */
#include "keys/keymaster/LWDummyContainer.h"

#include <mutex>

#include "keys/Tools/LWCryptoData.h"
#include "platform/base/ThreadAnnotations.h"

namespace {

pf::Mutex& keyMutex() {
  static pf::Mutex m;
  return m;
}
std::optional<LWSecretBytes>& processKey() PF_REQUIRES(keyMutex()) {
  static std::optional<LWSecretBytes> key;
  return key;
}

}  // namespace

std::shared_ptr<LWSensitiveData> LWDummyKey::key() {
  pf::MutexLock lock(keyMutex());
  auto& key = processKey();
  if (!key) {
    key = LWRandBytes(LWGCMBundleKeyLength);
    if (!key) return nullptr;  // the random source failed: try again next time
  }
  return LWSensitiveData::dataWithBytes(key->data(), key->size());
}

std::shared_ptr<LWDummyContainer> LWDummyContainer::containerWithData(pf::ByteView data) {
  std::optional<LWSealedBytes> sealed;
  // With no key or a failed seal the container is still made, but holds nothing, so the caller
  // learns of it only when data() answers null.
  if (auto key = LWDummyKey::key())
    sealed = LWAES256GCMEncryptBundle(pf::ByteView(key->data(), key->size()), pf::ByteView(data.data(), data.size()));
  return std::make_shared<LWDummyContainer>(std::move(sealed));
}

std::shared_ptr<LWSensitiveData> LWDummyContainer::data() const {
  if (!encyptedData_) return nullptr;
  auto key = LWDummyKey::key();
  if (!key) return nullptr;
  auto plain = LWAES256GCMDecryptBundle(pf::ByteView(key->data(), key->size()), *encyptedData_);
  if (!plain) return nullptr;
  return LWSensitiveData::dataWithBytes(plain->data(), plain->size());
}
