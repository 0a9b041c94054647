#pragma once

// The exchange registry. A replacement category adopts the protocol
// LWMethodSwizzlingSupport: it names the methods it replaces and implements
// each under "lw_original_" + the selector; once exchanged, the category's
// body runs for the selector and reaches the system's implementation through
// the prefixed name. Every body tests the category's flag first and, while it
// is off, calls its original with the same arguments.
//
// LWMethodSwizzleUtil exchanges a listed class's methods once per process and
// afterwards only switches the class's flag: exchanges are never undone, so a
// thread inside a replaced method can never reach a half-undone pair.
//
//   msg::LWMethodSwizzleUtil::swizzleClasses(util, {"UIPasteboard", ...});   // set-up
//   msg::LWMethodSwizzleUtil::disableSwizzlingForClasses(util, std::nullopt); // stop
//
// A failed exchange ("HookException") ends the class's list: what was
// exchanged stays, the rest keeps the system's behaviour, and the class still
// gets its flag.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "base/LWExport.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Protocol.h"

// Class methods of a replacement category.
namespace lw::msg::LWMethodSwizzlingSupport {
// Required: stores the category's flag.
inline constinit const pf::ClassMessage<void(bool)> setLWSwizzlingEnabled{"setLWSwizzlingEnabled:"};
// Optional: the selector names the category replaces (empty for none).
inline constinit const pf::ClassMessage<std::vector<std::string>()> lwInstanceSelectorsToSwizzle{
    "lwInstanceSelectorsToSwizzle"};
inline constinit const pf::ClassMessage<std::vector<std::string>()> lwClassSelectorsToSwizzle{
    "lwClassSelectorsToSwizzle"};
}  // namespace lw::msg::LWMethodSwizzlingSupport

namespace lw::msg::LWMethodSwizzleUtil {
using Names = std::vector<std::string>;
// Exchanges every listed class once and switches its flag on; unknown names
// are skipped.
inline constinit const pf::ClassMessage<void(const Names&)> swizzleClasses{"swizzleClasses:"};
// Switches the flag off for each listed class, or for every registered class
// when nil; exchanges nothing back.
inline constinit const pf::ClassMessage<void(const std::optional<Names>&)> disableSwizzlingForClasses{
    "disableSwizzlingForClasses:"};
// Exchanges each named selector of CLS with PREFIX + the name; the list comes
// back holding the names exchanged before any failure.
inline constinit const pf::ClassMessage<void(Names*, const std::string& prefix, pf::Class*)>
    swizzleSelectorsAddingPrefix{"swizzleSelectors:addingPrefix:inClass:"};
inline constinit const pf::ClassMessage<void(Names*, pf::Class*)> swizzleSelectors{"swizzleSelectors:inClass:"};
}  // namespace lw::msg::LWMethodSwizzleUtil

inline constexpr const char* LWReplacementPrefix = "lw_original_";

class LW_EXPORT LWMethodSwizzleUtil {
 public:
  LWMethodSwizzleUtil() = delete;
  static pf::Class* runtimeClass();
};

// The protocol "LWMethodSwizzlingSupport".
LW_EXPORT pf::Protocol* lwMethodSwizzlingSupportProtocol();

// Makes CLS's class side adopt LWMethodSwizzlingSupport for a category whose
// flag is FLAG and whose replaced selectors are INSTANCE_SELECTORS and
// CLASS_SELECTORS (a list left empty is not answered at all).
LW_EXPORT void lwAdoptSwizzlingSupport(pf::Class* cls, std::atomic<bool>& flag,
                                       std::vector<std::string> instanceSelectors,
                                       std::vector<std::string> classSelectors = {});
