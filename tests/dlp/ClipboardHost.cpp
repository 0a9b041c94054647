/*
 * Stands up a running app with the engine inside it, for clipboard and drag tests. The constructor
 * launches the app, hands the engine a recording delegate, exchanges the pasteboard's methods, and
 * then applies policy, keys, unlocking and readiness in that order. Policy and configurations live
 * in the script and events in the journal, both owned by companions_, which the setters and
 * counters share. Policy has to be set before keys, because the clipboard configuration is built
 * from both. The destructor undoes the exchange, stops the engine and locks the keys again.
 */
#include "tests/dlp/ClipboardHost.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "dlp/pasteboard/UIPasteboard+LWMessages.h"
#include "base/LWLog.h"
#include "engine/hooks/LWMethodSwizzleUtil.h"
#include "engine/facade/Lanternway.h"
#include "engine/core/Lanternway_impl.h"
#include "keys/keymaster/LWKeymaster.h"
#include "platform/app/AppProcess.h"
#include "platform/dispatch/Queue.h"
#include "policy/store/LWAppConfigurationsHelper.h"
#include "policy/PBLWSchema.h"
#include "tests/policy/configurations/ConfigurationTestSupport.h"

namespace cliptest {
namespace {

namespace impl = lw::msg::Lanternway_impl;
namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;
namespace facade = lw::msg::Lanternway;

// Only 1 and 2 have a case of their own: 2 gives secure copy, 1 gives allowed, and another number,
// such as 0 or 7, gives blocked.
pf::Id clipboardConfiguration(std::int64_t policy, const std::map<std::string, pf::Bytes>& keys) {
  lw::wire::PBLWClipboardPolicy payload;
  payload.set_policy_type(policy == 2   ? lw::wire::PBLWClipboardPolicy::ClipboardSecureCopy
                          : policy == 1 ? lw::wire::PBLWClipboardPolicy::ClipboardAllowed
                                        : lw::wire::PBLWClipboardPolicy::ClipboardBlocked1);
  // The keys travel as a binary property list inside one string field, with bundle identifiers as
  // entry names. An empty map still writes a list, one without entries.
  pf::PlistDictionary entries;
  for (const auto& [name, key] : keys) entries.set(name, pf::Plist(key));
  auto bytes = pf::Plist(std::move(entries)).write(pf::PlistFormat::Binary);
  payload.set_secure_pasteboard_keys(std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  return configtest::make(configtest::with(payload, "clipboard-1"));
}

}  // namespace

pf::Bytes hmacSHA256(const pf::Bytes& key, const std::string& text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), out, &length);
  // The buffer has room for the largest digest; length cuts the result to the 32 bytes SHA-256
  // gives.
  return pf::Bytes(out, length);
}

// Depends on the identifier alone, so separate processes reach the same key without exchanging it.
pf::Bytes appKeyOf(const std::string& bundleIdentifier) {
  return hmacSHA256(pf::Bytes(32, 0x11), "app key of " + bundleIdentifier);
}

pf::Bytes securePasteboardKeyFor(const std::string& bundleIdentifier) {
  return hmacSHA256(appKeyOf(bundleIdentifier), "MintGuardedClipRingTab" + bundleIdentifier);
}

// The delegate's pointer to the journal has a deleter that does nothing, since companions_ owns
// the journal. companions_ is declared before delegate_, so it is built first and destroyed later.
ClipboardHost::ClipboardHost(HostOptions options)
    : delegate_(lwtest::TestDelegate::make(
          std::shared_ptr<lwtest::Journal>(&companions_.journal(), [](lwtest::Journal*) {}))) {
  app_ = pf::Application::main(delegate_);
  app_->finishLaunching();
  wrapperPrivate::initPrivateWithDelegateVersion(Lanternway::runtimeClass(), delegate_, std::nullopt);
  exchange({"UIPasteboard"});
  LWLog::setLogLevel(LWLogLevelDebug);
  setPolicy(options.policy);
  setKeys(options.keys);
  if (options.secureServices) unlockKeys();
  if (options.ready) becomeReady();
  // Work queued during setup runs before the journal and log are emptied, so a test sees only what
  // it causes itself.
  pf::drainMainQueue();
  companions_.journal().clear();
  log_.clear();
}

ClipboardHost::~ClipboardHost() {
  lw::msg::LWMethodSwizzleUtil::disableSwizzlingForClasses(LWMethodSwizzleUtil::runtimeClass(), std::nullopt);
  if (auto facade = Lanternway::shared()) facade::stop(facade);
  pf::drainMainQueue();
  LWKeymaster& keymaster = LWKeymaster::sharedInstance();
  if (!keymaster.isLocked()) keymaster.lock();
  pf::drainMainQueue();
}

// A configuration already built keeps its policy type until setKeys builds it again.
void ClipboardHost::setPolicy(std::int64_t policy) { companions_.script().policyValue = policy; }

void ClipboardHost::exchange(const std::vector<std::string>& classes) {
  lw::msg::LWMethodSwizzleUtil::swizzleClasses(LWMethodSwizzleUtil::runtimeClass(), classes);
}

void ClipboardHost::setKeys(const std::map<std::string, pf::Bytes>& keys) {
  companions_.script().configurations[101] = clipboardConfiguration(companions_.script().policyValue, keys);
}

void ClipboardHost::becomeReady() { impl::notifyLanternwayReadyState(Lanternway_impl::shared()); }

void ClipboardHost::lockKeys() {
  if (!LWKeymaster::sharedInstance().isLocked()) LWKeymaster::sharedInstance().lock();
}

void ClipboardHost::unlockKeys() {
  const std::string own = pf::AppProcess::require().bundleIdentifier();
  if (LWKeymaster::sharedInstance().isLocked())
    LWKeymaster::sharedInstance().unlockWithAppKey(appKeyOf(own), kSharedKey);
}

pf::Id ClipboardHost::general() { return pf::Pasteboard::general(); }

pf::Id ClipboardHost::real() {
  return lw::msg::UIPasteboard::lw_pasteboardWithName(pf::Pasteboard::runtimeClass(), *pf::UIPasteboardNameGeneral(),
                                                      false);
}

namespace {
// Notices may still wait on the main queue, so it is drained before counting. An entry counts only
// when it starts with the prefix.
int countEntries(lwtest::Journal& journal, const std::string& prefix) {
  pf::drainMainQueue();
  int count = 0;
  for (const std::string& entry : journal.entries())
    if (entry.rfind(prefix, 0) == 0) ++count;
  return count;
}
}  // namespace

int ClipboardHost::copyRefusals() { return countEntries(companions_.journal(), "copyAttempted:"); }

int ClipboardHost::dragNotices() { return countEntries(companions_.journal(), "dragAndDrop"); }

}  // namespace cliptest
