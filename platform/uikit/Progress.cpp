/*
 * Builds the NSProgress runtime class, whose methods read and write atomic counts and a cancel
 * flag on the native object. Whether it is finished is worked out at each call from the two
 * counts, and cancelling only sets the flag.
 */
#include "platform/uikit/Progress.h"

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {
namespace progress = msg::NSProgress;

Class* Progress::runtimeClass() {
  // Built once, on first use. A finished progress needs a positive total: 1 of 1 is finished, 0 of
  // 0 is not.
  static Class* cls =
      ClassBuilder("NSProgress", "NSObject")
          .native<Progress>()
          .method(progress::totalUnitCount, [](Progress* self, Sel) { return self->total_.load(); })
          .method(progress::setTotalUnitCount, [](Progress* self, Sel, std::int64_t n) { self->total_ = n; })
          .method(progress::completedUnitCount, [](Progress* self, Sel) { return self->completed_.load(); })
          .method(progress::setCompletedUnitCount, [](Progress* self, Sel, std::int64_t n) { self->completed_ = n; })
          .method(progress::isFinished,
                  [](Progress* self, Sel) { return self->total_ > 0 && self->completed_ >= self->total_; })
          .method(progress::isCancelled, [](Progress* self, Sel) { return self->cancelled_.load(); })
          .method(progress::cancel, [](Progress* self, Sel) { self->cancelled_ = true; })
          .build();
  return cls;
}

Id Progress::make(std::int64_t total) {
  Id progress = msg::NSObject::init(msg::NSObject::alloc(runtimeClass()));
  // Sent as a message, so a replaced setter also applies to progresses made here.
  progress::setTotalUnitCount(progress, total);
  return progress;
}

PF_REGISTER_CLASS("NSProgress", &Progress::runtimeClass);

}  // namespace pf
