/*
 * Builds the runtime classes for credentials, protection spaces and authentication challenges, and
 * carries the answer to a challenge back to whoever raised it. A challenge holds its space, a
 * proposed credential and a sender. answerChallenge turns a session disposition into one message
 * to that sender, and URLChallengeBlockSender does the reverse, turning the message it receives
 * into a disposition for a C++ handler. Sent through both, an answer therefore reaches the handler
 * as a disposition again. The handler is the one piece of state here guarded by a mutex, and it is
 * used up by the first answer.
 */
#include "platform/network/URLAuthentication.h"

#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/MessageSend.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

namespace {
namespace snd = msg::NSURLAuthenticationChallengeSender;
using OptText = std::optional<std::string>;
}  // namespace

// The two methods built with false are optional for a sender, so answerChallenge asks for them
// with respondsToSelector before sending. The other three are sent without asking. Making one of
// those optional would need a matching check there.
Protocol* urlAuthenticationChallengeSenderProtocol() {
  static Protocol* p = ProtocolBuilder("NSURLAuthenticationChallengeSender")
                           .adopt("NSObject")
                           .method(snd::useCredential)
                           .method(snd::continueWithoutCredential)
                           .method(snd::cancelAuthenticationChallenge)
                           .method(snd::performDefaultHandling, false)
                           .method(snd::rejectProtectionSpaceAndContinue, false)
                           .build();
  return p;
}

// Picks the message from the disposition and, where the sender lacks an optional method, falls
// back to continuing without a credential, which every sender must implement. The credential goes
// along only in the use-credential case; with the other dispositions it is dropped.
void answerChallenge(const Id& challenge, std::int64_t disposition, const Id& credential) {
  Id sender = msg::NSURLAuthenticationChallenge::sender(challenge);
  // With no sender there is nobody to tell, so the disposition is discarded and the caller gets no
  // sign of it.
  if (!sender) return;
  switch (disposition) {
    case NSURLSessionAuthChallengeUseCredential:
      // Using a null credential means going on without one, so useCredential is sent only with a
      // real object.
      if (credential) {
        snd::useCredential(sender, credential, challenge);
      } else {
        snd::continueWithoutCredential(sender, challenge);
      }
      break;
    case NSURLSessionAuthChallengeCancelAuthenticationChallenge:
      snd::cancelAuthenticationChallenge(sender, challenge);
      break;
    case NSURLSessionAuthChallengeRejectProtectionSpace:
      if (respondsToSelector(sender.get(), snd::rejectProtectionSpaceAndContinue)) {
        snd::rejectProtectionSpaceAndContinue(sender, challenge);
      } else {
        snd::continueWithoutCredential(sender, challenge);
      }
      break;
    // Takes default handling and also any value not listed above, so an unknown disposition
    // neither cancels the challenge nor supplies a credential.
    default:
      if (respondsToSelector(sender.get(), snd::performDefaultHandling)) {
        snd::performDefaultHandling(sender, challenge);
      } else {
        snd::continueWithoutCredential(sender, challenge);
      }
  }
}

std::shared_ptr<URLProtectionSpace> URLProtectionSpace::make(const std::string& host, std::int64_t port,
                                                             const std::string& protocol, const OptText& realm,
                                                             const std::string& method) {
  // Goes through the same alloc and init messages as a runtime caller, so the field assignments
  // live in the initializer alone.
  return objectAs<URLProtectionSpace>(msg::NSURLProtectionSpace::initWithHost(msg::NSObject::alloc(runtimeClass()),
                                                                              host, port, protocol, realm, method));
}

std::shared_ptr<URLAuthenticationChallenge> URLAuthenticationChallenge::make(const Id& space, const Id& proposed,
                                                                             std::int64_t failures,
                                                                             const Id& failureResponse,
                                                                             const std::optional<Error>& error,
                                                                             const Id& sender) {
  return objectAs<URLAuthenticationChallenge>(msg::NSURLAuthenticationChallenge::initWithProtectionSpace(
      msg::NSObject::alloc(runtimeClass()), space, proposed, failures, failureResponse, error, sender));
}

std::shared_ptr<URLChallengeBlockSender> URLChallengeBlockSender::make(Handler handler) {
  auto sender = pf::make<URLChallengeBlockSender>();
  // Nobody else can hold the new sender yet, but handler_ is declared as guarded by this mutex, so
  // the write keeps to that rule.
  MutexLock lock(sender->mutex_);
  sender->handler_ = std::move(handler);
  return sender;
}

// May be called from several threads or several times: the swap leaves handler_ empty, so exactly
// one caller gets the handler. If useCredential is followed by a cancel, the handler sees the
// credential and the cancel does nothing.
void URLChallengeBlockSender::answer(std::int64_t disposition, const Id& credential) {
  Handler handler;
  {
    MutexLock lock(mutex_);
    handler.swap(handler_);
  }
  // Runs after the lock is released, so a handler that answers again on the same sender finds
  // handler_ empty and returns instead of blocking on the mutex. What the handler captured is also
  // released outside the lock, when the local goes away.
  if (handler) handler(disposition, credential);
}

