#pragma once

// What the session tests share: a delegate whose callbacks are hooks, a
// waiter for a task's end, and a device whose apps trust a test CA.

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/OperationQueue.h"
#include "platform/network/URLAuthentication.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLResponse.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/objects/Data.h"
#include "tests/support/CertificateFactory.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/LoopbackServer.h"

namespace lwtest {

// The outcome of one task.
struct TaskOutcome {
  std::string body;
  pf::Id response;
  std::optional<pf::Error> error;
  std::int64_t status() const;
};

// A session delegate (every protocol method); a hook left empty does what the
// OS does without the method: default handling, allow, follow.
class SessionDelegate : public pf::Object {
 public:
  static pf::Class* runtimeClass();

  std::function<void(const pf::Id& challenge, pf::ChallengeCompletion)> onChallenge;
  std::function<void(const pf::Id& response, const pf::Id& request, pf::RequestCompletion)> onRedirect;
  std::function<void(pf::StreamCompletion)> onNeedBodyStream;
  std::function<void()> onData;

  // Collected on the delegate queue.
  std::mutex mutex;
  std::string body;
  pf::Id response;
  std::vector<std::string> redirects;  // Location targets
  std::vector<std::string> challengeMethods;
  std::vector<std::string> challengeThreads;
  std::int64_t bytesSent = 0;
  bool invalidated = false;
  std::promise<TaskOutcome> done;
};

// Waits (in real time, bounded) for the delegate's task to complete.
TaskOutcome waitFor(SessionDelegate& delegate, std::chrono::seconds limit = std::chrono::seconds(30));

// A data task with a completion handler, resumed and waited for.
TaskOutcome fetch(const pf::Id& session, const pf::Id& request);

pf::Id requestFor(const std::string& url);

// A CA with a server leaf for 127.0.0.1.
struct TestPKI {
  TestPKI();
  TestCertificate ca;
  TestCertificate leaf;
};

}  // namespace lwtest
