/*
 * Runs a host app in the test process with the shared bus attached, and records each delegate
 * callback as a short event string beside the value it carried. A check-in goes out through the
 * bus to the client app's mailbox, where the test picks up the URL; the answer comes back in
 * through deliver, and the recorder shows what the bus made of it. Queued main-queue work has to
 * be drained before the mailbox is read, and the recorder is detached before the fixture goes
 * away.
 */
#include "tests/engine/bus/BusTestApp.h"

#include <openssl/sha.h>

#include "engine/bus/LWSDKSettingsMap.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "platform/device/URLMailbox.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace lwtest {
namespace {

namespace busDelegate = lw::msg::LWAppInterfaceBusDelegate;
using R = RecordingBusDelegate;

// An object of another class gives empty bytes, so a wrong type shows up as a failed comparison in
// the test.
pf::Bytes bytesOf(const pf::Id& data) {
  auto* sensitive = pf::objectAs<LWSensitiveData>(data.get());
  return sensitive ? pf::Bytes(sensitive->view()) : pf::Bytes();
}

// Callbacks store their value first and call this last, so an event in the journal means its field
// is already set. The lock covers the journal alone, not those fields.
void note(R* self, const std::string& event) {
  std::lock_guard<std::mutex> lock(self->mutex);
  self->journal.push_back(event);
}

}  // namespace

pf::Class* RecordingBusDelegate::runtimeClass() {
  // The function-local static builds the class on the first call; later calls return the same
  // pointer.
  static pf::Class* cls =
      pf::ClassBuilder("LWTestRecordingBusDelegate")
          .native<R>()
          .protocol(LWAppInterfaceBusDelegateProtocol())
          .method(busDelegate::didReceiveSettings,
                  [](R* self, pf::Sel, const pf::Id&, const pf::Id& settings) {
                    auto* map = pf::objectAs<LWSDKSettingsMap>(settings.get());
                    self->settings = map ? map->stringRepresentation() : "";
                    note(self, "settings");
                  })
          .method(busDelegate::didReceiveConfigurations,
                  [](R* self, pf::Sel, const pf::Id&, const pf::Id& data) {
                    auto plaintext = pf::objectAs<LWSensitiveData>(data);
                    // nullopt means no usable data came, which stays distinct from configurations
                    // that are present but empty. The event text differs too.
                    self->configurations =
                        plaintext ? std::optional<pf::Bytes>(pf::Bytes(plaintext->view())) : std::nullopt;
                    note(self, plaintext ? "configurations" : "configurations nil");
                  })
          .method(busDelegate::appVerificationFailed,
                  [](R* self, pf::Sel, const pf::Id&) { note(self, "verification failed"); })
          .method(busDelegate::didReceiveAppKey,
                  [](R* self, pf::Sel, const pf::Id&, const pf::Id& ak, const pf::Id& sk) {
                    self->appKey = bytesOf(ak);
                    self->sharedKey = bytesOf(sk);
                    note(self, "app key");
                  })
          .method(busDelegate::didReceiveFirstUnlockKey,
                  [](R* self, pf::Sel, const pf::Id&, const pf::Id& fk) {
                    self->firstUnlockKey = bytesOf(fk);
                    note(self, "first unlock key");
                  })
          .method(busDelegate::needsCheckin,
                  [](R* self, pf::Sel, const pf::Id&, bool waiting, bool force) {
                    self->needsCheckinWaiting = waiting;
                    self->needsCheckinForce = force;
                    note(self, "needs checkin");
                  })
          .method(busDelegate::willFlipToAgent, [](R* self, pf::Sel, const pf::Id&) { note(self, "will flip"); })
          .method(busDelegate::handleEncryptedActivityData,
                  [](R* self, pf::Sel, const pf::Id&, const pf::Bytes& data) {
                    self->activity = data;
                    note(self, "activity");
                    // The answer is given after recording, so refused data still appears in the
                    // journal and in activity.
                    return self->acceptActivity;
                  })
          .build();
  return cls;
}

std::shared_ptr<RecordingBusDelegate> RecordingBusDelegate::make() { return pf::make<RecordingBusDelegate>(); }

std::vector<std::string> RecordingBusDelegate::events() const {
  // The mutex is not mutable, so a const reader has to cast to lock it. The caller gets a copy
  // taken under the lock.
  std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(mutex));
  return journal;
}

// Empties the journal only. Settings, keys, configurations and activity keep their last values, so
// check the events before trusting a field after a clear.
void RecordingBusDelegate::clear() {
  std::lock_guard<std::mutex> lock(mutex);
  journal.clear();
}

namespace {
InProcessAppOptions hostOptions() {
  InProcessAppOptions options;
  options.bundleIdentifier = kBusHostBundleId;
  // Gives the scheme "lwcom.example.host", which the answer URLs in the tests must carry.
  options.urlSchemes = {std::string("lw") + kBusHostBundleId};
  options.bundle.executable = pf::Bytes::fromString(kBusHostExecutable);
  options.bundle.infoPlist.set("CFBundleDisplayName", pf::Plist(std::string("Host")));
  pf::InstalledApp client;
  client.bundleIdentifier = kBusClientBundleId;
  client.urlSchemes = {"lanternway"};
  options.otherApps.push_back(client);
  return options;
}
}  // namespace

BusTestApp::BusTestApp() : app_(hostOptions()) {
  application_ = app_.launch(nullptr);
  application_->becomeActive();
  bus_ = LWAppInterfaceBusImpl::sharedInstance();
  recorder_ = RecordingBusDelegate::make();
  bus_->setDelegate(recorder_);
}

BusTestApp::~BusTestApp() {
  // Detaching comes before draining, so work still queued cannot reach the recorder through the
  // bus. The drain runs while the app members are still alive.
  bus_->setDelegate(nullptr);
  pf::drainMainQueue();
}

std::vector<pf::URLDelivery> BusTestApp::takeURLs(const std::string& bundleIdentifier) {
  auto taken = pf::URLMailbox(app_.deviceRoot()).takeAll(bundleIdentifier);
  // A failed read and an empty mailbox both come back as an empty list.
  return taken ? *taken : std::vector<pf::URLDelivery>{};
}

std::optional<std::string> BusTestApp::checkIn(const pf::PlistDictionary& parameters) {
  if (!bus_->checkinWithParameters(parameters)) return std::nullopt;
  // Lets queued main-queue work finish before the mailbox is read.
  pf::drainMainQueue();
  auto urls = takeURLs(kBusClientBundleId);
  if (urls.empty()) return std::nullopt;
  // If several URLs are waiting, the last one is taken as this check-in's.
  return urls.back().url;
}

void BusTestApp::visitClientApp() {
  application_->resignActive();
  application_->enterBackground();
  // The application's own transition does not stand in for this call: the bus is told separately,
  // each time after the application has changed state.
  bus_->didEnterBackground();
  application_->enterForeground();
  bus_->didEnterForeground();
  application_->becomeActive();
}

LWBusURLOutcome BusTestApp::deliver(const std::string& url, const std::string& source) {
  auto parsed = pf::URL::parse(url);
  // A string that does not parse never reaches the bus and yields a default outcome.
  if (!parsed) return {};
  return bus_->handleURL(*parsed, source);
}

// Hashes the same text that hostOptions installs as the executable, giving the 32-byte SHA-256 a
// test can compare with.
pf::Bytes BusTestApp::executableDigest() {
  pf::Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(kBusHostExecutable.data()), kBusHostExecutable.size(), digest.data());
  return digest;
}

}  // namespace lwtest
