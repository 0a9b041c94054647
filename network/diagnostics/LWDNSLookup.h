#pragma once

// LWDNSLookup: the address look-up of a gateway host for diagnostics, a
// class method sent by selector: the first IPv4 address of a name as
// dotted-decimal text, or nil. The look-up runs on a serial queue of its
// own, without a run loop (the held-request workers that start it have none
// running), and its completion runs there, exactly once.

#include <functional>
#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"

class LW_EXPORT LWDNSLookup {
 public:
  using Completion = std::function<void(const std::optional<std::string>& address)>;
  static pf::Class* runtimeClass();
};

namespace lw::msg::LWDNSLookup {
inline constinit const pf::ClassMessage<void(const std::optional<std::string>&, ::LWDNSLookup::Completion)>
    lookUpHostname{"lookUpHostname:completionHandler:"};
}  // namespace lw::msg::LWDNSLookup
