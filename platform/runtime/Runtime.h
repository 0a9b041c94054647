#pragma once

// The platform's object runtime: classes looked up by name, selectors,
// method tables with type encodings, message sends resolved through the
// receiver's class at call time, method exchange, run-time subclasses,
// associated objects, weak references, per-object monitors and key-value
// observing. Runtime class names are the OS's own ("NSObject", "NSData",
// "UIApplication"), selectors their literal strings ("setString:").
//
// Conventions
// - Objects derive from pf::Object and are owned by pf::Id
//   (std::shared_ptr<pf::Object>); pf::WeakId is the zeroing weak reference.
// - Each method is declared once as a typed message (Message.h) carrying its
//   selector and its C++ signature; sends, super-sends, registrations,
//   lookups and exchanges go through it, so the compiler checks both sides.
// - An implementation is a callable f(Self* self, pf::Sel cmd, args...);
//   Self is pf::Object or a C++ subclass (checked with dynamic_cast).
//   Object arguments and results are pf::Id, classes pf::Class*, selectors
//   pf::Sel, strings std::string, NSUInteger pf::UInteger. Types are matched
//   exactly after decay. (performSelector:, valueForKey: and setValue:forKey:
//   convert between pf::Id and std::shared_ptr<T>, and box other values in
//   pf::Boxed<T>.)
// - The by-name path (Message<Sig>::named, send<Sig>(receiver, sel, ...)) is
//   for names built at run time; its signature is checked at the send: another
//   signature or a receiver of the wrong C++ type raise pf::Exception
//   "NSInvalidArgumentException". A send to null answers R{}.
// - A message without a method is forwarded as on the OS (Forwarding.h):
//   forwardingTargetForSelector:, then methodSignatureForSelector: and
//   forwardInvocation: with an NSInvocation (Invocation.h), else
//   doesNotRecognizeSelector:, which raises NSInvalidArgumentException.
// - +initialize runs once per class, superclass first, before the first
//   message to the class or an instance; PF_LOAD_CODE (LoadCode.h) runs code
//   when its library is loaded, as +load does.
// - Lookups never take a lock once cached; method exchange and addition are
//   safe while other threads send. An exchange is never undone while other
//   threads may be inside its bodies (Replacement.h).
//
// Example
//
//   using namespace pf;
//   namespace greeter {
//   inline constinit const Message<std::string()> greeting{"greeting"};
//   }
//   static const Replacement kGreeting(greeter::greeting, "lw_original_");
//   Class* cls = ClassBuilder("Greeter")                               // below NSObject
//       .method(greeter::greeting, [](Object*, Sel) -> std::string { return "hello"; })
//       .build();
//   Id g = msg::NSObject::new_(cls);                                   // a class message
//   greeter::greeting(g);                                              // "hello"
//
//   // A replacement body, exchanged in; it calls the original through its prefixed name:
//   kGreeting.addTo(cls, [](Object* self, Sel) { return kGreeting.original()(self) + "!"; });
//   exchangeMethods(cls, greeter::greeting, kGreeting.original());
//   greeter::greeting(g);                                              // "hello!"
//
//   // A decorator class put on one object, calling through to its class;
//   // `class` answers Greeter on the instance and on the class side:
//   Class* deco = allocateDecoratorClass(decoratedClassOf(g.get()), "Decorated_Greeter");
//   addMethod(deco, greeter::greeting, [deco](Object* self, Sel) {
//     return "<" + callThrough(deco, self, greeter::greeting) + ">";
//   });
//   registerClassPair(deco);
//   objectSetClass(g.get(), deco);
//   greeter::greeting(g);                                              // "<hello!>"
//   classOf(g.get()) == cls;                                           // and classOf(deco) == cls
//
//   // Key-value observing (see KeyValueObserving.h):
//   addObserver(g.get(), observer, "name", KeyValueObservingOptionNew, nullptr);
//   setName(g, value);     // the observer gets observeValueForKeyPath:ofObject:change:context:
//   removeObserver(g.get(), observer, "name");
//
// The usual OS calls and their counterparts here:
//   NSClassFromString / NSStringFromClass   lookUpClass / classGetName
//   NSSelectorFromString / NSStringFromSel  sel / selName
//   object_getClass / object_setClass       objectGetClass / objectSetClass
//   [obj class]                             classOf(obj)
//   class_getInstanceMethod, _ClassMethod   classGetInstanceMethod, classGetClassMethod
//   class_addMethod / class_replaceMethod   classAddMethod / classReplaceMethod
//   method_exchangeImplementations          methodExchangeImplementations
//   method_getTypeEncoding                  methodGetTypeEncoding
//   imp_implementationWithBlock             makeImp / impImplementationWithBlock
//   objc_allocateClassPair / Register...    allocateClassPair / registerClassPair
//   class_copyMethodList                    classCopyMethodList
//   objc_getProtocol / class_addProtocol    lookUpProtocol / classAddProtocol
//   objc_msgSend / objc_msgSendSuper        message(receiver, ...) / message.sendSuper(start, ...)
//   method swizzling in a category          Replacement (addTo, original) + exchangeMethods
//   NSInvocation / NSMethodSignature        Invocation / MethodSignature (typed arguments)
//   +load                                   PF_LOAD_CODE(name) { ... }
//   objc_set/getAssociatedObject            setAssociatedObject / getAssociatedObject
//   @synchronized(obj)                      Synchronized guard(obj)
//
// Headers: Object.h (objects, make), Selector.h, Imp.h (implementations,
// signatures), Method.h, Class.h (classes, methods, objectSetClass),
// Message.h (typed messages), MessageSend.h (the by-name send),
// RootMessages.h (NSObject's messages), Replacement.h, Decorator.h,
// ClassBuilder.h, Protocol.h, Forwarding.h, ForwardingMessages.h,
// Invocation.h, MethodSignature.h, CallFrame.h, LoadCode.h,
// Associated.h, Boxed.h, Monitor.h, KeyValueObserving.h, Exception.h.

#include "platform/runtime/Associated.h"
#include "platform/runtime/Boxed.h"
#include "platform/runtime/CallFrame.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Decorator.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/ForwardingMessages.h"
#include "platform/runtime/Imp.h"
#include "platform/runtime/Invocation.h"
#include "platform/runtime/KeyValueObserving.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/MessageSend.h"
#include "platform/runtime/Method.h"
#include "platform/runtime/MethodSignature.h"
#include "platform/runtime/Monitor.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/Replacement.h"
#include "platform/runtime/RootMessages.h"
#include "platform/runtime/Selector.h"
#include "platform/runtime/TypeEncoding.h"
