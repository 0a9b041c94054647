#pragma once

// Debugging checks that no sensitive buffer lives too long, off unless the
// developer sets one of two environment variables before the library loads:
//   "LW_SENSITIVE_DATA_MAX_LIFETIME"             seconds (a real number; on when above 0)
//   "LW_SENSITIVE_DATA_MAX_RUN_LOOP_ITERATIONS"  run-loop turns (an integer; on when not 0)
// Every buffer allocated while a limit is on is watched: after the lifetime
// (on the default-priority global queue), or at the end of the given number
// of turns of the allocating thread's run loop, a buffer that still exists
// makes the class log "<reason>\n*** Allocated at:\n(\n\t<stack>\n)" and raise
// NSInternalInconsistencyException with the allocation stack under
// LWSensitiveDataAllocationStackTrace in its user information.
//
// Runtime methods added to LWSensitiveData (and so to its subclass): alloc
// and the class's load, allocWithZone:, raiseWithReason:backtrace:, raise:,
// logException: and scheduleAssertions (LWSensitiveDataMessages.h).

#include <cstdint>
#include <functional>

#include "base/LWExport.h"
#include "platform/runtime/ClassBuilder.h"

// The user-information key of the debugging exception; its value is the
// allocation call stack, an array of strings.
extern "C" LW_EXPORT const char* const LWSensitiveDataAllocationStackTrace;

class LW_EXPORT LWSensitiveDataDebug {
 public:
  LWSensitiveDataDebug() = delete;

  static double maxLifetime() noexcept;
  static std::uint64_t maxRunLoopIterations() noexcept;
  static bool enabled() noexcept;

  // Reads the two variables from the process environment (done when the
  // library loads).
  static void load();
  // The same from another environment: LOOKUP answers a variable's text or null.
  static void loadFromEnvironment(const std::function<const char*(const char*)>& lookup);
  // Tests set the limits directly (0 turns a check off).
  static void setLimits(double maxLifetime, std::uint64_t maxRunLoopIterations);

  // Adds the runtime methods above to LWSensitiveData's class.
  static void addMethods(pf::ClassBuilder& builder);
};
