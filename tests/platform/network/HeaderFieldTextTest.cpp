// Header fields that would break the HTTP/1.1 framing: a request that carries
// one fails before anything reaches the wire, and a bare CR from a server
// never reaches the app. Against a raw server on loopback that writes its
// answer byte for byte.

#include <gtest/gtest.h>

#include "RawLoopbackServer.h"
#include "SessionTestKit.h"

namespace {

using namespace lwtest;

constexpr const char* kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

struct UnsendableField {
  const char* label;
  std::string name;
  std::string value;
};

class UnsendableHeaderTest : public ::testing::TestWithParam<UnsendableField> {
 protected:
  InProcessApp app;
};

TEST_P(UnsendableHeaderTest, RequestFailsBeforeAnythingIsSent) {
  const UnsendableField& field = GetParam();
  RawLoopbackServer server(kAnswer);
  pf::Id request = requestFor(server.url("/"));
  pf::msg::NSMutableURLRequest::setValueForHTTPHeaderField(request, field.value, field.name);
  TaskOutcome refused = fetch(pf::URLSession::shared(), request);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), pf::NSURLErrorBadURL);
  EXPECT_TRUE(server.received().empty());

  // The same server takes a request with sound fields.
  TaskOutcome sound = fetch(pf::URLSession::shared(), requestFor(server.url("/")));
  ASSERT_FALSE(sound.error) << sound.error->description();
  EXPECT_EQ(sound.body, "ok");
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0].find("smuggled"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, UnsendableHeaderTest,
    ::testing::Values(UnsendableField{"LFInValue", "X-A", "one\nX-B: two"},
                      UnsendableField{"CRInValue", "X-A", "one\rX-B: two"},
                      UnsendableField{"SecondRequest", "X-A", "one\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x"},
                      UnsendableField{"NULInValue", "X-A", std::string("one\0two", 7)},
                      UnsendableField{"CRLFInName", "X-A: one\r\nX-B", "two"},
                      UnsendableField{"SpaceInName", "X A", "one"}, UnsendableField{"EmptyName", "", "one"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ReceivedHeaderTest, BareCRAndNULInAResponseFieldNeverReachTheApp) {
  InProcessApp app;
  using namespace std::string_literals;
  RawLoopbackServer server(
      "HTTP/1.1 200 OK\r\nX-A: one\rX-B: two\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\nok"s);
  TaskOutcome outcome = fetch(pf::URLSession::shared(), requestFor(server.url("/")));
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.body, "ok");
  for (const auto& [name, value] : pf::msg::NSHTTPURLResponse::allHeaderFields(outcome.response)) {
    EXPECT_EQ(name.find('\r'), std::string::npos) << name;
    EXPECT_EQ(value.find('\r'), std::string::npos) << name;
  }
  EXPECT_EQ(pf::msg::NSHTTPURLResponse::valueForHTTPHeaderField(outcome.response, "X-A"), "one X-B: two");
  EXPECT_FALSE(pf::msg::NSHTTPURLResponse::valueForHTTPHeaderField(outcome.response, "X-B"));

  // A NUL in a field ends the load with a bad-response error.
  RawLoopbackServer nul("HTTP/1.1 200 OK\r\nX-C: th\0ree\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"s);
  TaskOutcome refused = fetch(pf::URLSession::shared(), requestFor(nul.url("/")));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), pf::NSURLErrorBadServerResponse);
}

}  // namespace
