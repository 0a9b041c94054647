// The tunnel's, Client TLS's and diagnostics' operations are messages of
// runtime classes: each class is found by name and answers its selectors,
// and the protocols reach them by selector, so a replaced method is the one
// that runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TunnelTestKit.h"
#include "network/diagnostics/LWDNSLookup.h"
#include "network/diagnostics/LWTunnelingDiagnosticsManager.h"
#include "network/tls/LWTLSConfigurationNetworking.h"
#include "network/tunnel/LWNetworkConfigHelper.h"
#include "network/tunnel/LWTunnelingNetworking.h"
#include "platform/network/URLRequest.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Selector.h"
#include "platform/security/Certificate.h"
#include "policy/Configurations/LWTLSConfiguration.h"
#include "policy/Configurations/LWTunnelingConfig.h"

namespace {

using namespace tunneltest;
namespace tn = lw::msg::LWTunnelingConfig_LWNetworking;
namespace tlsn = lw::msg::LWTLSConfiguration_LWNetworking;
namespace configHelper = lw::msg::LWNetworkConfigHelper;
namespace dgm = lw::msg::LWTunnelingDiagnosticsManager;
namespace dns = lw::msg::LWDNSLookup;

// Checks that the tunnel, Client TLS and diagnostics code reaches its operations through the
// runtime's selectors, so that replacing a method changes what really runs. One test looks each
// operation up by class name and selector. Three more put a Spy over chosen methods, drive a real
// load or diagnostics run over loopback, and then read the counts. The last test sends messages
// directly and compares their answers. A Spy must be in place before the load it watches, and it
// puts the former method back when it goes out of scope.
class NetworkingMessages : public TunnelTest {};

// Walks a table of class name, selector and kind, and asks the runtime for a method in each row.
// Class methods and instance methods are looked up by different calls, so the flag in the row
// decides which one is used: the LWDNSLookup row is true and goes to classGetClassMethod, the
// isTollenHost: row is false and goes to classGetInstanceMethod. A row with the wrong flag fails
// even when the selector exists on the other side.
TEST_F(NetworkingMessages, EveryOperationIsAMessageOfItsRuntimeClass) {
  struct Case {
    const char* cls;
    const char* selector;
    bool classMethod;
  };
  const Case cases[] = {
      {"LWTunnelingConfig", "shouldTunnelRequest:", false},
      {"LWTunnelingConfig", "isURLEligibleForTunneling:", false},
      {"LWTunnelingConfig", "tollenRequestFromRequest:allowCached:", false},
      {"LWTunnelingConfig", "untunneledRequestForRedirectRequest:originalRequest:", false},
      {"LWTunnelingConfig", "originalProtectionSpaceForChallenge:request:", false},
      {"LWTunnelingConfig", "getRuleForDomainName:andPortNumber:", false},
      {"LWTunnelingConfig", "getPortNumberForURL:", false},
      {"LWTunnelingConfig", "isTollenHost:", false},
      {"LWTunnelingConfig", "getTollenWithID:", false},
      {"LWTunnelingConfig", "refererHostName:", false},
      {"LWTunnelingConfig", "redirectedURL:tollenInfo:", false},
      {"LWTunnelingConfig", "URLWithOriginalURL:referer:", false},
      {"LWTunnelingConfig", "serverTrustCredentialForChallenge:request:originalRequest:", false},
      {"LWTunnelingConfig", "clientCredentialForChallenge:request:originalRequest:", false},
      {"LWTunnelingConfig", "checkCertificateIntegrity:", true},
      {"LWNetworkConfigHelper", "convertToCorrectRegularExpressionFormat:", true},
      {"LWTLSConfiguration", "getTLSEntriesForDomainName:", false},
      {"LWTunnelingDiagnosticsManager", "sharedInstance", true},
      {"LWTunnelingDiagnosticsManager", "runIDForRequest:", true},
      {"LWTunnelingDiagnosticsManager", "newRunWithURL:resultHandler:", true},
      {"LWTunnelingDiagnosticsManager", "postResultWithCode:successful:resultDescription:toRunWithID:", true},
      {"LWTunnelingDiagnosticsManager", "endRunID:", true},
      {"LWDNSLookup", "lookUpHostname:completionHandler:", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.classMethod ? "+[" : "-[") + c.cls + " " + c.selector + "]");
    pf::Class* cls = pf::lookUpClass(c.cls);
    // Has to be an ASSERT, since the class is used right below. It leaves the whole test, so the
    // rows after a missing class are not checked, while a missing method only marks its own row as
    // failed.
    ASSERT_NE(cls, nullptr);
    pf::Sel sel = pf::sel(c.selector);
    EXPECT_NE(c.classMethod ? pf::classGetClassMethod(cls, sel) : pf::classGetInstanceMethod(cls, sel), nullptr);
  }
}

