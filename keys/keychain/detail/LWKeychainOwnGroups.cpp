/*
 * Looks for, moves and deletes one generic-password item across a list of keychain groups.
 * ownGroups builds the list and the other functions take it as an argument, so its order decides
 * which copy is found first. A move finds its source through ownGroupHolding and then changes only
 * the item's group.
 */
#include "keys/keychain/detail/LWKeychainOwnGroups.h"

#include <algorithm>

#include "platform/app/AppProcess.h"
#include "platform/device/Device.h"
#include "platform/security/Keychain.h"

namespace lwkeychain {

pf::KeychainQuery itemQuery(const std::string& service, const std::string& account,
                            const std::optional<std::string>& group) {
  pf::KeychainQuery query;
  query.service = service;
  query.account = account;
  query.accessGroup = group;
  return query;
}

std::vector<std::string> ownGroups() {
  pf::AppProcess* app = pf::AppProcess::current();
  if (!app) return {};
  std::vector<std::string> groups;
  if (const std::optional<pf::InstalledApp> installed = app->device().app(app->bundleIdentifier()))
    groups = installed->keychainAccessGroups;
  // Appended only when the list lacks it, so no group is searched twice on its account: with
  // identifier B, {A, B} stays as it is and {A} becomes {A, B}.
  if (std::find(groups.begin(), groups.end(), app->bundleIdentifier()) == groups.end())
    groups.push_back(app->bundleIdentifier());
  return groups;
}

std::optional<std::string> ownGroupHolding(const std::vector<std::string>& groups, const std::string& service,
                                           const std::string& account, const std::optional<std::string>& skipped) {
  for (const std::string& group : groups) {
    // An empty optional equals no string, so without a skipped group every group is tried.
    if (group == skipped) continue;
    if (pf::secItemCopyMatching(itemQuery(service, account, group), nullptr) == pf::errSecSuccess) return group;
  }
  return std::nullopt;
}

std::optional<std::string> moveOwnItemInto(const std::vector<std::string>& groups, const std::string& service,
                                           const std::string& account, const std::string& target) {
  const std::optional<std::string> found = ownGroupHolding(groups, service, account, target);
  if (!found) return std::nullopt;
  pf::KeychainUpdate update;
  update.accessGroup = target;
  (void)pf::secItemUpdate(itemQuery(service, account, found), update);
  return found;
}

pf::OSStatus deleteFromGroups(const std::vector<std::string>& groups, const std::string& service,
                              const std::string& account) {
  pf::KeychainQuery query = itemQuery(service, account, std::nullopt);
  if (groups.empty()) return pf::secItemDelete(query);
  // Not found, success, not found gives success; success and then a refusal gives the refusal, and
  // the groups after it are left untouched.
  pf::OSStatus status = pf::errSecItemNotFound;
  for (const std::string& group : groups) {
    query.accessGroup = group;
    const pf::OSStatus deleted = pf::secItemDelete(query);
    if (deleted == pf::errSecItemNotFound) continue;
    status = deleted;
    if (deleted != pf::errSecSuccess) break;
  }
  return status;
}

}  // namespace lwkeychain
