#pragma once

// The policy values the facade answers and the configuration classes hold,
// with the numbers the client app sends.

#include <cstdint>

enum LWAuthState : std::int64_t { LWAUTHSTATE_UNAUTHORIZED = 0, LWAUTHSTATE_AUTHORIZED = 1, LWAUTHSTATE_RETIRED = 2 };
enum LWOpenInPolicy : std::int64_t {
  LWOPENINPOLICY_UNAUTHORIZED = 0,
  LWOPENINPOLICY_AUTHORIZED = 1,
  LWOPENINPOLICY_WHITELIST = 2
};
enum LWPasteboardPolicy : std::int64_t {
  LWPASTEBOARDPOLICY_UNAUTHORIZED = 0,
  LWPASTEBOARDPOLICY_AUTHORIZED = 1,
  LWPASTEBOARDPOLICY_WHITELIST = 2
};
enum LWPrintPolicy : std::int64_t { LWPRINTPOLICY_UNAUTHORIZED = 0, LWPRINTPOLICY_AUTHORIZED = 1 };
enum LWSecureFileIOPolicy : std::int64_t { LWSECUREFILEIOPOLICY_OPTIONAL = 0, LWSECUREFILEIOPOLICY_REQUIRED = 1 };
enum LWManagedPolicy : std::int64_t {
  LWMANAGEDPOLICY_UNKNOWN = 0,
  LWMANAGEDPOLICY_UNMANAGED = 1,
  LWMANAGEDPOLICY_MANAGED = 2
};