// Counts the sends of a message to a class (or its instances) while it
// lives; each send goes on to the method it replaced.
class Spy {
 public:
  // Takes the signature and the kind from the message constant itself, so the replacement has the
  // parameters of the method it stands for. Class methods live on the metaclass, so for that kind
  // the holder is cls->isa(), and the destructor must write to that same holder.
  template <class Sig, pf::MessageKind K>
  Spy(pf::Class* cls, const pf::Message<Sig, K>& message)
      : holder_(K == pf::MessageKind::Class ? cls->isa() : cls), sel_(message.sel()) {
    // replaceMethod hands back the method that was in place. It is kept both for forwarding each
    // send and for putting it back at the end.
    state_->original = pf::replaceMethod(cls, message, Forwarder<Sig>::body(state_, message));
  }
  // Restores by selector on the holder chosen in the constructor. Two spies on one method would
  // have to end in the reverse order of their making, which scoped locals do by themselves.
  ~Spy() { pf::classReplaceMethod(holder_, sel_, state_->original.load()); }
  // Not copyable, because a second owner would restore the method a second time.
  Spy(const Spy&) = delete;
  Spy& operator=(const Spy&) = delete;
  int calls() const { return state_->calls.load(); }

 private:
  // Shared between the spy and the installed body, so a send still running when the spy goes away
  // keeps valid counters. Both fields are atomic, so sends on other threads need no lock.
  struct State {
    std::atomic<int> calls{0};
    std::atomic<const pf::Imp*> original{nullptr};
  };
  // Declared without a body, so only signatures of the form R(A...) can be used; the
  // specialization below splits them into result and arguments.
  template <class Sig>
  struct Forwarder;
  template <class R, class... A>
  struct Forwarder<R(A...)> {
    template <pf::MessageKind K>
    static auto body(std::shared_ptr<State> state, const pf::Message<R(A...), K>& message) {
      // Holds the state by value but the message by reference, so the message must outlive the
      // installed method. The tests pass the namespace-level message constants, which do.
      return [state, &message](pf::Object* self, pf::Sel, const std::decay_t<A>&... args) -> std::decay_t<R> {
        ++state->calls;
        return message.invoke(state->original.load(), self, args...);
      };
    }
  };

  // Declared first, so it exists before the constructor body passes it to the forwarder.
  std::shared_ptr<State> state_ = std::make_shared<State>();
  pf::Class* holder_;
  pf::Sel sel_;
};

// A tunnelled load reaches the decisions, the gateway's pinned trust and the
// diagnostics registry by selector.
TEST_F(NetworkingMessages, TheTunnelSendsItsOperations) {
  // Policy and readiness come before the spies, so what the setup sends is not counted and the
  // counts belong to the load alone.
  usePolicy(defaultPolicy());
  makeReady();
  pf::Class* config = LWTunnelingConfig::runtimeClass();
  pf::Class* registry = LWTunnelingDiagnosticsManager::runtimeClass();
  Spy decision(config, tn::shouldTunnelRequest);
  // This is the variant with an error argument, unlike the two-argument message that the last test
  // sends.
  Spy gatewayRequest(config, tn::tollenRequestFromRequestError);
  Spy trust(config, tn::serverTrustCredentialForChallenge);
  Spy integrity(config, tn::checkCertificateIntegrity);
  Spy runOfRequest(registry, dgm::runIDForRequest);
  lwtest::TaskOutcome outcome = load(lwtest::requestFor(appURL("/sent")));
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.body, "OK");
  EXPECT_EQ(gateway.requestCount(), 1u);
  for (const auto& [name, spy] : {std::pair<const char*, const Spy*>{"shouldTunnelRequest:", &decision},
                                  {"tollenRequestFromRequest:allowCached:error:", &gatewayRequest},
                                  {"serverTrustCredentialForChallenge:request:originalRequest:", &trust},
                                  {"checkCertificateIntegrity:", &integrity},
                                  {"runIDForRequest:", &runOfRequest}}) {
    // A lower bound, since an operation may be asked more than once for a single load. The exact
    // figure is checked on the gateway, which must see one request.
    EXPECT_GE(spy->calls(), 1) << name;
  }
}

