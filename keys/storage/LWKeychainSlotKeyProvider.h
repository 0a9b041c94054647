#pragma once

// What the key providers that keep their store key in a keychain slot share:
// loads, the two-step replacement and the cleanup all go to the slot. A
// subclass decides how a new key is made (and parks it in the slot).

#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "keys/storage/LWAppEncryptionKeyProvider.h"
#include "keys/keychain/LWAppKeychainKeySlot.h"

class LW_EXPORT LWKeychainSlotKeyProvider : public LWAppEncryptionKeyProvider {
 public:
  const std::string& keychainService() const { return slot_.service(); }

  void cleanup() override { slot_.remove(); }
  std::shared_ptr<LWSensitiveData> encryptionKey() const override { return slot_.key(); }
  std::shared_ptr<LWSensitiveData> pendingEncryptionKey() const override { return slot_.pendingKey(); }
  void commitPendingEncryptionKey() override { slot_.commit(); }
  void discardPendingEncryptionKey() override { slot_.discard(); }

 protected:
  explicit LWKeychainSlotKeyProvider(std::string keychainService) : slot_(std::move(keychainService)) {}

  // OTHER is of this very class and keeps its key under the same service.
  bool sameClassAndService(const LWAppEncryptionKeyProvider& other) const {
    return typeid(other) == typeid(*this) &&
           static_cast<const LWKeychainSlotKeyProvider&>(other).keychainService() == keychainService();
  }

  LWKeychainKeySlot slot_;
};
