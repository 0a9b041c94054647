#pragma once

// The categories the SDK's URL protocols put on the loading system's
// classes:
//   NSMutableURLRequest(LWURLProtocolAdditions)  lw_isHTTPBodyRequest: the app
//       gave the body as data ("kLWIsHTTPBodyRequesPropertyKey");
//   NSURLRequest(LWStreamSpooling)               lw_spoolingService: the
//       service replaying the body stream ("LWInputStreamDiskSpoolingServiceProperty");
//   NSURLSessionTask(LWURLProtocol)              lw_session: the session that
//       made the task;
//   NSURLSessionTask(LWURLSessionDelegate)       lw_currentChallenge: a
//       challenge raised for the task that waits for the app's answer;
//   NSURLProtocol(LWNetworking)                  the system's own protocol
//       classes and its HTTP protocol.
// Each is a method of the class, sent by selector.

#include <vector>

#include "base/LWExport.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

inline constexpr const char* kLWIsHTTPBodyRequestPropertyKey = "kLWIsHTTPBodyRequesPropertyKey";
inline constexpr const char* kLWSpoolingServicePropertyKey = "LWInputStreamDiskSpoolingServiceProperty";

namespace lw::msg::NSURLRequest_LW {
inline constinit const pf::Message<bool()> lw_isHTTPBodyRequest{"lw_isHTTPBodyRequest"};
inline constinit const pf::Message<void(bool)> setLw_isHTTPBodyRequest{"setLw_isHTTPBodyRequest:"};
inline constinit const pf::Message<pf::Id()> lw_spoolingService{"lw_spoolingService"};
inline constinit const pf::Message<void(const pf::Id&)> setLw_spoolingService{"setLw_spoolingService:"};
}  // namespace lw::msg::NSURLRequest_LW

namespace lw::msg::NSURLSessionTask_LW {
inline constinit const pf::Message<pf::Id()> lw_session{"lw_session"};
inline constinit const pf::Message<void(const pf::Id&)> lw_setSession{"lw_setSession:"};
inline constinit const pf::Message<pf::Id()> lw_currentChallenge{"lw_currentChallenge"};
inline constinit const pf::Message<void(const pf::Id&)> setLw_currentChallenge{"setLw_currentChallenge:"};
}  // namespace lw::msg::NSURLSessionTask_LW

namespace lw::msg::NSURLProtocol_LWNetworking {
inline constinit const pf::ClassMessage<std::vector<pf::Class*>()> lw_systemProtocolClasses{"lw_systemProtocolClasses"};
inline constinit const pf::ClassMessage<pf::Class*()> lw_systemHTTPProtocol{"lw_systemHTTPProtocol"};
}  // namespace lw::msg::NSURLProtocol_LWNetworking

// Installs the categories once (the library's load code does; safe to repeat).
LW_EXPORT void lwInstallURLProtocolAdditions();
