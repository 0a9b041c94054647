#pragma once

// The delegate of every private session of an SDK protocol: a proxy that
// holds the protocol weakly, so that no session keeps its protocol alive.
// Messages reach the protocol while it lives and responds to them; once it
// has gone (or stopped loading and let go), they are dropped quietly.

#include <atomic>

#include "base/LWExport.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace lw::msg::LWURLSessionDelegatePlaceholder {
inline constinit const pf::Message<pf::Id()> delegate{"delegate"};
inline constinit const pf::Message<void(const pf::Id&)> setDelegate{"setDelegate:"};
}

class LW_EXPORT LWURLSessionDelegatePlaceholder : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  // alloc + init.
  static pf::Id make();

  // The delegate while it lives and is held; nil otherwise.
  pf::Id currentDelegate() const;
  void replaceDelegate(const pf::Id& delegate);

  // The class of the last delegate, which describes messages after it went.
  std::atomic<pf::Class*> delegateClass{nullptr};

 private:
  // Replaced on the loader thread while the session's queue forwards to it.
  mutable pf::Mutex mutex_;
  pf::WeakId delegate_ PF_GUARDED_BY(mutex_);
};
