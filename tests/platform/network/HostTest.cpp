// Host look-ups: scripted outcomes delivered on the run loop, cancel,
// scheduling modes, and the local resolver for numeric names and localhost.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/AppProcess.h"
#include "platform/network/HostScript.h"
#include "tests/support/AppProcessRunner.h"

namespace {

// One client callback as it arrived. The error is copied out of the pointer the client is given,
// so a test can still read it after the callback has returned.
struct Call {
  pf::CFHostInfoType type;
  pf::CFStreamError error;
};

// Turns the raw bytes of a sockaddr into numeric text. Bytes of another family, or too few for the
// family they claim, leave the zeroed buffer untouched and give an empty string.
std::string addressText(const pf::Bytes& address) {
  char text[INET6_ADDRSTRLEN] = {};
  // The bytes go through a zeroed sockaddr_storage because it is aligned for both families, which
  // a byte buffer need not be. The copy stops at the storage size, so a longer entry cannot
  // overrun it.
  sockaddr_storage storage{};
  std::memcpy(&storage, address.data(), std::min(address.size(), sizeof storage));
  if (storage.ss_family == AF_INET && address.size() >= sizeof(sockaddr_in))
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr, text, sizeof text);
  else if (storage.ss_family == AF_INET6 && address.size() >= sizeof(sockaddr_in6))
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr, text, sizeof text);
  return text;
}

// A host without a result gives an empty list here, the same as one resolved to no addresses;
// tests that must tell the two apart ask CFHostGetAddressing themselves.
std::vector<std::string> addressTexts(const pf::CFHostRef& host) {
  std::vector<std::string> texts;
  for (const auto& address : pf::CFHostGetAddressing(host, nullptr).value_or(std::vector<pf::Bytes>{}))
    texts.push_back(addressText(address));
  return texts;
}

// Each test has its own temporary device and an app process started on it. Scripts are written to
// the device passed in, while the look-ups name no device and so depend on the process that SetUp
// started.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EXPECT_TRUE((device->installApp({"com.example.host", {"hostapp"}, {}})).ok());
    pf::AppProcess::start({device.shared(), "com.example.host"});
  }
  void TearDown() override { pf::AppProcess::end(); }

  // A host whose client records its calls, scheduled on this thread's loop.
  pf::CFHostRef lookUp(const std::string& name, const std::string& mode = pf::kDefaultRunLoopMode) {
    // Nothing is looked up yet: the caller still has to start the resolution and then turn the
    // loop in the same mode. The client holds the fixture's this pointer, so a callback may come
    // only while the test is alive.
    pf::CFHostRef host = pf::CFHostCreateWithName(name);
    pf::CFHostSetClient(host, [this](const pf::CFHostRef&, pf::CFHostInfoType type, const pf::CFStreamError* error) {
      calls.push_back({type, *error});
    });
    pf::CFHostScheduleWithRunLoop(host, pf::RunLoop::current(), mode);
    return host;
  }

  // A single pass in one mode. Callbacks due in that mode run inside this call on the test's own
  // thread, which is why calls needs no lock.
  void turn(const std::string& mode = pf::kDefaultRunLoopMode) { pf::RunLoop::current().runOnce(mode); }

  lwtest::TempDevice device;
  std::vector<Call> calls;
};

// Another process rewrites the script by replacing its file: the next look-up
// here answers from the new one, however often the old one was asked.
TEST_F(HostTest, AScriptReplacedByAnotherProcessAnswersTheNextLookUp) {
  ASSERT_TRUE(pf::scriptHostLookup(*device, "gw.example.test", {{"10.1.2.3"}, {}}));
  const std::filesystem::path file = device.root() / "network" / "hosts";
  // The three addresses are equally long, so from one round to the next the file keeps its size
  // and a change cannot be noticed by size alone. Asking twice before each swap gives a cached
  // reading of the old file its chance to answer wrongly.
  for (const char* address : {"10.1.2.4", "10.1.2.5", "10.1.2.6"}) {
    ASSERT_TRUE(pf::scriptedHostLookup("gw.example.test"));
    ASSERT_TRUE(pf::scriptedHostLookup("gw.example.test"));
    // The temporary stream is flushed and closed at the end of this statement, before the rename.
    // Renaming within one directory swaps the file in a single step, so a reader never meets a
    // half-written script.
    std::ofstream(file.string() + ".next") << "gw.example.test ok " << address << "\n";
    std::filesystem::rename(file.string() + ".next", file);
    auto outcome = pf::scriptedHostLookup("gw.example.test");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->addresses, std::vector<std::string>{address});
  }
}

