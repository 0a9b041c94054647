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
// - An implementation is a callable f(Self* self, pf::Sel cmd, args...);
//   Self is pf::Object or a C++ subclass (checked with dynamic_cast).
//   Object arguments and results are pf::Id, classes pf::Class*, selectors
//   pf::Sel, strings std::string, NSUInteger pf::UInteger. Types are matched
//   exactly after decay: a method declared to answer std::shared_ptr<T> must
//   be sent as answering std::shared_ptr<T>, so declare object results as
//   pf::Id where other code sends the message. (performSelector:, valueForKey:
//   and setValue:forKey: convert between pf::Id and std::shared_ptr<T>, and
//   box other values in pf::Boxed<T>.)
// - A send states the signature R(A...); a method of another signature, an
//   unknown selector, a receiver of the wrong C++ type all raise pf::Exception
//   named "NSInvalidArgumentException". A send to null answers R{}.
// - Lookups never take a lock once cached; method exchange and addition are
//   safe while other threads send.
//
// Example
//
//   using namespace pf;
//   namespace greeter {   // each method declared once (Message.h)
//   inline constinit const Message<std::string()> greeting{"greeting"};
//   inline constinit const Message<std::string()> lwOriginalGreeting{"lw_original_greeting"};
//   inline constinit const Message<void(const Id&)> setName{"setName:"};
//   }
//   Class* cls = ClassBuilder("Greeter")                            // below NSObject
//       .method(greeter::greeting, [](Object*, Sel) -> std::string { return "hello"; })
//       .method(greeter::lwOriginalGreeting, [](Object* self, Sel) -> std::string {
//          // after the exchange below this name reaches the original body
//          return greeter::lwOriginalGreeting(self) + "!";
//        })
//       .build();
//   Id g = msg::NSObject::new_(cls);                               // class method via the metaclass
//   greeter::greeting(g);                                          // "hello"
//   exchangeMethods(cls, greeter::greeting, greeter::lwOriginalGreeting);
//   greeter::greeting(g);                                          // "hello!"
//
//   // A run-time subclass put on one object, calling through to its class:
//   Class* shadow = allocateClassPair(cls, "Shadow_Greeter");
//   addMethod(shadow, greeter::greeting, [shadow](Object* self, Sel) -> std::string {
//     return "<" + greeter::greeting.sendSuper(shadow->superclass(), self) + ">";
//   });
//   addMethod(shadow, msg::NSObject::class_, [shadow](Object*, Sel) { return shadow->superclass(); });
//   registerClassPair(shadow);
//   objectSetClass(g.get(), shadow);
//   greeter::greeting(g);                                          // "<hello!>"
//   classOf(g.get()) == cls;                                       // `class` still answers Greeter
//
//   // Key-value observing (see KeyValueObserving.h):
//   addObserver(g.get(), observer, "name", KeyValueObservingOptionNew, nullptr);
//   greeter::setName(g, value);  // observer gets observeValueForKeyPath:ofObject:change:context:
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
//   objc_msgSend / objc_msgSendSuper        message(receiver, ...) / message.sendSuper(start, receiver, ...)
//   objc_set/getAssociatedObject            setAssociatedObject / getAssociatedObject
//   @synchronized(obj)                      Synchronized guard(obj)
//
// Headers: Object.h (objects, make), Selector.h, Imp.h (implementations,
// signatures), Method.h, Class.h (classes, methods, objectSetClass),
// Message.h (typed messages), RootMessages.h (NSObject's), MessageSend.h
// (sends by selector), ClassBuilder.h, Protocol.h,
// Associated.h, Boxed.h, Monitor.h, KeyValueObserving.h, Exception.h.

#include "platform/runtime/Associated.h"
#include "platform/runtime/Boxed.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Imp.h"
#include "platform/runtime/KeyValueObserving.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/MessageSend.h"
#include "platform/runtime/Method.h"
#include "platform/runtime/Monitor.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RootMessages.h"
#include "platform/runtime/Selector.h"
#include "platform/runtime/TypeEncoding.h"
