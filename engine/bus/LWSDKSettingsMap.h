#pragma once

// The SDK settings string that the client app sends in the check-in answer
// ("settings"): one character a setting, at a fixed position. The map has one
// position today, the secure container type:
//   "l" local (a per-process random key seals key material in memory),
//   "e" Secure Enclave, "h" (kept as sent; the containers treat it as
//   unsupported), "X" unset (local).
// A longer string is cut to the map's length, a shorter one padded with "X".
//
// Runtime class "LWSDKSettingsMap" (below NSObject, adopts NSCopying): the
// messages below, and NSObject's init, isEqual:, hash, copyWithZone:
// (answers itself, the map is immutable) and description
// ("<LWSDKSettingsMap: 0x...> 'e'").

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/LWExport.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

// The representation of a map with every setting unset.
extern "C" LW_EXPORT const char* const LWSDKSettingsDefault;

class LW_EXPORT LWSDKSettingsMap : public pf::Object {
 public:
  static pf::Class* runtimeClass();

  // alloc + initWithStringRepresentation: / init.
  static std::shared_ptr<LWSDKSettingsMap> make(std::optional<std::string_view> representation);
  static std::shared_ptr<LWSDKSettingsMap> make() { return make(std::nullopt); }

  // Always exactly one character.
  const std::string& stringRepresentation() const noexcept { return representation_; }
  // 'l' for "l" and "X", 'e' for "e", 'h' for "h"; any other character
  // writes an Error line (each time) and answers 'l'.
  char secureContainerType() const;
  bool isEqualToSettings(const LWSDKSettingsMap* other) const noexcept;
  std::string description() const;

 private:
  void initWithStringRepresentation(std::optional<std::string_view> representation);

  std::string representation_ = LWSDKSettingsDefault;
};

namespace lw::msg::LWSDKSettingsMap {
// Nil counts as empty.
inline constinit const pf::Message<pf::Id(const std::optional<std::string>&)> initWithStringRepresentation{
    "initWithStringRepresentation:"};
inline constinit const pf::Message<std::string()> stringRepresentation{"stringRepresentation"};
inline constinit const pf::Message<char()> secureContainerType{"secureContainerType"};
inline constinit const pf::Message<bool(const pf::Id&)> isEqualToSettings{"isEqualToSettings:"};
}  // namespace lw::msg::LWSDKSettingsMap
