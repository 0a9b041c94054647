/*
 * Packs an app's three keys into one keychain item and splits them again on reading. queryFor
 * names the item by service, account and group for both the read and the update, and keepKeys
 * repeats these attributes when it adds. The order and length of the keys inside the item are a
 * layout that readKeptKeys and keepKeys share, so a change to one needs the same change in the
 * other.
 */
#include "KeptKeys.h"

#include "platform/security/Keychain.h"
#include "platform/security/SecStatus.h"
#include "tools/device/DeviceApps.h"

namespace example {
namespace {

constexpr const char* kService = "com.quorvane.fieldhand.app-keys";
constexpr std::size_t kKeyBytes = 32;
// The client app's application identifier, the group its items have always
// been added to: every call names it, so that none reaches into another group
// the client app may be entitled to.
constexpr const char* kGroup = lwtools::kClientAppBundleIdentifier;

pf::KeychainQuery queryFor(const std::string& bundleIdentifier) {
  pf::KeychainQuery query;
  query.service = kService;
  query.account = bundleIdentifier;
  query.accessGroup = kGroup;
  return query;
}

// Returns false in every case, so that keepKeys can return it as its own result.
bool failed(pf::OSStatus status, std::string* error) {
  if (error) *error = "the keychain answered " + pf::secStatusName(status);
  return false;
}

}  // namespace

std::optional<ManagedAppKeys> readKeptKeys(const std::string& bundleIdentifier, std::string* error) {
  pf::KeychainQuery query = queryFor(bundleIdentifier);
  query.returnData = true;
  pf::KeychainItem item;
  const pf::OSStatus status = pf::secItemCopyMatching(query, &item);
  // Leaves ERROR untouched, so that no kept keys can be told from a failure.
  if (status == pf::errSecItemNotFound) return std::nullopt;
  if (status != pf::errSecSuccess) {
    failed(status, error);
    return std::nullopt;
  }
  // Three keys of 32 bytes make 96; the cuts below at 0, 32 and 64 rely on it.
  if (item.data.size() != 3 * kKeyBytes) {
    if (error) *error = "the kept item holds " + std::to_string(item.data.size()) + " bytes, not three keys";
    return std::nullopt;
  }
  const pf::ByteView all = item.data.view();
  return ManagedAppKeys{pf::SecretBytes(all.subview(0, kKeyBytes)), pf::SecretBytes(all.subview(kKeyBytes, kKeyBytes)),
                        pf::SecretBytes(all.subview(2 * kKeyBytes, kKeyBytes))};
}

bool keepKeys(const std::string& bundleIdentifier, const pf::Bytes& appKey, const pf::Bytes& sharedKey,
              const pf::Bytes& firstUnlockKey, std::string* error) {
  pf::SecretBytes data;
  for (const pf::Bytes* key : {&appKey, &sharedKey, &firstUnlockKey}) data.append(key->view());
  pf::KeychainUpdate update;
  update.data = pf::SecretBytes(data.view());
  // Adding over an existing item would fail as a duplicate, so the add is only for an item not
  // found. The update carries the data alone and leaves the item's accessibility as it was.
  const pf::OSStatus updated = pf::secItemUpdate(queryFor(bundleIdentifier), update);
  if (updated == pf::errSecSuccess) return true;
  if (updated != pf::errSecItemNotFound) return failed(updated, error);
  pf::KeychainAddRequest add;
  add.service = kService;
  add.account = bundleIdentifier;
  add.accessGroup = kGroup;
  add.accessibility = pf::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly;
  add.data = std::move(data);
  const pf::OSStatus added = pf::secItemAdd(add);
  return added == pf::errSecSuccess || failed(added, error);
}

}  // namespace example
