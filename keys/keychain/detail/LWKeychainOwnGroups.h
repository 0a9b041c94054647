#pragma once

// The keychain groups that are the app's own: its keychain access groups in
// the order it lists them, then its application identifier (its bundle
// identifier) when it does not list it. The first is its default group,
// where the system puts an item added without a group. Its app groups are
// never among them: every member of an app group reaches the items there,
// so an item found there under the SDK's service and this app's account may
// be another app's.
//
// An update of the app can change the list, and with it the default group:
// what the SDK added before lies in another of these groups. An item is
// looked for in the default group first, then in the others in order, and
// one found elsewhere is moved into the default group (moveOwnItemInto).

#include <optional>
#include <string>
#include <vector>

#include "platform/security/Keychain.h"
#include "platform/security/SecStatus.h"

namespace lwkeychain {

// The generic-password item (service, account), in GROUP when one is named
// (else wherever the keychain looks for an item of no named group).
pf::KeychainQuery itemQuery(const std::string& service, const std::string& account,
                            const std::optional<std::string>& group);

// The app's own groups, the default first; empty without an app process.
std::vector<std::string> ownGroups();

// The first of GROUPS, in order, that holds the item (service, account) and
// is not SKIPPED; none when none does (or the keychain refuses the lookups).
std::optional<std::string> ownGroupHolding(const std::vector<std::string>& groups, const std::string& service,
                                           const std::string& account, const std::optional<std::string>& skipped);

// Moves the item (service, account) that the first of GROUPS other than
// TARGET holds into TARGET. Answers the group it was found in (where it
// stays when the keychain refuses the move, as it does while TARGET holds
// such an item); none when no other group holds it.
std::optional<std::string> moveOwnItemInto(const std::vector<std::string>& groups, const std::string& service,
                                           const std::string& account, const std::string& target);

// Deletes the item (service, account) from each of GROUPS (without groups,
// from wherever the keychain takes it): the first refusal, else success when
// one of them held it, else errSecItemNotFound.
pf::OSStatus deleteFromGroups(const std::vector<std::string>& groups, const std::string& service,
                              const std::string& account);

}  // namespace lwkeychain