TEST_F(HostTest, ScriptedOutcomesReachTheClientOnTheRunLoop) {
  ASSERT_TRUE(pf::scriptHostLookup(*device, "gw.example.test", {{"10.1.2.3", "fd00::7"}, {}}));
  ASSERT_TRUE(
      pf::scriptHostLookup(*device, "down.example.test", {{}, {pf::kCFStreamErrorDomainNetDB, pf::kHostErrorAgain}}));

  // Asked in another case than it was scripted in: names match without regard to case.
  pf::CFHostRef host = lookUp("GW.example.test");
  // Seeded with 7 so that the zero domain checked below must have been written by the start. The
  // resolved flag starts out true for the same reason.
  pf::CFStreamError error{7, 7};
  ASSERT_TRUE(pf::CFHostStartInfoResolution(host, pf::kCFHostAddresses, &error));
  EXPECT_EQ(error.domain, 0);
  EXPECT_TRUE(calls.empty());  // never from inside the start
  bool resolved = true;
  EXPECT_FALSE(pf::CFHostGetAddressing(host, &resolved));
  EXPECT_FALSE(resolved);

  turn();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].type, pf::kCFHostAddresses);
  EXPECT_EQ(calls[0].error.domain, 0);
  auto addresses = pf::CFHostGetAddressing(host, &resolved);
  EXPECT_TRUE(resolved);
  ASSERT_EQ(addresses->size(), 2u);
  EXPECT_EQ((*addresses)[0].size(), sizeof(sockaddr_in));  // 16 bytes, the IPv4 family
  EXPECT_EQ(addressTexts(host), (std::vector<std::string>{"10.1.2.3", "fd00::7"}));
  turn();
  EXPECT_EQ(calls.size(), 1u);  // once per resolution

  // The first host is still scheduled with its client, so the list is emptied to make the next
  // count speak for the failing host alone.
  calls.clear();
  pf::CFHostRef down = lookUp("down.example.test");
  // With a client set, a true result says only that the look-up began. The scripted failure comes
  // later, in the error passed to the callback.
  ASSERT_TRUE(pf::CFHostStartInfoResolution(down, pf::kCFHostAddresses, nullptr));
  turn();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].error.domain, pf::kCFStreamErrorDomainNetDB);
  EXPECT_EQ(calls[0].error.error, pf::kHostErrorAgain);
  EXPECT_FALSE(pf::CFHostGetAddressing(down, nullptr));
}

TEST_F(HostTest, CancelledResolutionNeverCallsBack) {
  ASSERT_TRUE(pf::scriptHostLookup(*device, "gw.example.test", {{"10.1.2.3"}, {}}));
  pf::CFHostRef host = lookUp("gw.example.test");
  ASSERT_TRUE(pf::CFHostStartInfoResolution(host, pf::kCFHostAddresses, nullptr));
  EXPECT_FALSE(pf::CFHostStartInfoResolution(host, pf::kCFHostAddresses, nullptr));  // one at a time
  // The loop has not turned since the start, so the outcome is still pending here and the cancel
  // has something to drop.
  pf::CFHostCancelInfoResolution(host, pf::kCFHostAddresses);
  turn();
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(pf::CFHostGetAddressing(host, nullptr));

  ASSERT_TRUE(pf::CFHostStartInfoResolution(host, pf::kCFHostAddresses, nullptr));  // startable again
  pf::CFHostSetClient(host, nullptr);                                               // removing the client cancels too
  turn();
  EXPECT_TRUE(calls.empty());
}

