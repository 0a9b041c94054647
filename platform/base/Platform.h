#pragma once

// The stand-in OS that the SDK runs on. Everything below platform/ lives in
// namespace pf; see docs/ARCHITECTURE.md for how the parts of the system fit together.
namespace pf {

// Version of the platform layer, for diagnostics.
const char* platformVersion();

}  // namespace pf
