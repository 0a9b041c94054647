#pragma once

// A proxy that stands for one real pasteboard. The SDK type (0) forwards
// every message unchanged: library code reaches the pasteboard through it
// unfiltered. The APP type (1), handed to the host app by the pasteboard
// factories, sends each mapped message to its "sb_" body instead, where the
// clipboard policy applies. A proxy always stands for the real pasteboard:
// handed another proxy, it takes the pasteboard behind it.

#include "base/LWExport.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace lw::msg::LWUIPasteboardProxy {
inline constinit const pf::Message<pf::Id(const pf::Id& pasteboard, pf::Integer type)> initWithPasteboard{
    "initWithPasteboard:type:"};
inline constinit const pf::ClassMessage<pf::Id(const pf::Id&)> proxyForPasteboard{"proxyForPasteboard:"};
inline constinit const pf::ClassMessage<pf::Id()> proxyForGeneralPasteboard{"proxyForGeneralPasteboard"};
inline constinit const pf::ClassMessage<pf::Id(const pf::Id&)> appProxyForPasteboard{"appProxyForPasteboard:"};
inline constinit const pf::Message<pf::Id()> pasteboard{"pasteboard"};
inline constinit const pf::Message<pf::Integer()> type{"type"};
}  // namespace lw::msg::LWUIPasteboardProxy

enum LWUIPasteboardProxyType : pf::Integer { LWUIPasteboardProxyTypeSDK = 0, LWUIPasteboardProxyTypeAPP = 1 };

class LW_EXPORT LWUIPasteboardProxy : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  // The pasteboard behind PROXY when it is a proxy of this class, else PROXY.
  static pf::Id realPasteboard(const pf::Id& proxy);

  pf::Id pasteboard;
  pf::Integer type = -1;
};
