// A cached message send against a direct virtual call, and a send forwarded
// through a proxy:
//
//   BM_TypedOverVirtual "typed/virtual": target at most 1.5x in every
//   repetition (BM_TypedMessage against BM_VirtualCall is the same pair run
//   apart, at the mercy of the machine's other work).

#include <benchmark/benchmark.h>
#include <time.h>


#include "Ratios.h"
#include "platform/runtime/Runtime.h"

namespace {

struct Base {
  virtual ~Base() = default;
  virtual long value(long x) = 0;
};
// Two implementations chosen at run time, so the compiler cannot turn the
// call into a guarded direct call.
struct Impl : Base {
  [[gnu::noinline]] long value(long x) override { return x + 1; }
};
struct Other : Base {
  [[gnu::noinline]] long value(long x) override { return x + 2; }
};

// A shared instance handed out through a virtual call: what a shortcut's
// class message is measured against (both copy the shared pointer).
struct SharedSource {
  virtual ~SharedSource() = default;
  virtual std::shared_ptr<int> shared() = 0;
};
struct SharedImpl : SharedSource {
  [[gnu::noinline]] std::shared_ptr<int> shared() override { return instance; }
  std::shared_ptr<int> instance = std::make_shared<int>(1);
};

inline constinit const pf::Message<long(long)> value{"value:"};

class Typed : public pf::Object {
 public:
  static pf::Class* runtimeClass() {
    static pf::Class* cls = pf::ClassBuilder("BenchTyped")
                                .native<Typed>()
                                .method(value, [](Typed* self, pf::Sel, long x) { return x + self->delta; })
                                .build();
    return cls;
  }
  long delta = 1;
};

inline constinit const pf::ClassMessage<pf::Id()> kShared{"sharedBench"};

pf::Class* plainClass() {
  static pf::Class* cls =
      pf::ClassBuilder("BenchPlain").method(value, [](pf::Object*, pf::Sel, long x) { return x + 1; }).build();
  return cls;
}

// Hands every message to its target through forwardInvocation:, describing
// messages by the target's class (the OS's proxy pattern).
class ForwardingProxy : public pf::Object {
 public:
  static pf::Class* runtimeClass() {
    static pf::Class* cls =
        pf::ClassBuilder("BenchForwardingProxy", pf::proxyClass())
            .native<ForwardingProxy>()
            .method(pf::msg::NSObject::methodSignatureForSelector,
                    [](ForwardingProxy* self, pf::Sel, pf::Sel s) {
                      return pf::msg::NSObject::instanceMethodSignatureForSelector(self->targetClass, s);
                    })
            .method(pf::msg::NSObject::forwardInvocation,
                    [](ForwardingProxy* self, pf::Sel, const std::shared_ptr<pf::Invocation>& invocation) {
                      pf::msg::NSInvocation::invokeWithTarget(invocation, self->target);
                    })
            .build();
    return cls;
  }
  pf::Id target;
  pf::Class* targetClass = nullptr;
};

void BM_VirtualCall(benchmark::State& state) {
  Base* b = state.max_iterations > 0 ? static_cast<Base*>(new Impl()) : new Other();
  benchmark::DoNotOptimize(b);
  long x = 0;
  for (auto _ : state) {
    x = b->value(x);
    benchmark::DoNotOptimize(x);
  }
  delete b;
}
BENCHMARK(BM_VirtualCall);

// The by-name path with a selector held by the caller.
void BM_SendBySelector(benchmark::State& state) {
  pf::Id o = pf::msg::NSObject::new_(plainClass());
  const pf::Sel s = value.sel();
  long x = 0;
  for (auto _ : state) {
    x = pf::send<long(long)>(o.get(), s, x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_SendBySelector);

void BM_TypedMessage(benchmark::State& state) {
  pf::Id o = pf::msg::NSObject::new_(plainClass());
  long x = 0;
  for (auto _ : state) {
    x = value(o, x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_TypedMessage);

void BM_TypedSuperSend(benchmark::State& state) {
  pf::Id o = pf::msg::NSObject::new_(plainClass());
  long x = 0;
  for (auto _ : state) {
    x = value.sendSuper(plainClass(), o, x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_TypedSuperSend);

// A C++ shortcut to a shared instance that sends its class message, as the
// platform's shortcuts do.
pf::Class* sharedClass() {
  static pf::Class* cls = pf::ClassBuilder("BenchShared")
                              .method(kShared,
                                      [](pf::Class* self, pf::Sel) -> pf::Id {
                                        static pf::Id shared = pf::classCreateInstance(self);
                                        return shared;
                                      })
                              .build();
  return cls;
}
[[gnu::noinline]] pf::Id sharedShortcut() { return kShared(sharedClass()); }

void BM_VirtualSharedGetter(benchmark::State& state) {
  SharedSource* source = new SharedImpl();
  benchmark::DoNotOptimize(source);
  for (auto _ : state) benchmark::DoNotOptimize(source->shared());
  delete source;
}
BENCHMARK(BM_VirtualSharedGetter);

void BM_ShortcutClassMessage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sharedShortcut());
}
BENCHMARK(BM_ShortcutClassMessage);

void BM_SendTypedReceiver(benchmark::State& state) {
  auto o = pf::make<Typed>();
  long x = 0;
  for (auto _ : state) {
    x = value(o.get(), x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_SendTypedReceiver);

// A method the platform library registers (NSObject's hash), sent from this
// program: the fast path's signature check needs both to see one kSignature.
void BM_SendPlatformMethod(benchmark::State& state) {
  pf::Id o = pf::msg::NSObject::new_(pf::rootClass());
  for (auto _ : state) benchmark::DoNotOptimize(pf::msg::NSObject::hash(o));
}
BENCHMARK(BM_SendPlatformMethod);

// The by-name super-send with a selector held by the caller.
void BM_SendSuperBySelector(benchmark::State& state) {
  pf::Id o = pf::msg::NSObject::new_(plainClass());
  const pf::Sel s = value.sel();
  long x = 0;
  for (auto _ : state) {
    x = pf::sendSuper<long(long)>(plainClass(), o.get(), s, x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_SendSuperBySelector);

// The checked by-name path: the name is interned at each send.
void BM_SendByName(benchmark::State& state) {
  pf::Id o = pf::msg::NSObject::new_(plainClass());
  long x = 0;
  for (auto _ : state) {
    x = pf::Message<long(long)>::named("value:")(o.get(), x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_SendByName);

void BM_SendForwardedThroughProxy(benchmark::State& state) {
  auto proxy = pf::make<ForwardingProxy>();
  proxy->target = pf::msg::NSObject::new_(plainClass());
  proxy->targetClass = plainClass();
  long x = 0;
  for (auto _ : state) {
    x = value(proxy, x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_SendForwardedThroughProxy);

// Nanoseconds of this thread's CPU time: a preemption costs neither side.
double threadNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// The typed send and the virtual call in alternating blocks of calls, each
// block timed on the thread's CPU clock; the ratio of the sides' median
// blocks (lwbench::medianBlocks).
void BM_TypedOverVirtual(benchmark::State& state) {
  constexpr int kBlocks = 201;
  constexpr long kCalls = 100000;
  Base* b = state.max_iterations > 0 ? static_cast<Base*>(new Impl()) : new Other();
  benchmark::DoNotOptimize(b);
  pf::Id o = pf::msg::NSObject::new_(plainClass());
  long x = 0;
  double typedBlock = 0, virtualBlock = 0;
  for (auto _ : state) {
    lwbench::medianBlocks(
        kBlocks,
        [&] {
          const double t0 = threadNanoseconds();
          for (long i = 0; i < kCalls; ++i) {
            x = value(o, x);
            benchmark::DoNotOptimize(x);
          }
          return threadNanoseconds() - t0;
        },
        [&] {
          const double t0 = threadNanoseconds();
          for (long i = 0; i < kCalls; ++i) {
            x = b->value(x);
            benchmark::DoNotOptimize(x);
          }
          return threadNanoseconds() - t0;
        },
        &typedBlock, &virtualBlock);
  }
  state.counters["typed_ns"] = typedBlock / kCalls;
  state.counters["virtual_ns"] = virtualBlock / kCalls;
  state.counters["typed/virtual"] = typedBlock / virtualBlock;
  delete b;
}
BENCHMARK(BM_TypedOverVirtual)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RespondsToSelectorMiss(benchmark::State& state) {
  pf::Id o = pf::msg::NSObject::new_(plainClass());
  const pf::Sel s = pf::sel("noSuchMethod");
  for (auto _ : state) benchmark::DoNotOptimize(pf::respondsToSelector(o.get(), s));
}
BENCHMARK(BM_RespondsToSelectorMiss);

}  // namespace

int main(int argc, char** argv) {
  return lwbench::runWithRatios(argc, argv,
                                {{"BM_TypedMessage", "BM_VirtualCall"},
                                 {"BM_SendTypedReceiver", "BM_VirtualCall"},
                                 {"BM_ShortcutClassMessage", "BM_VirtualSharedGetter"}});
}