// The password and the server trust have no accessor message, only hasPassword for the former.
// Native code reads them from the public fields.
Class* URLCredential::runtimeClass() {
  namespace urlCredential = msg::NSURLCredential;
  using C = URLCredential;
  // A function-local static, so the class is built once, on first use, even when several threads
  // arrive together. The other accessors here rely on the same guarantee.
  static Class* cls =
      ClassBuilder("NSURLCredential")
          .native<URLCredential>()
          .method(urlCredential::credentialWithUserPassword,
                  [](Class* c, Sel, const std::string& user, const std::string& password, std::uint64_t p) -> Id {
                    // Allocates from the class that received the message, not from a fixed one, so
                    // a subclass gets an instance of itself.
                    auto cred = objectAs<C>(msg::NSObject::init(msg::NSObject::alloc(c)));
                    cred->user = user;
                    // Always sets the optional, so an empty password still makes hasPassword
                    // answer true. Only credentials made another way answer false.
                    cred->password = SecretBytes(ByteView(std::string_view(password)));
                    cred->persistence = p;
                    return cred;
                  })
          .method(urlCredential::credentialForTrust,
                  [](Class* c, Sel, const Id& trust) -> Id {
                    auto cred = objectAs<C>(msg::NSObject::init(msg::NSObject::alloc(c)));
                    cred->serverTrust = trust;
                    // This factory takes no persistence argument, so the value is fixed here in
                    // place of the field's default of none.
                    cred->persistence = NSURLCredentialPersistenceForSession;
                    return cred;
                  })
          .method(urlCredential::credentialWithIdentity,
                  [](Class* c, Sel, const Id& identity, const std::vector<Id>& certs, std::uint64_t p) -> Id {
                    auto cred = objectAs<C>(msg::NSObject::init(msg::NSObject::alloc(c)));
                    cred->identity = identity;
                    cred->certificates = certs;
                    cred->persistence = p;
                    return cred;
                  })
          .method(urlCredential::user, [](C* self, Sel) { return self->user; })
          .method(urlCredential::hasPassword, [](C* self, Sel) { return self->password.has_value(); })
          .method(urlCredential::identity, [](C* self, Sel) { return self->identity; })
          .method(urlCredential::certificates, [](C* self, Sel) { return self->certificates; })
          .method(urlCredential::persistence, [](C* self, Sel) { return self->persistence; })
          .method(msg::NSObject::description,
                  [](C* self, Sel) -> std::string {
                    // Tells which parts are present without printing their contents. A credential
                    // made for a trust reads "<NSURLCredential user (none) for trust>".
                    return "<NSURLCredential user " + self->user.value_or("(none)") +
                           (self->identity ? " with identity" : "") + (self->serverTrust ? " for trust" : "") + ">";
                  })
          .build();
  return cls;
}

// Neither initializer fills serverTrust or distinguishedNames. They stay empty until native code
// assigns the fields.
Class* URLProtectionSpace::runtimeClass() {
  namespace protectionSpace = msg::NSURLProtectionSpace;
  using S = URLProtectionSpace;
  static Class* cls =
      ClassBuilder("NSURLProtectionSpace")
          .native<URLProtectionSpace>()
          .method(protectionSpace::initWithHost,
                  [](S* self, Sel, const std::string& host, std::int64_t port, const std::string& protocol,
                     const OptText& realm, const std::string& method) -> Id {
                    self->host = host;
                    self->port = port;
                    self->protocol = protocol;
                    self->realm = realm;
                    self->authenticationMethod = method;
                    return retain(self);
                  })
          .method(protectionSpace::initWithProxyHost,
                  [](S* self, Sel, const std::string& host, std::int64_t port, const std::string& type,
                     const OptText& realm, const std::string& method) -> Id {
                    // The proxy type is passed on as the protocol, so both fields hold it. A space
                    // made with type "https" answers true to isProxy and to
                    // receivesCredentialSecurely, while one with "SOCKS" and no server trust
                    // answers false to the latter.
                    Id made = protectionSpace::initWithHost(self, host, port, type, realm, method);
                    // Set on the object that the initializer returned, which need not be self, and
                    // skipped if that is not a protection space. A value here is what makes
                    // isProxy true.
                    if (auto* space = objectAs<URLProtectionSpace>(made.get())) space->proxyType = type;
                    return made;
                  })
          .method(protectionSpace::isProxy, [](S* self, Sel) { return self->proxyType.has_value(); })
          .method(protectionSpace::proxyType, [](S* self, Sel) { return self->proxyType; })
          .method(protectionSpace::host, [](S* self, Sel) { return self->host; })
          .method(protectionSpace::port, [](S* self, Sel) { return self->port; })
          .method(protectionSpace::protocol, [](S* self, Sel) { return self->protocol; })
          .method(protectionSpace::realm, [](S* self, Sel) { return self->realm; })
          .method(protectionSpace::authenticationMethod, [](S* self, Sel) { return self->authenticationMethod; })
          .method(protectionSpace::serverTrust, [](S* self, Sel) { return self->serverTrust; })
          .method(protectionSpace::distinguishedNames, [](S* self, Sel) { return self->distinguishedNames; })
          .method(protectionSpace::receivesCredentialSecurely,
                  [](S* self, Sel) { return self->protocol == "https" || self->serverTrust != nullptr; })
          .build();
  return cls;
}

