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
    const auto* field = google::protobuf::DescriptorPool::generated_pool()->FindExtensionByNumber(extended, number);
    owned.push_back(std::make_unique<lwpb::ExtensionOf<V>>(field));
    ordered.push_back(owned.back().get());
  }

  Root() {
    lwpb::wire::quietLibraryLogs();
    using namespace lw::wire;
    const Descriptor* config = PBLWConfiguration::descriptor();
    const Descriptor* report = PBLWReport::descriptor();
    make<PBLWDocumentInteractionPolicy>(config, 100);
    make<PBLWClipboardPolicy>(config, 101);
    make<PBLWPrintPolicy>(config, 102);
    make<PBLWAuthPolicy>(config, 103);
    make<PBLWTunnelingPolicy>(config, 104);
    make<PBLWAppConfigPolicy>(config, 105);
    make<PBLWPasscodePolicy>(config, 106);
    make<PBLWScreenCapturePolicy>(config, 107);
    make<PBLWEncryptionPolicy>(config, 108);
    make<PBLWAgentCapabilitiesPolicy>(config, 109);
    make<PBLWManaged>(config, 110);
    make<PBLWLockdownPolicy>(config, 111);
    make<PBLWLocalCompliancePolicy>(config, 112);
    make<PBLWDragAndDropPolicy>(config, 113);
    make<PBLWClientTLSConfiguration>(config, 114);
    make<PBLWAppVersionReport>(report, 100);
    make<PBLWAppConfigurationsReport>(report, 101);
    make<PBLWAppAnalyticsReport>(report, 102);
    make<PBLWAppQuorvaneReport>(report, 103);
    make<PBLWAgentConfigurationsReport>(report, 104);
    for (const auto* d : ordered) registry.addExtension(*d);
  }
};

// Made once, even when several threads arrive together; never destroyed, so
// descriptors stay valid through process exit.
const Root& root() {
  static const Root* r = new Root();
  return *r;
}

}  // namespace

const lwpb::ExtensionRegistry& LanternwayRoot::extensionRegistry() { return root().registry; }

void LanternwayRoot::registerAllExtensions(lwpb::ExtensionRegistry& registry) {
  for (const auto* d : root().ordered) registry.addExtension(*d);
}

const std::vector<const lwpb::ExtensionDescriptor*>& LanternwayRoot::allExtensions() { return root().ordered; }

namespace lwpb {

const ExtensionDescriptor* rootExtensionFor(const google::protobuf::Descriptor* valueType) {
  for (const auto* d : root().ordered) {
    if (d->messageType() == valueType) return d;
  }
  return nullptr;
}

}  // namespace lwpb
