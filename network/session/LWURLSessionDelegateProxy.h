#pragma once

// Below OS 10, the delegate of every session: it stands for the app's
// delegate (every message goes there), takes every challenge at task level
// and passes the app's answer on to the challenge an SDK protocol raised for
// the task (lw_currentChallenge), so that the answer reaches that
// protocol's private session too.

#include "base/LWExport.h"
#include "platform/network/URLSession.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace lw::msg::LWURLSessionDelegateProxy {
inline constinit const pf::Message<pf::Id(const pf::Id&)> initWithDelegate{"initWithDelegate:"};
inline constinit const pf::Message<pf::Id()> originalDelegate{"originalDelegate"};
inline constinit const pf::Message<pf::ChallengeCompletion(const pf::ChallengeCompletion&, const pf::Id&)>
    wrapCompletionHandler{"wrapCompletionHandler:forTask:"};
inline constinit const pf::Message<bool(const pf::Id&)> isSessionLevelChallenge{"isSessionLevelChallenge:"};
}  // namespace lw::msg::LWURLSessionDelegateProxy

class LW_EXPORT LWURLSessionDelegateProxy : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  // alloc + initWithDelegate:.
  static pf::Id make(const pf::Id& delegate);

  pf::Id originalDelegate;
};