Class* URLAuthenticationChallenge::runtimeClass() {
  namespace authChallenge = msg::NSURLAuthenticationChallenge;
  using C = URLAuthenticationChallenge;
  static Class* cls =
      ClassBuilder("NSURLAuthenticationChallenge")
          .native<URLAuthenticationChallenge>()
          .method(authChallenge::initWithProtectionSpace,
                  [](C* self, Sel, const Id& space, const Id& proposed, std::int64_t failures, const Id& response,
                     const std::optional<Error>& error, const Id& sender) -> Id {
                    self->protectionSpace = space;
                    self->proposedCredential = proposed;
                    self->previousFailureCount = failures;
                    self->failureResponse = response;
                    self->error = error;
                    self->sender = sender;
                    return retain(self);
                  })
          .method(authChallenge::initWithAuthenticationChallenge,
                  [](C* self, Sel, const Id& other, const Id& sender) -> Id {
                    auto* from = objectAs<C>(other.get());
                    // Without a source challenge there is nothing to take over, so the initializer
                    // answers null.
                    if (!from) return nullptr;
                    // Carries over everything but the sender, so a challenge can be passed on with
                    // its answers routed elsewhere. A failure count of 2 stays 2.
                    return authChallenge::initWithProtectionSpace(self, from->protectionSpace, from->proposedCredential,
                                                                  from->previousFailureCount, from->failureResponse,
                                                                  from->error, sender);
                  })
          .method(authChallenge::protectionSpace, [](C* self, Sel) { return self->protectionSpace; })
          .method(authChallenge::proposedCredential, [](C* self, Sel) { return self->proposedCredential; })
          .method(authChallenge::previousFailureCount, [](C* self, Sel) { return self->previousFailureCount; })
          .method(authChallenge::failureResponse, [](C* self, Sel) { return self->failureResponse; })
          .method(authChallenge::error, [](C* self, Sel) { return self->error; })
          .method(authChallenge::sender, [](C* self, Sel) { return self->sender; })
          .build();
  return cls;
}

// Implements the optional methods too, so answerChallenge never needs its fallbacks with this
// sender and a rejected space arrives as a rejection. The challenge argument is ignored, and since
// one answer uses up the handler, each challenge needs its own sender.
Class* URLChallengeBlockSender::runtimeClass() {
  using S = URLChallengeBlockSender;
  static Class* cls =
      ClassBuilder("PFURLChallengeBlockSender")
          .native<URLChallengeBlockSender>()
          .protocol(urlAuthenticationChallengeSenderProtocol())
          .method(snd::useCredential,
                  [](S* self, Sel, const Id& credential, const Id&) {
                    self->answer(NSURLSessionAuthChallengeUseCredential, credential);
                  })
          .method(snd::continueWithoutCredential,
                  [](S* self, Sel, const Id&) { self->answer(NSURLSessionAuthChallengeUseCredential, nullptr); })
          .method(snd::cancelAuthenticationChallenge,
                  [](S* self, Sel, const Id&) {
                    self->answer(NSURLSessionAuthChallengeCancelAuthenticationChallenge, nullptr);
                  })
          .method(
              snd::performDefaultHandling,
              [](S* self, Sel, const Id&) { self->answer(NSURLSessionAuthChallengePerformDefaultHandling, nullptr); })
          .method(
              snd::rejectProtectionSpaceAndContinue,
              [](S* self, Sel, const Id&) { self->answer(NSURLSessionAuthChallengeRejectProtectionSpace, nullptr); })
          .build();
  return cls;
}

// The names repeat those given to ClassBuilder above and have to stay equal to them. The block
// sender's class is not among them and is reached through its own accessor.
PF_REGISTER_CLASS("NSURLCredential", &URLCredential::runtimeClass);
PF_REGISTER_CLASS("NSURLProtectionSpace", &URLProtectionSpace::runtimeClass);
PF_REGISTER_CLASS("NSURLAuthenticationChallenge", &URLAuthenticationChallenge::runtimeClass);

}  // namespace pf
