#pragma once

// NSMutableDictionary(LWKeyedSubscript): on systems up to major version 8,
// where assigning nil through a keyed subscript raises, the category
// exchanges setObject:forKeyedSubscript: with a body that removes the key
// for a nil object and passes anything else on. It has no flag; on later
// systems nothing is exchanged. A failed exchange is logged, not raised.
//
// The installer takes the dictionary class and its two messages, so that the
// class's own declarations stay the only ones:
//
//   lwInstallKeyedSubscriptReplacement(lookUpClass("NSMutableDictionary"), majorVersion,
//                                      msg::NSMutableDictionary::setObjectForKeyedSubscript,
//                                      msg::NSMutableDictionary::removeObjectForKey);

#include "base/LWExport.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"

using LWKeyedSubscriptSetter = pf::Message<void(const pf::Id& object, const pf::Id& key)>;
using LWKeyRemover = pf::Message<void(const pf::Id& key)>;

// Installs the replacement on CLS once (later calls for CLS do nothing),
// only when SYSTEM_MAJOR_VERSION is 8 or lower. The body is added as
// "lw_" + the setter's name.
LW_EXPORT void lwInstallKeyedSubscriptReplacement(pf::Class* cls, int systemMajorVersion,
                                                  const LWKeyedSubscriptSetter& setter, const LWKeyRemover& remover);

// NSMutableDictionary(LWKeyedSubscript) on the platform's dictionary class,
// decided once per process by the system's major version. The library loads
// before the stand-in's app process exists, and only the app process knows
// its device's system version: the load code decides when an app process is
// running already, else the engine's set-up does (the first SDK code that
// runs inside the app process). Answers whether the decision was made.
LW_EXPORT bool lwInstallKeyedSubscriptOnMutableDictionary();
