#pragma once

// The sender of a challenge that an SDK protocol relays to the loading
// system: it holds the private session's completion handler and turns the
// first of the five sender methods that reaches it into one call of that
// handler (later answers are dropped).

#include <atomic>
#include <mutex>

#include "base/LWExport.h"
#include "platform/network/URLSession.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

#include "platform/base/ThreadAnnotations.h"

namespace lw::msg::LWURLProtocolChallengeSender {
inline constinit const pf::Message<pf::Id(const pf::ChallengeCompletion&)> initWithCompletionHandler{
    "initWithCompletionHandler:"};
}

class LW_EXPORT LWURLProtocolChallengeSender : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  // alloc + initWithCompletionHandler:.
  static pf::Id make(const pf::ChallengeCompletion& handler);
  void answer(std::int64_t disposition, const pf::Id& credential);

 private:
  pf::Mutex mutex_;
  pf::ChallengeCompletion handler_ PF_GUARDED_BY(mutex_);
};