TEST_F(HostTest, DeliveryFollowsSchedulingAndModes) {
  ASSERT_TRUE(pf::scriptHostLookup(*device, "gw.example.test", {{"10.1.2.3"}, {}}));
  // The host is scheduled in this mode alone, so turning the default mode must leave its outcome
  // waiting.
  const std::string mode = "com.example.LookupMode";
  pf::CFHostRef host = lookUp("gw.example.test", mode);
  ASSERT_TRUE(pf::CFHostStartInfoResolution(host, pf::kCFHostAddresses, nullptr));
  turn();
  EXPECT_TRUE(calls.empty());  // another mode
  pf::CFHostUnscheduleFromRunLoop(host, pf::RunLoop::current(), mode);
  turn(mode);
  EXPECT_TRUE(calls.empty());  // not scheduled any more
  // An outcome that found no schedule is kept, not lost: scheduling again delivers it without a
  // second start, hence exactly one call at the end.
  pf::CFHostScheduleWithRunLoop(host, pf::RunLoop::current(), mode);
  turn(mode);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(HostTest, ALookUpKeepsItsHostUntilDelivered) {
  ASSERT_TRUE(pf::scriptHostLookup(*device, "gw.example.test", {{"10.9.8.7"}, {}}));
  // The inner scope drops the test's only reference to the host before the loop turns, so the
  // callback can come only if the pending look-up holds the host itself.
  std::vector<std::string> seen;
  {
    pf::CFHostRef host = pf::CFHostCreateWithName("gw.example.test");
    pf::CFHostSetClient(host, [&seen](const pf::CFHostRef& resolved, pf::CFHostInfoType, const pf::CFStreamError*) {
      // Filled first, because taking the client away on the next line may destroy the closure
      // through which seen is reached.
      seen = addressTexts(resolved);
      pf::CFHostSetClient(resolved, nullptr);
      pf::CFHostUnscheduleFromRunLoop(resolved, pf::RunLoop::current(), pf::kDefaultRunLoopMode);
    });
    pf::CFHostScheduleWithRunLoop(host, pf::RunLoop::current(), pf::kDefaultRunLoopMode);
    ASSERT_TRUE(pf::CFHostStartInfoResolution(host, pf::kCFHostAddresses, nullptr));
  }
  turn();
  EXPECT_EQ(seen, std::vector<std::string>{"10.9.8.7"});
}

TEST_F(HostTest, UnscriptedNamesResolveOnlyLocally) {
  struct Case {
    const char* name;
    bool resolves;
    const char* expected;  // one of the addresses
  } cases[] = {
      {"192.0.2.44", true, "192.0.2.44"},
      {"::1", true, "::1"},
      {"localhost", true, nullptr},
      {"printer.corp.example", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a client the start answers at once.
    pf::CFHostRef host = pf::CFHostCreateWithName(c.name);
    pf::CFStreamError error;
    EXPECT_EQ(pf::CFHostStartInfoResolution(host, pf::kCFHostAddresses, &error), c.resolves);
    auto texts = addressTexts(host);
    if (!c.resolves) {
      EXPECT_EQ(error.domain, pf::kCFStreamErrorDomainNetDB);
      EXPECT_EQ(error.error, pf::kHostErrorNoName);
      EXPECT_TRUE(texts.empty());
    } else if (c.expected) {
      EXPECT_EQ(texts, std::vector<std::string>{c.expected});
    } else {
      ASSERT_FALSE(texts.empty());
      for (const auto& text : texts) EXPECT_TRUE(text == "127.0.0.1" || text == "::1") << text;
    }
  }
  EXPECT_EQ(pf::CFHostCreateWithName(""), nullptr);
  pf::CFStreamError error;
  // Asking for names fails even for a host whose addresses resolve. The custom error domain sets
  // this refusal apart from the NetDB error of a name that was not found.
  EXPECT_FALSE(pf::CFHostStartInfoResolution(pf::CFHostCreateWithName("localhost"), pf::kCFHostNames, &error));
  EXPECT_EQ(error.domain, pf::kCFStreamErrorDomainCustom);
}

TEST_F(HostTest, ScriptsAreCheckedAndReplaced) {
  // A script line separates its parts by spaces, so a name containing one is refused, as is an
  // address that is not numeric.
  EXPECT_FALSE(pf::scriptHostLookup(*device, "bad name", {{"10.0.0.1"}, {}}));
  EXPECT_FALSE(pf::scriptHostLookup(*device, "gw.example.test", {{"not-an-address"}, {}}));
  ASSERT_TRUE(pf::scriptHostLookup(*device, "gw.example.test", {{"10.0.0.1"}, {}}));
  ASSERT_TRUE(pf::scriptHostLookup(*device, "GW.EXAMPLE.TEST", {{"10.0.0.2"}, {}}));
  pf::CFHostRef host = pf::CFHostCreateWithName("gw.example.test");
  ASSERT_TRUE(pf::CFHostStartInfoResolution(host, pf::kCFHostAddresses, nullptr));
  EXPECT_EQ(addressTexts(host), std::vector<std::string>{"10.0.0.2"});
  ASSERT_TRUE(pf::clearHostLookupScript(*device));
  EXPECT_FALSE(
      pf::CFHostStartInfoResolution(pf::CFHostCreateWithName("gw.example.test"), pf::kCFHostAddresses, nullptr));
}

}  // namespace

namespace {

// The client runs on the thread whose run loop the host is scheduled on.
TEST_F(HostTest, ClientRunsOnTheSchedulingThread) {
  ASSERT_TRUE(pf::scriptHostLookup(*device, "gw.example.test", {{"10.4.4.4"}, {}}));
  std::thread::id clientThread;
  std::thread::id workerThread;
  std::vector<std::string> seen;
  // The worker writes the three locals without a lock; the join orders those writes before the
  // test thread reads them.
  std::thread worker([&] {
    workerThread = std::this_thread::get_id();
    pf::CFHostRef host = pf::CFHostCreateWithName("gw.example.test");
    bool done = false;
    pf::CFHostSetClient(host, [&](const pf::CFHostRef& resolved, pf::CFHostInfoType, const pf::CFStreamError*) {
      clientThread = std::this_thread::get_id();
      seen = addressTexts(resolved);
      done = true;
    });
    pf::CFHostScheduleWithRunLoop(host, pf::RunLoop::current(), pf::kDefaultRunLoopMode);
    // A failed assertion returns from this lambda only. The test still joins the worker and then
    // fails on the empty address list.
    ASSERT_TRUE(pf::CFHostStartInfoResolution(host, pf::kCFHostAddresses, nullptr));
    // Bounded, so a callback that never comes ends in failed expectations and not in a hang:
    // clientThread then keeps the default id, which no running thread has.
    for (int turns = 0; !done && turns < 100; ++turns) pf::RunLoop::current().runOnce();
    pf::CFHostUnscheduleFromRunLoop(host, pf::RunLoop::current(), pf::kDefaultRunLoopMode);
  });
  worker.join();
  EXPECT_EQ(clientThread, workerThread);
  EXPECT_EQ(seen, std::vector<std::string>{"10.4.4.4"});
}

}  // namespace
