#pragma once

// The keys the client app hands each managed app, kept across the client
// app's runs, so that a restarted client app hands an app the keys it
// handed it before and what the app stored under them still reads. They
// live in the client app's own keychain group on the device (its
// application identifier, named in every call; no app group may take that
// name), one generic-password item per app (service "com.quorvane.fieldhand.app-keys",
// account the app's bundle identifier), available after the first unlock
// and on this device only: the app, shared and first-unlock keys, 32 bytes
// each, one after the other. Only the running client app's process reaches
// them, and nothing of them is printed.

#include <optional>
#include <string>

#include "platform/foundation/Bytes.h"
#include "platform/foundation/SecretBytes.h"

namespace example {

struct ManagedAppKeys {
  pf::SecretBytes appKey, sharedKey, firstUnlockKey;
};

// The keys kept for BUNDLE_IDENTIFIER. None when none are kept; none, with
// the reason in ERROR, when the keychain failed or the item is not three
// keys.
std::optional<ManagedAppKeys> readKeptKeys(const std::string& bundleIdentifier, std::string* error);

// Keeps the keys for BUNDLE_IDENTIFIER, in place of any kept before; false,
// with the keychain's status in ERROR, when they could not be kept.
bool keepKeys(const std::string& bundleIdentifier, const pf::Bytes& appKey, const pf::Bytes& sharedKey,
              const pf::Bytes& firstUnlockKey, std::string* error);

}  // namespace example
