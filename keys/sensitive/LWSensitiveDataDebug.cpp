/*
 * Watches sensitive buffers from allocation and raises when one outlives a configured limit. Two
 * process-wide limits are read from the environment as the library loads; while one is on, the
 * allocation method sends scheduleAssertions to the new object. That captures the allocating stack
 * once and hands it to a timer, a run loop observer or both, which hold the buffer only weakly. A
 * check that finds the buffer alive sends raiseWithReason, which packs the stack into an exception
 * and passes it to raise, where it is logged and then thrown.
 */
#include "keys/sensitive/LWSensitiveDataDebug.h"

#include <execinfo.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "keys/sensitive/LWSensitiveDataMessages.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/StringValue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/RootMessages.h"

extern "C" const char* const LWSensitiveDataAllocationStackTrace = "LWSensitiveDataAllocationStackTrace";

namespace {

namespace sensitive = lw::msg::LWSensitiveData;

using Backtrace = std::vector<std::string>;

constexpr const char* kMaxLifetimeVariable = "LW_SENSITIVE_DATA_MAX_LIFETIME";
constexpr const char* kMaxIterationsVariable = "LW_SENSITIVE_DATA_MAX_RUN_LOOP_ITERATIONS";

// Zero means off for both limits. They are independent atomics, so a reader running beside
// setLimits may see one new value and one old; relaxed order is enough because each check uses
// only its own limit.
std::atomic<double> gMaxLifetime{0};
std::atomic<std::uint64_t> gMaxRunLoopIterations{0};

// The calling thread's stack, without this function's own frame.
Backtrace callStackSymbols() {
  // At most 128 frames are captured, so a deeper stack loses its outermost callers. Frame 0 is
  // this function, which leaves up to 127 names.
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  Backtrace symbols;
  if (count <= 1) return symbols;
  char** names = ::backtrace_symbols(frames, count);
  if (!names) return symbols;
  for (int i = 1; i < count; ++i) symbols.emplace_back(names[i] ? names[i] : "?");
  // backtrace_symbols returns the array and its strings in one malloc block, so a single free
  // releases everything, and only after the names are copied.
  std::free(names);
  return symbols;
}

void scheduleLifetimeCheck(pf::Class* cls, const std::weak_ptr<pf::Object>& object, const std::string& className,
                           const void* address, const Backtrace& backtrace, double limit) {
  // The text is built now because the buffer may be gone later; the address serves only for
  // printing. A limit of 1.5 reads "during 1.50 seconds".
  std::string reason = pf::format("*** %@ (%p) was not deallocated during %.2f seconds", className, address, limit);
  // Only a weak pointer is captured: a strong one would keep the buffer alive and make the check
  // fail every time.
  pf::Queue::global(pf::QueuePriority::Default)->after(limit, [cls, object, reason, backtrace] {
    if (!object.expired()) sensitive::raiseWithReason(cls, reason, backtrace);
  });
}

void scheduleRunLoopCheck(pf::Class* cls, const std::weak_ptr<pf::Object>& object, const std::string& className,
                          const void* address, const Backtrace& backtrace, std::uint64_t limit) {
  std::string reason =
      pf::format("*** %@ (%p) was not deallocated during %lu run loop iterations", className, address, limit);
  pf::RunLoop& loop = pf::RunLoop::current();
  std::vector<std::string> modes = loop.allModes();
  // Skips empty names and modes already listed, so the observer is added once per mode.
  auto addMode = [&modes](const std::string& mode) {
    if (!mode.empty() && std::find(modes.begin(), modes.end(), mode) == modes.end()) modes.push_back(mode);
  };
  addMode(loop.currentMode());
  // A loop that has not run yet knows no mode; it will run in the default one.
  addMode(pf::kDefaultRunLoopMode);

  // The count lives on the heap so that copies of the callback share it, and so that the callback,
  // whose captures are const, can still increment it.
  auto turns = std::make_shared<std::uint64_t>(0);
  // Last of everything at the end of each turn.
  auto observer = pf::RunLoopObserver::make(
      pf::kRunLoopExit, true, std::numeric_limits<std::int64_t>::max(),
      [cls, object, reason, backtrace, turns, limit](pf::RunLoopObserver& self, pf::RunLoopActivity) {
        // Tested before counting, so a buffer released during its last permitted turn is not
        // reported, and the observer stops firing once there is nothing to watch.
        if (object.expired()) {
          self.invalidate();
          return;
        }
        // With a limit of 3, the first two exits return here and the third goes on to raise.
        if (++*turns < limit) return;
        // Must come before the raise, which throws: the observer would otherwise stay registered
        // and report the same buffer again.
        self.invalidate();
        sensitive::raiseWithReason(cls, reason, backtrace);
      });
  for (const std::string& mode : modes) loop.addObserver(observer, mode);
}

void scheduleAssertions(pf::Object* object) {
  const double lifetime = LWSensitiveDataDebug::maxLifetime();
  const std::uint64_t iterations = LWSensitiveDataDebug::maxRunLoopIterations();
  // Written as a negated comparison so that a NaN lifetime, like zero or a negative one, counts as
  // off. The stack is captured only past this point, which keeps the disabled case cheap.
  if (!(lifetime > 0) && iterations == 0) return;
  const Backtrace backtrace = callStackSymbols();
  pf::Class* cls = pf::objectGetClass(object);
  const std::string& className = pf::classGetName(cls);
  // Needs an object already owned by a shared pointer; without an owner the weak pointer would
  // start out expired and no check would ever report.
  std::weak_ptr<pf::Object> weak = object->weak_from_this();
  if (lifetime > 0) scheduleLifetimeCheck(cls, weak, className, object, backtrace, lifetime);
  if (iterations != 0) scheduleRunLoopCheck(cls, weak, className, object, backtrace, iterations);
}

// Joins the frames with a newline and a tab to fit logException's layout, which puts the tab
// before the first one itself: frames a and b become "a\n\tb". Missing user information, a missing
// key or a value that is not an array gives an empty string.
std::string joinedBacktrace(const pf::Exception& exception) {
  std::string joined;
  const pf::Plist* trace =
      exception.userInfo() ? exception.userInfo()->find(LWSensitiveDataAllocationStackTrace) : nullptr;
  if (const pf::Plist::Array* frames = trace ? trace->asArray() : nullptr) {
    for (const pf::Plist& frame : *frames) {
      if (!joined.empty()) joined += "\n\t";
      if (const std::string* text = frame.asString()) joined += *text;
    }
  }
  return joined;
}

}  // namespace

