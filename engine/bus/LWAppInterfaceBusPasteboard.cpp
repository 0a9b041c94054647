// The SDK's general-pasteboard items shared with the client app. Every access
// goes through the staging manager, which writes at the engine's flush.

#include "engine/interfaces/LWPasteboardStaging.h"
#include "engine/bus/LWAppInterfaceBus.h"
#include "base/LWLog.h"
#include "keys/Tools/LWCryptoData.h"
#include "platform/app/PerProcess.h"

namespace {

// The type names with the bundle identifier, formatted once per app process.
struct TypeNames {
  // The activity type has no field here: it takes no bundle identifier and is passed on as the
  // bare constant.
  std::string configurations, reports, logs;
};

// A type format with its "%@" filled in.
std::string filled(std::string format, const std::string& bundleIdentifier) {
  // Replaces the first "%@" only. The format must contain one, because find() would otherwise give
  // npos and replace() would throw std::out_of_range. "a.%@" with "b" becomes "a.b".
  return format.replace(format.find("%@"), 2, bundleIdentifier);
}

}  // namespace

// The names are made on the first call in a process and then kept, so a different identifier
// passed later in that process has no effect. The slot is never deleted, so no static destructor
// runs for it at exit.
static const TypeNames& typeNames(const std::string& bundleIdentifier) {
  static auto* slot = new pf::PerProcess<TypeNames>();
  return *slot->get([&] {
    return std::make_shared<TypeNames>(TypeNames{filled(kLWPasteboardTypeConfigurations, bundleIdentifier),
                                                 filled(kLWPasteboardTypeReports, bundleIdentifier),
                                                 filled(kLWPasteboardTypeLogs, bundleIdentifier)});
  });
}

// The first three are given as raw formats with "%@" still in them, so they differ from the filled
// names under which those items are staged and read.
std::set<std::string> LWAppInterfaceBusImpl::lwPasteboardTypePrefixes() {
  return {kLWPasteboardTypeConfigurations, kLWPasteboardTypeReports, kLWPasteboardTypeLogs, kLWPasteboardTypeActivity};
}

void LWAppInterfaceBusImpl::stage(const std::optional<pf::Bytes>& data, const std::string& type) {
  LWPasteboardStaging::shared().updatePasteboardWithData(data, type);
}

// Stages the bytes as given. Unlike writeReports() nothing is encrypted here, so the caller must
// hand over data that is already sealed.
void LWAppInterfaceBusImpl::stageLogs(const pf::Bytes& sealed) {
  stage(sealed, typeNames(mainBundleIdentifier()).logs);
}

// The delegate gets exactly one message whatever happens: the decrypted data, or a null Id when
// there is none.
void LWAppInterfaceBusImpl::readConfigurations() {
  namespace busDelegate = lw::msg::LWAppInterfaceBusDelegate;
  std::shared_ptr<LWSensitiveData> key = busKey();
  std::optional<std::vector<pf::Bytes>> items =
      LWPasteboardStaging::shared().readDataForPasteboardType(typeNames(mainBundleIdentifier()).configurations);
  std::optional<LWSecretBytes> plain;
  // Only the first item is tried. A missing key, a missing or empty list and a failed decryption
  // all leave plain unset, so they share the failure branch below.
  if (key && items && !items->empty()) plain = LWAES256GCMDecryptBundle(key->view(), items->front());
  if (!plain) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Failed to decrypt configurations.",
                        "-[LWAppInterfaceBus readConfigurations]");
    tellDelegate(busDelegate::didReceiveConfigurations, pf::Id());
    return;
  }
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Configurations decrypted successfully.",
                      "-[LWAppInterfaceBus readConfigurations]");
  tellDelegate(busDelegate::didReceiveConfigurations, pf::Id(plain->sensitiveData()));
}

// True means that the reports were sealed and handed to staging, not that they are on the
// pasteboard yet. Empty input and a failed seal give false before anything is staged.
bool LWAppInterfaceBusImpl::writeReports(const pf::Bytes& reports) {
  if (reports.empty()) return false;
  std::optional<pf::Bytes> sealed = sealUnderBusKey(reports);
  if (!sealed) return false;
  writeEncryptedReports(sealed);
  return true;
}

void LWAppInterfaceBusImpl::writeEncryptedReports(const std::optional<pf::Bytes>& sealed) {
  // An absent value is dropped here and never reaches stage().
  if (sealed) stage(sealed, typeNames(mainBundleIdentifier()).reports);
}

// Seals under the caller's key, not the bus key that the reports use. Without a key, or when
// sealing fails, it returns with nothing staged.
void LWAppInterfaceBusImpl::writeActivityData(const pf::Bytes& record, const std::optional<pf::Bytes>& key) {
  if (!key) return;
  std::optional<LWSealedBytes> sealed = LWAES256GCMEncryptBundle(*key, record);
  if (sealed) stage(pf::Bytes(pf::ByteView(*sealed)), kLWPasteboardTypeActivity);
}

std::optional<std::vector<pf::Bytes>> LWAppInterfaceBusImpl::readActivitiesWithKey(
    const std::optional<pf::Bytes>& key) {
  // The view is a local that lives through the call, so the pointer to it stays valid there. A
  // null pointer, not an empty view, is what marks a missing key.
  const pf::ByteView view = key ? pf::ByteView(*key) : pf::ByteView();
  return activitiesUnder(key ? &view : nullptr);
}

std::optional<std::vector<pf::Bytes>> LWAppInterfaceBusImpl::readActivitiesWithKey(const pf::SecretBytes* key) {
  const pf::ByteView view = key ? key->view() : pf::ByteView();
  return activitiesUnder(key ? &view : nullptr);
}

// The result tells two cases apart: nullopt means that no key was given, an empty vector that
// there was a key but nothing could be read with it. On success the vector holds one element, the
// plaintext of the first item.
std::optional<std::vector<pf::Bytes>> LWAppInterfaceBusImpl::activitiesUnder(const pf::ByteView* key) {
  // Not even the start of the key reaches the log.
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Reading activity from pasteboard with key starting with %@",
                      LWLog::redactBytes(key ? *key : pf::ByteView()));
  if (!key) return std::nullopt;
  std::optional<std::vector<pf::Bytes>> items =
      LWPasteboardStaging::shared().readDataForPasteboardType(kLWPasteboardTypeActivity);
  if (!items) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Cypher text from pasteboard is NOT of proper representation.",
                        "-[LWAppInterfaceBus readActivitiesWithKey:]");
    return std::vector<pf::Bytes>{};
  }
  if (items->empty()) return std::vector<pf::Bytes>{};
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Cypher text from pasteboard is of proper representation.",
                      "-[LWAppInterfaceBus readActivitiesWithKey:]");
  std::optional<LWSecretBytes> plain = LWAES256GCMDecryptBundle(*key, items->front());
  if (!plain) return std::vector<pf::Bytes>{};
  // The view points into plain, so the returned bytes are built from it before plain goes out of
  // scope.
  const pf::ByteView view = plain->view();
  return std::vector<pf::Bytes>{pf::Bytes(view)};
}
