#pragma once

// A drop session as the decorated drop delegates see it: wrapped items
// arrive as plain ones, type questions cover the wrapped types, and objects
// load through reading classes that read wrapped representations. Every
// other message reaches the system's session.
//
// Runtime class "LWDropSessionProxy", below NSProxy, adopting UIDropSession.

#include "base/LWExport.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace lw::msg::LWDropSessionProxy {
inline constinit const pf::ClassMessage<pf::Id(const pf::Id& session)> proxyForObject{"proxyForObject:"};
inline constinit const pf::Message<pf::Id(const pf::Id& session)> initWithRealObject{"initWithRealObject:"};
inline constinit const pf::Message<pf::Id()> realObject{"realObject"};
}  // namespace lw::msg::LWDropSessionProxy

class LW_EXPORT LWDropSessionProxy : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  static pf::Id proxyForObject(const pf::Id& session);

  pf::Id realObject;  // set once, at init
};