double LWSensitiveDataDebug::maxLifetime() noexcept { return gMaxLifetime.load(std::memory_order_relaxed); }

std::uint64_t LWSensitiveDataDebug::maxRunLoopIterations() noexcept {
  return gMaxRunLoopIterations.load(std::memory_order_relaxed);
}

bool LWSensitiveDataDebug::enabled() noexcept { return maxLifetime() > 0 || maxRunLoopIterations() != 0; }

void LWSensitiveDataDebug::load() {
  loadFromEnvironment([](const char* name) -> const char* { return std::getenv(name); });
}

void LWSensitiveDataDebug::loadFromEnvironment(const std::function<const char*(const char*)>& lookup) {
  double lifetime = 0;
  if (const char* text = lookup(kMaxLifetimeVariable)) {
    // The text's double value: leading blanks skipped, 0 when no number starts it.
    char* end = nullptr;
    // Text after the number is ignored, so "2.5s" gives 2.5. A negative value is stored as it is
    // and reads as off, since the checks test for above 0.
    lifetime = std::strtod(text, &end);
    if (end == text) lifetime = 0;
  }
  std::int64_t iterations = 0;
  if (const char* text = lookup(kMaxIterationsVariable)) iterations = pf::stringIntegerValue(text);
  // A negative count becomes 0, which is off; cast directly, -3 would turn into an enormous
  // unsigned limit. Both limits are replaced together, so an unset variable also switches off a
  // check that was on.
  setLimits(lifetime, iterations > 0 ? static_cast<std::uint64_t>(iterations) : 0);
}

void LWSensitiveDataDebug::setLimits(double maxLifetime, std::uint64_t maxRunLoopIterations) {
  gMaxLifetime.store(maxLifetime, std::memory_order_relaxed);
  gMaxRunLoopIterations.store(maxRunLoopIterations, std::memory_order_relaxed);
}

void LWSensitiveDataDebug::addMethods(pf::ClassBuilder& builder) {
  builder.method(sensitive::load, [](pf::Class*, pf::Sel) { LWSensitiveDataDebug::load(); })
      .method(sensitive::allocWithZone,
              [](pf::Class* cls, pf::Sel, void* const&) -> pf::Id {
                pf::Id object = pf::classCreateInstance(cls);
                // The object has not been initialized yet, so scheduling may rely only on its
                // class, its address and a weak reference.
                if (enabled()) sensitive::scheduleAssertions(object);
                return object;
              })
      .method(pf::msg::NSObject::alloc, [](pf::Class* cls, pf::Sel) { return sensitive::allocWithZone(cls, nullptr); })
      .method(sensitive::scheduleAssertions, [](pf::Object* self, pf::Sel) { scheduleAssertions(self); })
      .method(sensitive::raiseWithReason,
              [](pf::Class* cls, pf::Sel, const std::string& reason, const Backtrace& backtrace) {
                pf::Plist::Array frames(backtrace.begin(), backtrace.end());
                pf::PlistDictionary userInfo;
                userInfo.set(LWSensitiveDataAllocationStackTrace, pf::Plist(std::move(frames)));
                pf::Exception exception(pf::NSInternalInconsistencyException, reason, std::move(userInfo));
                sensitive::raise(cls, exception);
              })
      .method(sensitive::raise,
              [](pf::Class* cls, pf::Sel, const pf::Exception& exception) {
                // Logged before the throw, so the allocation stack reaches the log even if a
                // caller swallows the exception.
                sensitive::logException(cls, exception);
                throw exception;
              })
      .method(sensitive::logException, [](pf::Class*, pf::Sel, const pf::Exception& exception) {
        pf::systemLog(pf::format("%@\n*** Allocated at:\n(\n\t%@\n)", exception.reason(), joinedBacktrace(exception)));
      });
}

namespace {
// The class's load: the limits are fixed before any buffer is made.
[[maybe_unused]] const bool kLimitsLoaded = (LWSensitiveDataDebug::load(), true);
}  // namespace
