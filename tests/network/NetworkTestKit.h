#pragma once

// What the networking tests share: an app with a set-up engine (its
// companions doubled), the key master unlocked, a loopback HTTPS origin the
// device trusts, and a test subclass of the base protocol registered ahead
// of the built-in one.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "EngineDoubles.h"
#include "SessionTestKit.h"
#include "platform/foundation/Bytes.h"
#include "platform/runtime/Class.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/LoopbackServer.h"

namespace nettest {

// The test subclass of LWHTTPURLProtocol (made once).
pf::Class* testProtocolClass();
// Its processed-mark key.
std::string testMarkKey();
// Hex SHA-256 of BYTES, computed with OpenSSL.
std::string sha256Hex(std::string_view bytes);
// BYTES of a recognisable pattern: no 16-byte run repeats.
std::string patternBody(std::size_t size);

// The app's delegate with the two optional methods the recording delegate
// leaves out, each recorded: the session-level challenge method (default
// handling) and the question whether to cache (the proposed entry kept).
class FullSessionDelegate : public lwtest::SessionDelegate {
 public:
  static pf::Class* runtimeClass();
  std::vector<std::string> sessionLevel;  // authentication methods, under `mutex`
  std::atomic<bool> offeredForCaching{false};
};

class NetworkTest : public ::testing::Test {
 protected:
  NetworkTest();
  ~NetworkTest() override;

  pf::Id engine() const;
  void setUseCaching(bool on);
  void setBodySwitch(bool spool);
  void makeReady();
  // A session of the app (default configuration) with the delegate.
  pf::Id appSession(const pf::Id& delegate);
  lwtest::TaskOutcome load(const pf::Id& request, std::shared_ptr<lwtest::SessionDelegate> delegate = nullptr);
  pf::Id requestFor(const std::string& path) const { return lwtest::requestFor(origin.url(path)); }

  lwtest::InProcessApp app{lwtest::engineAppOptions()};
  lwtest::RecordingCompanions companions;
  lwtest::TestPKI pki;
  lwtest::LoopbackOrigin origin{{.identity = pki.leaf}};
};

}  // namespace nettest
