// Full forwarding: a message without a method reaches forwardInvocation: as
// an NSInvocation, which may send it elsewhere, change it, answer it or drop it.

#include <gtest/gtest.h>

#include <functional>

#include "platform/runtime/ForwardingMessages.h"
#include "platform/runtime/Runtime.h"
#include "tests/platform/runtime/TestClasses.h"

namespace pf {
namespace {

namespace calc {
// twice and thrice share one signature, so an invocation of one can be re-routed to the other
// without touching its arguments.
inline constinit const Message<long(long)> twice{"twice:"};
inline constinit const Message<long(long)> thrice{"thrice:"};
inline constinit const Message<std::string(const std::string&, long)> repeat{"repeat:times:"};
}  // namespace calc

namespace inv = msg::NSInvocation;
namespace sig = msg::NSMethodSignature;
using rt_test::raised;
using Forward = std::function<void(const std::shared_ptr<Invocation>&)>;

std::shared_ptr<MethodSignature> signatureOfTypes(const char* encoding) {
  return sig::signatureWithObjCTypes(MethodSignature::runtimeClass(), encoding);
}

// Built on the first call and reused after that, so the signatures and instances in all tests come
// from the same class.
Class* calculatorClass() {
  static Class* cls = ClassBuilder("ForwardingCalculator")
                          .method(calc::twice, [](Object*, Sel, long v) { return 2 * v; })
                          .method(calc::thrice, [](Object*, Sel, long v) { return 3 * v; })
                          .method(calc::repeat,
                                  [](Object*, Sel, const std::string& s, long n) {
                                    std::string out;
                                    for (long i = 0; i < n; ++i) out += s;
                                    return out;
                                  })
                          .build();
  return cls;
}

// Has no calculator methods: describes them as the calculator does (or with
// SIGNATURE when set) and hands their invocations to FORWARD.
class Forwarder : public Object {
 public:
  static Class* runtimeClass() {
    static Class* cls =
        ClassBuilder("ForwardingForwarder")
            .native<Forwarder>()
            .method(msg::NSObject::methodSignatureForSelector,
                    [](Forwarder* self, Sel, Sel s) {
                      // Answered before forwardInvocation: is sent, as the invocation is built
                      // from it. A signature set by the test wins, which lets a case describe the
                      // message differently from the calculator.
                      return self->signature ? self->signature
                                             : msg::NSObject::instanceMethodSignatureForSelector(calculatorClass(), s);
                    })
            .method(
                msg::NSObject::forwardInvocation,
                [](Forwarder* self, Sel, const std::shared_ptr<Invocation>& invocation) { self->forward(invocation); })
            .build();
    return cls;
  }
  // Without a signature the forwarder falls back to the calculator's description. FORWARD must
  // hold a callable, because forwardInvocation: calls it without checking.
  static Id doing(Forward forward, std::shared_ptr<MethodSignature> signature = nullptr) {
    auto f = make<Forwarder>();
    f->forward = std::move(forward);
    f->signature = std::move(signature);
    return f;
  }
  Forward forward;
  std::shared_ptr<MethodSignature> signature;
};

// A weak proxy: forwards to its target while the target lives, describing
// messages by the target's class, so that it can drop them once it has gone.
class WeakProxy : public Object {
 public:
  static Class* runtimeClass() {
    static Class* cls = ClassBuilder("ForwardingWeakProxy", proxyClass())
                            .native<WeakProxy>()
                            .method(msg::NSObject::methodSignatureForSelector,
                                    [](WeakProxy* self, Sel, Sel s) {
                                      // Asks the remembered class and not the target, so a
                                      // signature is still found once the target has gone; without
                                      // one the send would raise instead of being dropped.
                                      return msg::NSObject::instanceMethodSignatureForSelector(self->targetClass, s);
                                    })
                            .method(msg::NSObject::forwardInvocation,
                                    [](WeakProxy* self, Sel, const std::shared_ptr<Invocation>& invocation) {
                                      // lock() gives a strong reference that keeps the target
                                      // alive for the whole invocation. If it is empty nothing is
                                      // invoked and the sender gets a zero answer.
                                      if (Id target = self->target.lock()) inv::invokeWithTarget(invocation, target);
                                    })
                            .build();
    return cls;
  }
  static Id to(const Id& target) {
    auto proxy = make<WeakProxy>();
    proxy->target = target;
    // Read while the caller's reference keeps the target alive; the weak reference could not
    // supply the class later.
    proxy->targetClass = objectGetClass(target.get());
    return proxy;
  }
  WeakId target;
  Class* targetClass = nullptr;
};

Id newCalculator() { return msg::NSObject::new_(calculatorClass()); }

TEST(Forwarding, WhatForwardInvocationDoesDecidesTheAnswer) {
  Id calculator = newCalculator();
  Id gone = newCalculator();
  // Made while its target lives; resetting the only strong reference afterwards leaves the proxy
  // with an expired one.
  Id goneProxy = WeakProxy::to(gone);
  gone.reset();
  struct Case {
    const char* what;
    Id receiver;
    long answer;                   // of twice:(21), when nothing raises
    // Null means that the send must return normally, and only then is answer compared.
    const char* raises = nullptr;  // the start of the reason otherwise
  };
  // Each row sends twice: with 21. An invocation that nobody runs or answers gives 0. The rows
  // that raise cover a receiver without forwarding, a signature that contradicts the one of the
  // send, and a forwarder that targets itself, which must end in an exception and not in endless
  // recursion.
  const Case cases[] = {
      {"forwarded to another target", Forwarder::doing([&](auto& i) { inv::invokeWithTarget(i, calculator); }), 42},
      {"target set, then invoked", Forwarder::doing([&](auto& i) {
         // Setting the target and invoking separately must give the same as invokeWithTarget: 2 *
         // 21 = 42.
         inv::setTarget(i, calculator);
         inv::invoke(i);
       }),
       42},
      {"re-routed to a selector of the same signature", Forwarder::doing([&](auto& i) {
         // The argument 21 stays in place while the selector changes, so the calculator computes 3
         // * 21 = 63.
         inv::setSelector(i, calc::thrice.sel());
         inv::invokeWithTarget(i, calculator);
       }),
       63},
      {"argument changed on the way", Forwarder::doing([&](auto& i) {
         // Arguments 0 and 1 are the receiver and the selector, so the first declared one is 2.
         // The suffix in 5L matters, since the type must be exactly long; the answer is 2 * 5 =
         // 10.
         i->setArgument(2, 5L);
         inv::invokeWithTarget(i, calculator);
       }),
       10},
      {"answer changed after invoking", Forwarder::doing([&](auto& i) {
         inv::invokeWithTarget(i, calculator);
         // The sender receives what the invocation holds when forwardInvocation: returns, so 42 +
         // 1 = 43. The template keyword is needed because the type of i depends on the generic
         // lambda's parameter.
         i->setReturnValue(i->template getReturnValue<long>() + 1);
       }),
       43},
      {"answered without any target", Forwarder::doing([](auto& i) { i->setReturnValue(7L); }), 7},
      {"dropped", Forwarder::doing([](auto&) {}), 0},
      {"invoked with a nil target", Forwarder::doing([](auto& i) { inv::invokeWithTarget(i, nullptr); }), 0},
      {"described by its encoding alone, offsets and all",
       Forwarder::doing([&](auto& i) { inv::invokeWithTarget(i, calculator); }, signatureOfTypes("q24@0:8q16")), 42},
      {"a weak proxy whose target lives", WeakProxy::to(calculator), 42},
      {"a weak proxy whose target has gone", goneProxy, 0},
      {"nobody answers", msg::NSObject::new_(rootClass()), 0,
       "-[NSObject twice:]: unrecognized selector sent to instance 0x"},
      {"signatures disagree", Forwarder::doing([](auto&) {}, signatureOfTypes("v@:")), 0,
       "-[ForwardingForwarder twice:]: sent with the signature \"q@:q\" but methodSignatureForSelector: answers "
       "\"v@:\""},
      {"forwarded back to itself without end",
       Forwarder::doing([](auto& i) { inv::invokeWithTarget(i, inv::target(i)); }), 0,
       "-[ForwardingForwarder twice:]: unrecognized selector sent to instance 0x"},
  };
  for (const auto& c : cases) {
    if (!c.raises) {
      EXPECT_EQ(calc::twice(c.receiver, 21), c.answer) << c.what;
      continue;
    }
    Exception e = raised([&] { calc::twice(c.receiver, 21); });
    EXPECT_EQ(e.name(), NSInvalidArgumentException) << c.what;
    // Compares only the start, because some reasons end in the address of the instance, which
    // differs from run to run.
    EXPECT_TRUE(e.reason().starts_with(c.raises)) << c.what << ": " << e.reason();
  }
}

TEST(Forwarding, TheInvocationHoldsTheSendTyped) {
  std::shared_ptr<Invocation> seen;
  // Keeps the invocation without running it, so the send below answers an empty string, the zero
  // value of its return type.
  Id forwarder = Forwarder::doing([&](auto& i) { seen = i; });
  EXPECT_EQ(calc::repeat(forwarder, "ab", 3L), "");
  ASSERT_TRUE(seen);
  EXPECT_EQ(inv::target(seen), forwarder);
  EXPECT_EQ(inv::selector(seen), calc::repeat.sel());
  // The receiver and the selector can be read as ordinary arguments too, and agree with target and
  // selector above.
  EXPECT_EQ(seen->getArgument<Id>(0), forwarder);
  EXPECT_EQ(seen->getArgument<Sel>(1), calc::repeat.sel());
  EXPECT_EQ(seen->getArgument<std::string>(2), "ab");
  EXPECT_EQ(seen->getArgument<long>(3), 3);

  auto signature = inv::methodSignature(seen);
  // Read from the left: the return value, the receiver, the selector, the string and the long. A
  // std::string is encoded as an object, like the receiver.
  EXPECT_EQ(signature->typeEncoding(), "@@:@q");
  // Counts the receiver and the selector but not the return value.
  EXPECT_EQ(sig::numberOfArguments(signature), 4u);
  EXPECT_EQ(sig::methodReturnType(signature), "@");
  const char* argumentTypes[] = {"@", ":", "@", "q"};
  for (UInteger i = 0; i < 4; ++i) EXPECT_EQ(sig::getArgumentTypeAtIndex(signature, i), argumentTypes[i]);

  // Kept past the send, the invocation still runs: its arguments are its own.
  inv::invokeWithTarget(seen, newCalculator());
  // The stored "ab" and 3 are used again with the calculator as the new target, and the result
  // replaces the empty answer.
  EXPECT_EQ(seen->getReturnValue<std::string>(), "ababab");

  // Every access of another type or past the end raises.
  const std::pair<const char*, std::function<void()>> wrong[] = {
      {"an int for a long", [&] { seen->getArgument<int>(3); }},
      {"a const char* for a string", [&] { seen->setArgument<const char*>(2, "x"); }},
      {"a shared_ptr<Object> subclass for the target", [&] { seen->getArgument<std::shared_ptr<Forwarder>>(0); }},
      {"past the last argument", [&] { seen->getArgument<long>(4); }},
      {"a long answer", [&] { seen->getReturnValue<long>(); }},
      {"a type for the selector", [&] { seen->setArgument(1, std::string("twice:")); }},
      {"an argument past the signature's", [&] { sig::getArgumentTypeAtIndex(signature, 4); }},
  };
  for (const auto& [what, access] : wrong) EXPECT_EQ(raised(access).name(), NSInvalidArgumentException) << what;
}

TEST(Forwarding, InvocationsMadeFromASignature) {
  // Taken from a real method, this signature also knows the C++ types, which the typed accesses
  // below need.
  auto signature = msg::NSObject::instanceMethodSignatureForSelector(calculatorClass(), calc::repeat.sel());
  ASSERT_TRUE(signature);
  EXPECT_EQ(msg::NSObject::instanceMethodSignatureForSelector(calculatorClass(), sel("noSuchMethod")), nullptr);
  auto invocation = inv::invocationWithMethodSignature(Invocation::runtimeClass(), signature);
  EXPECT_EQ(invocation->getArgument<long>(3), 0);  // zero until set
  inv::setSelector(invocation, calc::repeat.sel());
  // The type is spelled out because a literal alone would be taken as a const char*, which does
  // not match the stored string.
  invocation->setArgument<std::string>(2, "xy");
  invocation->setArgument(3, 2L);
  // Nothing else owns this calculator once the statement ends, so the invoke below relies on the
  // invocation keeping its target alive.
  inv::setTarget(invocation, newCalculator());
  inv::invoke(invocation);
  EXPECT_EQ(invocation->getReturnValue<std::string>(), "xyxy");

  // A class has the signatures of its class methods, an instance those of its instance methods.
  auto ofClass = msg::NSObject::methodSignatureForSelector(calculatorClass(), msg::NSObject::new_.sel());
  ASSERT_TRUE(ofClass);
  EXPECT_EQ(ofClass->typeEncoding(), "@@:");
  // new is a class method, so asking an instance for it finds no signature.
  EXPECT_EQ(msg::NSObject::methodSignatureForSelector(newCalculator(), msg::NSObject::new_.sel()), nullptr);

  // Encodings alone give invocations without C++ types; bad encodings raise.
  auto bare = signatureOfTypes("v@:{Point=dd}^i");
  // A whole struct counts as one argument, and so does a pointer with its pointee: receiver,
  // selector, Point and int pointer make 4.
  EXPECT_EQ(sig::numberOfArguments(bare), 4u);
  EXPECT_EQ(sig::getArgumentTypeAtIndex(bare, 2), "{Point=dd}");
  auto untyped = inv::invocationWithMethodSignature(Invocation::runtimeClass(), bare);
  Exception noTypes = raised([&] { untyped->getArgument<long>(2); });
  EXPECT_NE(noTypes.reason().find("has no C++ types"), std::string::npos) << noTypes.reason();
  // An empty encoding, a struct without its closing brace, an unknown type letter and a pointer to
  // nothing.
  for (const char* bad : {"", "v@:{Point=dd", "v@:x", "^"}) {
    EXPECT_EQ(raised([&] { signatureOfTypes(bad); }).name(), NSInvalidArgumentException) << bad;
  }
  EXPECT_EQ(raised([&] { inv::invocationWithMethodSignature(Invocation::runtimeClass(), nullptr); }).name(),
            NSInvalidArgumentException);
}

TEST(Forwarding, RespondsToSelectorAndPerformSelectorKeepTheirMeaning) {
  Id calculator = newCalculator();
  Id forwarder = Forwarder::doing([&](auto& i) { inv::invokeWithTarget(i, calculator); });
  EXPECT_FALSE(respondsToSelector(forwarder.get(), calc::twice));  // answers, but only by forwarding
  // Even with a living target the proxy itself has no such method, and the question is not passed
  // on to the target.
  EXPECT_FALSE(respondsToSelector(WeakProxy::to(calculator).get(), calc::twice));
  // performSelector: sends the message, forwarding included; values travel boxed.
  Id answer = msg::NSObject::performSelectorWithObject(forwarder, calc::twice.sel(), box(21L));
  // unbox gives null when the box holds another type, so this must stop the test before the
  // pointer is read.
  ASSERT_NE(unbox<long>(answer), nullptr);
  EXPECT_EQ(*unbox<long>(answer), 42);
  // box(21) holds an int while twice: takes a long, and boxed values are not converted either.
  EXPECT_EQ(raised([&] { msg::NSObject::performSelectorWithObject(forwarder, calc::twice.sel(), box(21)); }).name(),
            NSInvalidArgumentException);  // a box of another type
  Exception unknown = raised([&] { msg::NSObject::performSelector(newCalculator(), sel("noSuchMethod")); });
  EXPECT_TRUE(unknown.reason().starts_with("-[ForwardingCalculator noSuchMethod]: unrecognized selector"))
      << unknown.reason();
}

TEST(Forwarding, NSProxyLeavesForwardingToItsSubclasses) {
  Class* bare = ClassBuilder("ForwardingBareProxy", proxyClass()).build();
  Id proxy = msg::NSObject::alloc(bare);
  // The send fails at the first step of forwarding, asking for a signature, so the reason names
  // methodSignatureForSelector: and not twice:.
  Exception e = raised([&] { calc::twice(proxy, 1); });
  EXPECT_EQ(e.name(), NSInvalidArgumentException);
  EXPECT_EQ(e.reason(), "-[ForwardingBareProxy methodSignatureForSelector:] called!");
}

}  // namespace
}  // namespace pf