// A diagnostics run through the gateway looks the gateway's host up and
// posts its steps by selector.
TEST_F(NetworkingMessages, DiagnosticsSendTheLookUpAndThePosts) {
  usePolicy(defaultPolicy());
  makeReady();
  Spy lookUp(LWDNSLookup::runtimeClass(), dns::lookUpHostname);
  Spy posts(LWTunnelingDiagnosticsManager::runtimeClass(), dgm::postResultWithCode);
  // The handler outlives this statement and may be called from elsewhere, so it shares ownership
  // of the promise, the texts and the lock instead of referring to locals.
  auto ended = std::make_shared<std::promise<void>>();
  auto texts = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  std::int64_t run =
      dgm::newRunWithURL(LWTunnelingDiagnosticsManager::runtimeClass(), *pf::URL::parse(appURL("/diag")),
                         [ended, texts, mutex](const pf::Id& result, std::int64_t) {
                           std::lock_guard<std::mutex> lock(*mutex);
                           // A call without a result marks the end of the run. It must come once,
                           // because setting a promise twice throws.
                           if (!result) return ended->set_value();
                           texts->push_back(lw::msg::LWTunnelingDiagnosticResult::resultDescription(result));
                         });
  // Zero is no run id, so there would be no ending to wait for.
  ASSERT_NE(run, 0);
  ASSERT_EQ(ended->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(lookUp.calls(), 1);
  EXPECT_GE(posts.calls(), 1);
  std::lock_guard<std::mutex> lock(*mutex);
  EXPECT_NE(std::find(texts->begin(), texts->end(), "DNS resolution of the Tollen gw.example succeeded"), texts->end());
}

// Client TLS acceptance asks the configuration for the covering entries,
// whose patterns are converted by selector.
TEST_F(NetworkingMessages, ClientTLSSendsTheEntryLookUpAndThePatternConversion) {
  // The entry is a wildcard on purpose: "127.0.0.*" covers the loopback origin only after it is
  // converted to a regular expression, which is the conversion counted below.
  useClientTLS({{pki.ca.der(), {"127.0.0.*"}}}, false);
  makeReady();
  origin.respond("GET", "/pinned", 200, "pinned");
  Spy entries(LWTLSConfiguration::runtimeClass(), tlsn::getTLSEntriesForDomainName);
  Spy conversion(LWNetworkConfigHelper::runtimeClass(), configHelper::convertToCorrectRegularExpressionFormat);
  lwtest::TaskOutcome outcome = load(requestFor("/pinned"));
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.body, "pinned");
  EXPECT_GE(entries.calls(), 2);  // acceptance and the pinned evaluation
  EXPECT_GE(conversion.calls(), 1);
}

// The messages answer as the operations do.
TEST_F(NetworkingMessages, MessagesAnswerAsTheirOperations) {
  // The star becomes ".*" and each dot is escaped, so a dot in the pattern matches a dot and not
  // any character.
  EXPECT_EQ(configHelper::convertToCorrectRegularExpressionFormat(LWNetworkConfigHelper::runtimeClass(), "*.example.com"),
            ".*\\.example\\.com");
  pf::Id config = tunnelingConfigOf(defaultPolicy());
  auto url = pf::URL::parse(appURL("/a"));
  EXPECT_TRUE(tn::isURLEligibleForTunneling(config, url));
  // The port comes from the app's URL, and the rule look-up below is given the same 8080.
  EXPECT_EQ(tn::getPortNumberForURL(config, url), 8080);
  EXPECT_TRUE(tn::getRuleForDomainName(config, std::string(kAppHost), 8080));
  EXPECT_FALSE(tn::getRuleForDomainName(config, std::string("public.example"), 443));
  EXPECT_TRUE(tn::isTollenHost(config, std::string(kGatewayHost)));
  EXPECT_TRUE(tn::getTollenWithID(config, kGatewayID));
  EXPECT_TRUE(tn::checkCertificateIntegrity(LWTunnelingConfig::runtimeClass(),
                                            pf::SecCertificateCreateWithData(gatewayPin.der())));
  pf::Id gatewayRequest = tn::tollenRequestFromRequest(config, lwtest::requestFor(appURL("/a")), false);
  ASSERT_TRUE(gatewayRequest);
  // The gateway request goes to another URL, so the app's own one travels in this field.
  EXPECT_EQ(pf::msg::NSURLRequest::valueForHTTPHeaderField(gatewayRequest, "X-Quorvane-App-OriginalURL"), appURL("/a"));
  // The request was not built for a diagnostics run, so the registry answers 0.
  EXPECT_EQ(dgm::runIDForRequest(LWTunnelingDiagnosticsManager::runtimeClass(), gatewayRequest), 0);
  EXPECT_TRUE(dgm::sharedInstance(LWTunnelingDiagnosticsManager::runtimeClass()));
}

}  // namespace
