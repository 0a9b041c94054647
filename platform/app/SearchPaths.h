#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/app/FileManager.h"
#include "platform/base/Export.h"

namespace pf {

class Device;

// Domains of the search-path function, with the OS's values (the user
// domain's mask is in FileManager.h).
inline constexpr std::uint64_t NSLocalDomainMask = 2;
inline constexpr std::uint64_t NSNetworkDomainMask = 4;
inline constexpr std::uint64_t NSSystemDomainMask = 8;
inline constexpr std::uint64_t NSAllDomainsMask = 0x0ffff;

// The device's local and system domains: "<device>/Library" and
// "<device>/System/Library", where the OS's own libraries keep their bundles.
// Apps may read them but never write there.
PF_EXPORT std::filesystem::path localLibraryFolder(const Device& device);
PF_EXPORT std::filesystem::path systemLibraryFolder(const Device& device);

// NSSearchPathForDirectoriesInDomains: the folders of DIRECTORY in the asked
// domains, user first, then local, then system (the network domain has
// none). The user domain's folders are the running app's (written "~/..."
// unless EXPANDTILDE); the other domains need an app process for their device
// and are left out without one. Documents exists in the user domain only.
PF_EXPORT std::vector<std::string> NSSearchPathForDirectoriesInDomains(SearchPathDirectory directory,
                                                                       std::uint64_t domains, bool expandTilde);

}  // namespace pf
