/*
 * Sets up and tears down the running SDK around each network test and supplies the shared helpers.
 * The fixture's constructor launches the app, starts the engine, unlocks the keys, trusts the test
 * authority and registers a test protocol class; its destructor undoes the registration and stops
 * the engine. Between the two, tests may signal readiness, script the companions' answers and load
 * requests through app sessions. The helpers for bodies and keys are deterministic, so expected
 * values can be computed again.
 */
#include "NetworkTestKit.h"

#include <openssl/evp.h>

#include <cstdio>

#include "engine/facade/Lanternway.h"
#include "engine/core/Lanternway_impl.h"
#include "keys/keymaster/LWKeymaster.h"
#include "network/protocol/LWHTTPURLProtocol.h"
#include "platform/dispatch/Queue.h"
#include "platform/network/URLProtocol.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/security/TrustAnchors.h"

namespace nettest {

namespace impl = lw::msg::Lanternway_impl;

// A subclass that adds no methods. It is built once, so registering and unregistering name the
// same class.
pf::Class* testProtocolClass() {
  static pf::Class* cls = pf::ClassBuilder("LWTestHTTPURLProtocol", LWHTTPURLProtocol::runtimeClass()).build();
  return cls;
}

pf::Class* FullSessionDelegate::runtimeClass() {
  using D = FullSessionDelegate;
  static pf::Class* cls =
      pf::ClassBuilder("LWTestFullSessionDelegate", lwtest::SessionDelegate::runtimeClass())
          .native<D>()
          .method(pf::msg::NSURLSessionDelegate::didReceiveChallenge,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id& challenge, pf::ChallengeCompletion handler) {
                    auto space = pf::msg::NSURLAuthenticationChallenge::protectionSpace(challenge);
                    {
                      // The lock covers only the record and is released before the handler runs,
                      // so code reached from the handler can take the same mutex.
                      std::lock_guard<std::mutex> lock(self->mutex);
                      self->sessionLevel.push_back(pf::msg::NSURLProtectionSpace::authenticationMethod(space));
                    }
                    handler(pf::NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
                  })
          .method(pf::msg::NSURLSessionDataDelegate::willCacheResponse,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id& proposed,
                     pf::CachedResponseCompletion handler) {
                    self->offeredForCaching = true;
                    handler(proposed);
                  })
          .build();
  return cls;
}

std::string testMarkKey() { return LWHTTPURLProtocol::markKey(testProtocolClass()); }

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  // Two hex digits and the terminating null: byte 10 is written as "0a", giving 64 characters in
  // all.
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

std::string patternBody(std::size_t size) {
  std::string body;
  body.reserve(size);
  // A fixed nonzero start makes the xorshift sequence repeat on each call, so a shorter body is a
  // prefix of a longer one. Zero would stay zero forever.
  std::uint32_t x = 2463534242u;
  while (body.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    body.push_back(static_cast<char>('a' + x % 26));
  }
  return body;
}

pf::Bytes key32(std::uint8_t seed) {
  pf::Bytes key(32);
  // The cast keeps the low eight bits. Seed 1 gives 11, 14, 17 and so on up to 104.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 11 + 3 * i);
  return key;
}

NetworkTest::NetworkTest() {
  app.launch(nullptr);
  lw::msg::LanternwayWrapperPrivate::initPrivateWithDelegateVersion(Lanternway::runtimeClass(), nullptr, std::nullopt);
  LWKeymaster::sharedInstance().unlockWithAppKey(key32(1), key32(2));
  EXPECT_TRUE(pf::addSystemTrustAnchor(app.device(), pki.ca.der()).ok());
  pf::msg::NSURLProtocol::registerClass(pf::URLProtocol::runtimeClass(), testProtocolClass());
}

NetworkTest::~NetworkTest() {
  pf::msg::NSURLProtocol::unregisterClass(pf::URLProtocol::runtimeClass(), testProtocolClass());
  if (auto facade = Lanternway::shared()) lw::msg::Lanternway::stop(facade);
  // Runs work still queued on the main queue before the fixture's members are destroyed.
  pf::drainMainQueue();
}

pf::Id NetworkTest::engine() const { return Lanternway_impl::shared(); }

void NetworkTest::setUseCaching(bool on) { impl::useCachingForSecureURLRequests(engine(), on); }

void NetworkTest::setBodySwitch(bool spool) {
  // Replaces the whole scripted configuration, so entries set earlier are lost.
  companions.script().internalAppConfig =
      pf::Plist(pf::PlistDictionary{{LWConfigDontConvertURLStreamRequestKey, pf::Plist(spool)}});
}

void NetworkTest::makeReady() { impl::notifyLanternwayReadyState(engine()); }

pf::Id NetworkTest::appSession(const pf::Id& delegate) {
  return pf::msg::NSURLSession::sessionWithConfigurationDelegate(
      pf::URLSession::runtimeClass(),
      pf::msg::NSURLSessionConfiguration::defaultSessionConfiguration(pf::URLSessionConfiguration::runtimeClass()),
      delegate, nullptr);
}

// Blocks until the task has finished. Without a delegate it makes its own, because the outcome is
// read from the delegate.
lwtest::TaskOutcome NetworkTest::load(const pf::Id& request, std::shared_ptr<lwtest::SessionDelegate> delegate) {
  if (!delegate) delegate = pf::make<lwtest::SessionDelegate>();
  pf::Id session = appSession(delegate);
  pf::msg::NSURLSessionTask::resume(pf::msg::NSURLSession::dataTaskWithRequest(session, request));
  lwtest::TaskOutcome outcome = lwtest::waitFor(*delegate);
  pf::msg::NSURLSession::finishTasksAndInvalidate(session);
  return outcome;
}

}  // namespace nettest
