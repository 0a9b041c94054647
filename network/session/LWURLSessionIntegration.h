#pragma once

// NSURLSession(LWURLProtocol): when the library loads, session creation and
// twelve task factories are exchanged (no switch) so that every session
// configuration carries the SDK's four protocol classes right behind the
// app's own classes, and every task knows the session that made it
// (lw_session). A POST whose body the app gave as data, and a streamed
// upload's body stream, are marked lw_isHTTPBodyRequest.
//
// The platform funnels the delegate-style factories into the
// completion-handler ones, so these tasks get lw_session too:
// dataTaskWithURL:, dataTaskWithRequest:, dataTaskWithURL:completionHandler:
// (through dataTaskWithRequest:completionHandler:), downloadTaskWithURL:
// (through downloadTaskWithRequest:), and sessionWithConfiguration: goes
// through the session factory. The shared session is made directly and
// never through the factory.

#include <functional>
#include <string>
#include <vector>

#include "base/LWExport.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace lw::msg::NSURLSession_LWURLProtocol {
inline constinit const pf::ClassMessage<pf::Id(const pf::Id&, const pf::Id&, const pf::Id&)>
    lw_rawSessionWithConfiguration{"lw_rawSessionWithConfiguration:delegate:delegateQueue:"};
}

// Runs BLOCK, which makes the exchanges of the class NAME; a raised
// exception ends it and is logged at Error.
LW_EXPORT void LWSwizzleMethodsWithBlock(const std::string& name, const std::function<void()>& block);

// CLASSES with the SDK's four classes inserted after the last class that is
// not in SNAPSHOT (the system's own classes), each once.
LW_EXPORT std::vector<pf::Class*> lwInsertSDKProtocolClasses(const std::vector<pf::Class*>& classes,
                                                             const std::vector<pf::Class*>& snapshot);

// Installs the exchanges once (the library's load code does).
LW_EXPORT void lwInstallURLSessionExchanges();
