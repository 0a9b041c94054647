// Session creation and the task factories after the library's load-time
// exchanges; the background-configuration gate.

#include <gtest/gtest.h>

#include "NetworkTestKit.h"
#include "base/LWLog.h"
#include "engine/hooks/LWMethodSwizzleUtil.h"
#include "network/protocol/LWSDKProtocolClasses.h"
#include "network/protocol/LWURLProtocolAdditions.h"
#include "network/session/LWBackgroundSessionGate.h"
#include "network/session/LWURLSessionIntegration.h"
#include "platform/foundation/SystemLog.h"
#include "platform/network/Stream.h"
#include "platform/network/URLProtocol.h"
#include "policy/Configurations/LWTunnelingConfig.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"
#include "tests/support/RelayURLProtocol.h"

namespace {

using namespace nettest;
namespace ses = pf::msg::NSURLSession;
namespace cfg = pf::msg::NSURLSessionConfiguration;
namespace lwTask = lw::msg::NSURLSessionTask_LW;
using Classes = std::vector<pf::Class*>;

// The expected order is what the function must produce: SDK classes already in the list are taken
// out, then all four go behind the last class that is neither theirs nor in the snapshot. {s1, a,
// s2} becomes s1, a, the four, s2. Without such a class they go to the front, and an empty list
// becomes just the four.
TEST(SessionInsertion, SDKClassesGoRightBehindTheLastAppClassOnce) {
  pf::Class* a = lwtest::relayProtocolClass("LWTestAppClassA");
  pf::Class* b = lwtest::relayProtocolClass("LWTestAppClassB");
  pf::Class* s1 = pf::builtInHTTPProtocolClass();
  // A relay class like the two app classes. It counts as a system class here only because the
  // snapshot below lists it.
  pf::Class* s2 = lwtest::relayProtocolClass("LWTestSystemClassS2");
  const Classes snapshot{s1, s2};
  const Classes sdk = lwSDKProtocolClasses();
  ASSERT_EQ(sdk.size(), 4u);
  // Both lists are taken by value, so each call builds a fresh list: before, then the SDK classes
  // in their own order, then after.
  auto with = [&](Classes before, Classes after) {
    before.insert(before.end(), sdk.begin(), sdk.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  struct Case {
    const char* what;
    Classes given;
    Classes expected;
  };
  // The fifth row scatters the SDK classes out of order on both sides of the app class. Expecting
  // the same list as for {s1, a, s2} shows that inserting again neither duplicates them nor keeps
  // their old places.
  const Case cases[] = {
      {"app class first", {a, s1, s2}, with({a}, {s1, s2})},
      {"only system classes", {s1, s2}, with({}, {s1, s2})},
      {"app class between", {s1, a, s2}, with({s1, a}, {s2})},
      {"two app classes", {a, s1, b}, with({a, s1, b}, {})},
      {"SDK classes already there", {sdk[2], s1, a, sdk[0], sdk[3], sdk[1], s2}, with({s1, a}, {s2})},
      {"empty", {}, with({}, {})},
  };
  for (const Case& c : cases) EXPECT_EQ(lwInsertSDKProtocolClasses(c.given, snapshot), c.expected) << c.what;
}

class SessionFactory : public NetworkTest {};

// The session is made through the ordinary factory, so the insertion has to happen inside it. The
// first half passes a configuration with one app class, the second half passes null and must still
// get a usable session.
TEST_F(SessionFactory, EverySessionCarriesTheSDKClassesAndANilConfigurationGetsTheDefault) {
  pf::Class* app = lwtest::relayProtocolClass("LWTestAppClassC");
  pf::Id configuration = cfg::defaultSessionConfiguration(pf::URLSessionConfiguration::runtimeClass());
  cfg::setProtocolClasses(configuration, {app, pf::builtInHTTPProtocolClass()});
  pf::Id session =
      ses::sessionWithConfigurationDelegate(pf::URLSession::runtimeClass(), configuration, nullptr, nullptr);
  // The app class stays in front and the built-in HTTP class last, with the SDK classes between
  // them, because the built-in class is a system one.
  Classes expected{app};
  for (pf::Class* cls : lwSDKProtocolClasses()) expected.push_back(cls);
  expected.push_back(pf::builtInHTTPProtocolClass());
  EXPECT_EQ(cfg::protocolClasses(ses::configuration(session)), expected);
  // The caller's configuration object itself was changed.
  EXPECT_EQ(cfg::protocolClasses(configuration), expected);

  // The capture has to exist before the next call, since the message is logged while the session
  // is being created.
  pf::SystemLogCapture log;
  pf::Id fallback = ses::sessionWithConfigurationDelegate(pf::URLSession::runtimeClass(), nullptr, nullptr, nullptr);
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(log.contains("Attempting to create NSURLSession with nil sessionConfiguration. Using default."));
  // The default list holds no app class, so the SDK classes lead it. The protocol class that the
  // fixture registers globally is not expected here.
  Classes fallbackExpected = lwSDKProtocolClasses();
  fallbackExpected.push_back(pf::builtInHTTPProtocolClass());
  EXPECT_EQ(cfg::protocolClasses(ses::configuration(fallback)), fallbackExpected);
  // On OS 10 and later the app's delegate is the session's own.
  auto delegate = pf::make<lwtest::SessionDelegate>();
  EXPECT_EQ(ses::delegate(appSession(delegate)), pf::Id(delegate));
}

// Each row makes a task through one factory, then checks the session stored on the task and the
// body mark on its current request. No task is resumed, so the rows test creation only.
TEST_F(SessionFactory, EveryTaskKnowsItsSessionAndBodiesGivenAsDataAreMarked) {
  pf::Id session = appSession(nullptr);
  // Builds a new request on every call, so a mark set while one row runs cannot show up in
  // another.
  auto request = [this](const char* method, bool withData) {
    auto r = pf::MutableURLRequest::with(*pf::URL::parse(origin.url("/x")));
    pf::msg::NSMutableURLRequest::setHTTPMethod(r, method);
    if (withData) pf::msg::NSMutableURLRequest::setHTTPBody(r, pf::make<pf::Data>(pf::Bytes::fromString("b")));
    return r;
  };
  // The request starts without data and gets its body as a stream instead, which is the one upload
  // row expected to be marked.
  auto streamed = request("PUT", false);
  pf::msg::NSMutableURLRequest::setHTTPBodyStream(
      streamed, pf::msg::NSInputStream::inputStreamWithData(pf::InputStream::runtimeClass(),
                                                            pf::make<pf::Data>(pf::Bytes::fromString("s"))));
  const pf::URL url = *pf::URL::parse(origin.url("/x"));
  // The file need not exist, because the upload tasks made from it are cancelled without being
  // started.
  const pf::URL file = pf::URL::fileURL("/nonexistent");
  pf::Id data = pf::make<pf::Data>(pf::Bytes::fromString("d"));
  struct Case {
    const char* factory;
    // Creation is deferred to the loop. The lambdas capture the locals above by reference, so
    // those must outlive the table.
    std::function<pf::Id()> make;
    bool marked;
  };
  // For data tasks the mark needs both a body given as data and the POST method in either case:
  // GET with data and POST without data stay unmarked. The streamed upload is marked only if the
  // request has a stream. Uploads from data or a file are not marked, as their body is an argument
  // and not part of the request.
  const Case cases[] = {
      {"dataTaskWithRequest:completionHandler: POST",
       [&] { return ses::dataTaskWithRequestCompletion(session, request("POST", true), nullptr); }, true},
      {"dataTaskWithRequest: lower-case post", [&] { return ses::dataTaskWithRequest(session, request("post", true)); },
       true},
      {"dataTaskWithRequest: GET with data", [&] { return ses::dataTaskWithRequest(session, request("GET", true)); },
       false},
      {"dataTaskWithRequest: POST without data",
       [&] { return ses::dataTaskWithRequest(session, request("POST", false)); }, false},
      {"dataTaskWithURL:", [&] { return ses::dataTaskWithURL(session, url); }, false},
      {"uploadTaskWithRequest:fromFile:",
       [&] { return ses::uploadTaskWithRequestFromFile(session, request("PUT", false), file); }, false},
      {"uploadTaskWithRequest:fromData:",
       [&] { return ses::uploadTaskWithRequestFromData(session, request("PUT", false), data); }, false},
      {"uploadTaskWithStreamedRequest: with stream",
       [&] { return ses::uploadTaskWithStreamedRequest(session, streamed); }, true},
      {"uploadTaskWithStreamedRequest: without",
       [&] { return ses::uploadTaskWithStreamedRequest(session, request("PUT", false)); }, false},
      {"uploadTaskWithRequest:fromData:completionHandler:",
       [&] { return ses::uploadTaskWithRequestFromDataCompletion(session, request("PUT", false), data, nullptr); },
       false},
      {"uploadTaskWithRequest:fromFile:completionHandler:",
       [&] { return ses::uploadTaskWithRequestFromFileCompletion(session, request("PUT", false), file, nullptr); },
       false},
      {"downloadTaskWithRequest:", [&] { return ses::downloadTaskWithRequest(session, request("GET", false)); }, false},
      {"downloadTaskWithURL:", [&] { return ses::downloadTaskWithURL(session, url); }, false},
      {"downloadTaskWithResumeData:", [&] { return ses::downloadTaskWithResumeData(session, data); }, false},
      {"downloadTaskWithRequest:completionHandler:",
       [&] { return ses::downloadTaskWithRequestCompletion(session, request("GET", false), nullptr); }, false},
      {"downloadTaskWithResumeData:completionHandler:",
       [&] { return ses::downloadTaskWithResumeDataCompletion(session, data, nullptr); }, false},
      {"streamTaskWithHostName:port:", [&] { return ses::streamTaskWithHostName(session, "127.0.0.1", 443); }, false},
  };
  for (const Case& c : cases) {
    pf::Id task = c.make();
    ASSERT_TRUE(task) << c.factory;
    EXPECT_EQ(lwTask::lw_session(task), session) << c.factory;
    pf::Id current = pf::msg::NSURLSessionTask::currentRequest(task);
    // A task without a current request has nothing to carry the mark, so such a row checks the
    // session link alone.
    if (current) {
      EXPECT_EQ(lw::msg::NSURLRequest_LW::lw_isHTTPBodyRequest(current), c.marked) << c.factory;
    }
    pf::msg::NSURLSessionTask::cancel(task);
  }
}

// A tunnelling configuration double: answers its rules.
class RulesDouble : public pf::Object {
 public:
  // The static local builds the runtime class once. Its single method answers the rules selector
  // with the instance's field.
  static pf::Class* runtimeClass() {
    static pf::Class* cls =
        pf::ClassBuilder("LWTestTunnelingRules")
            .native<RulesDouble>()
            .method(lw::msg::LWTunnelingConfigProtocol::rules, [](RulesDouble* self, pf::Sel) { return self->rules; })
            .build();
    return cls;
  }
  // Only the number of rules matters to the callers, so each is an empty dictionary. A count of 0
  // gives an empty array, which differs from having no configuration at all.
  static pf::Id with(std::size_t count) {
    auto d = pf::make<RulesDouble>();
    pf::Plist::Array rules(count, pf::Plist(pf::PlistDictionary{}));
    d->rules = pf::Plist(std::move(rules));
    return d;
  }
  pf::Plist rules;
};

class BackgroundGate : public NetworkTest {
 protected:
  BackgroundGate() {
    // The gate works through exchanged methods, so they are switched on for the configuration
    // class before each test and off again in the destructor.
    lw::msg::LWMethodSwizzleUtil::swizzleClasses(LWMethodSwizzleUtil::runtimeClass(), {"NSURLSessionConfiguration"});
  }
  ~BackgroundGate() override {
    lw::msg::LWMethodSwizzleUtil::disableSwizzlingForClasses(LWMethodSwizzleUtil::runtimeClass(),
                                                             std::vector<std::string>{"NSURLSessionConfiguration"});
  }
  // No value removes the entry, while 0 stores a configuration with an empty rule list. Erasing
  // matters because the rows share the maps: the fourth row must not see the cached rules left by
  // the third.
  void set(std::map<int, pf::Id>& slot, std::optional<std::size_t> rules) {
    if (rules) {
      slot[104] = RulesDouble::with(*rules);
    } else {
      slot.erase(104);
    }
  }
  // Asks through both class methods and requires them to agree. A refusal shows as a null
  // configuration.
  bool allowed() {
    pf::Id a = cfg::backgroundSessionConfigurationWithIdentifier(pf::URLSessionConfiguration::runtimeClass(), "bg");
    pf::Id b = cfg::backgroundSessionConfiguration(pf::URLSessionConfiguration::runtimeClass(), "bg");
    EXPECT_EQ(a != nullptr, b != nullptr);
    return a != nullptr;
  }
};

// Before readiness the cached configuration decides, and having none means refusal. Once ready,
// the current one decides and the cache is ignored: 0 current rules with 3 cached is allowed, 1
// current with 0 cached is refused. Ready with no configuration is allowed.
TEST_F(BackgroundGate, DecidesByReadinessRulesAndCachedRules) {
  struct Case {
    const char* what;
    bool ready;
    std::optional<std::size_t> rules;   // current configuration, none when absent
    std::optional<std::size_t> cached;  // cached configuration
    bool allowed;
  };
  // The rows that are not ready must come first, since nothing in the loop takes readiness back.
  const Case cases[] = {
      {"not ready, nothing cached", false, std::nullopt, std::nullopt, false},
      {"not ready, cached without rules", false, std::nullopt, 0, true},
      {"not ready, cached with rules", false, std::nullopt, 2, false},
      {"ready, no configuration", true, std::nullopt, std::nullopt, true},
      {"ready, configuration without rules", true, 0, 3, true},
      {"ready, rules, cached without (stale cache)", true, 1, 0, false},
  };
  LWLog::setLogLevel(LWLogLevelDebug);  // the allowed case is an Info line
  pf::SystemLogCapture log;
  for (const Case& c : cases) {
    if (c.ready) makeReady();
    set(companions.script().configurations, c.rules);
    set(companions.script().cachedConfigurations, c.cached);
    EXPECT_EQ(allowed(), c.allowed) << c.what;
  }
  // The capture spans all rows, so these two checks only show that each message was logged at
  // least once.
  EXPECT_TRUE(log.contains("Background Session allowed."));
  EXPECT_TRUE(log.contains("Attempted to use Background Session configuration with tunneling enabled. Refused."));
  // Switched off (the engine stopped): background configurations pass.
  lw::msg::LWMethodSwizzleUtil::disableSwizzlingForClasses(LWMethodSwizzleUtil::runtimeClass(), std::nullopt);
  // The last row's configuration with one rule is still in place and was refused a moment ago, so
  // passing now is due to the switch-off alone.
  EXPECT_TRUE(allowed());
}

}  // namespace
