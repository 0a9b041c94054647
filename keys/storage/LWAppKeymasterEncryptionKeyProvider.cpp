/*
 * Asks the key master for the derived key on each call and keeps only the index, so two providers
 * with one index are interchangeable.
 */
#include "keys/storage/LWAppKeymasterEncryptionKeyProvider.h"

#include <functional>
#include <utility>

#include "keys/keymaster/LWKeymaster.h"

LWAppKeymasterEncryptionKeyProvider::LWAppKeymasterEncryptionKeyProvider(std::string index)
    : index_(std::move(index)) {}

bool LWAppKeymasterEncryptionKeyProvider::isReady() const { return LWKeymaster::sharedInstance().haveFirstUnlockKey(); }

std::shared_ptr<LWSensitiveData> LWAppKeymasterEncryptionKeyProvider::encryptionKey() const {
  return LWKeymaster::sharedInstance().derivedFirstUnlockKeyWithIdentifier(pf::ByteView(index_));
}

bool LWAppKeymasterEncryptionKeyProvider::isEqual(const LWAppEncryptionKeyProvider& other) const {
  auto* same = dynamic_cast<const LWAppKeymasterEncryptionKeyProvider*>(&other);
  // The cast alone would also accept a subclass; comparing the exact types keeps equality the same
  // from both sides.
  return same && typeid(*same) == typeid(*this) && same->index_ == index_;
}

// Covers the same field isEqual() compares, so equal providers hash alike.
std::size_t LWAppKeymasterEncryptionKeyProvider::hash() const { return std::hash<std::string>{}(index_); }
