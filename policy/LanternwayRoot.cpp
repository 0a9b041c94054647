/*
 * Builds the table that ties each policy or report payload type to its extension number, and
 * serves it as a registry, an ordered list and a lookup by message type. All of them read one
 * Root, made on first use and constant afterwards, so callers need no lock. A new payload needs
 * its own make line in the Root constructor.
 */
#include "policy/LanternwayRoot.h"

#include <memory>

#include "policy/LanternwaySchema.pb.h"
#include "policy/PBLWMessage.h"
#include "policy/PBLWWire.h"

namespace {

using google::protobuf::Descriptor;

struct Root {
  std::vector<std::unique_ptr<lwpb::ExtensionDescriptor>> owned;
  std::vector<const lwpb::ExtensionDescriptor*> ordered;
  lwpb::ExtensionRegistry registry;

  template <class V>
  void make(const Descriptor* extended, int number) {
    // The number must be the one the schema declares for this extended message; the pool returns
    // null for one it does not know.
    const auto* field = google::protobuf::DescriptorPool::generated_pool()->FindExtensionByNumber(extended, number);
    owned.push_back(std::make_unique<lwpb::ExtensionOf<V>>(field));
    // Points at the heap object, not at the vector's slot, so it stays valid when owned grows.
    ordered.push_back(owned.back().get());
  }

  Root() {
    lwpb::wire::quietLibraryLogs();
    namespace wire = lw::wire;
    const Descriptor* config = wire::PBLWConfiguration::descriptor();
    const Descriptor* report = wire::PBLWReport::descriptor();
    make<wire::PBLWDocumentInteractionPolicy>(config, 100);
    make<wire::PBLWClipboardPolicy>(config, 101);
    make<wire::PBLWPrintPolicy>(config, 102);
    make<wire::PBLWAuthPolicy>(config, 103);
    make<wire::PBLWTunnelingPolicy>(config, 104);
    make<wire::PBLWAppConfigPolicy>(config, 105);
    make<wire::PBLWPasscodePolicy>(config, 106);
    make<wire::PBLWScreenCapturePolicy>(config, 107);
    make<wire::PBLWEncryptionPolicy>(config, 108);
    make<wire::PBLWAgentCapabilitiesPolicy>(config, 109);
    make<wire::PBLWManaged>(config, 110);
    make<wire::PBLWLockdownPolicy>(config, 111);
    make<wire::PBLWLocalCompliancePolicy>(config, 112);
    make<wire::PBLWDragAndDropPolicy>(config, 113);
    make<wire::PBLWClientTLSConfiguration>(config, 114);
    // Numbers start again at 100 because an extension number is unique only within the message it
    // extends: 100 on a configuration and 100 on a report are different payloads.
    make<wire::PBLWAppVersionReport>(report, 100);
    make<wire::PBLWAppConfigurationsReport>(report, 101);
    make<wire::PBLWAppAnalyticsReport>(report, 102);
    make<wire::PBLWAppQuorvaneReport>(report, 103);
    make<wire::PBLWAgentConfigurationsReport>(report, 104);
    for (const auto* d : ordered) registry.addExtension(*d);
  }
};

// Made once, even when several threads arrive together; never destroyed, so
// descriptors stay valid through process exit.
const Root& schemaRoot() {
  static const Root* r = new Root();
  return *r;
}

}  // namespace

const lwpb::ExtensionRegistry& LanternwayRoot::extensionRegistry() { return schemaRoot().registry; }

void LanternwayRoot::registerAllExtensions(lwpb::ExtensionRegistry& registry) {
  for (const auto* d : schemaRoot().ordered) registry.addExtension(*d);
}

const std::vector<const lwpb::ExtensionDescriptor*>& LanternwayRoot::allExtensions() { return schemaRoot().ordered; }

namespace lwpb {

const ExtensionDescriptor* rootExtensionFor(const google::protobuf::Descriptor* valueType) {
  for (const auto* d : schemaRoot().ordered) {
    // Compares descriptor addresses, which works because a generated type has a single descriptor.
    // A type that is no payload, such as PBLWReport itself, yields null.
    if (d->messageType() == valueType) return d;
  }
  return nullptr;
}

}  // namespace lwpb
