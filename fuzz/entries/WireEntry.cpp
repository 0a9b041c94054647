// Wire bytes from outside, read as each root message of the schema: a refusal
// names its error; whatever is read (required fields or not) writes bytes
// that read back to an equal message and the same bytes; the fast read
// agrees with the exact one.

#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"
#include "policy/LanternwayRoot.h"
#include "policy/PBLWSchema.h"

namespace {

template <class M>
void checkRead(std::string_view bytes, const lwpb::ExtensionRegistry& registry) {
  const auto parsed = M::parseFromData(bytes, registry);
  if (!parsed) LW_FUZZ_CHECK(!parsed.error().name.empty());

  typename M::BuilderType builder;
  if (!builder.mergeFromData(bytes, registry)) {
    LW_FUZZ_CHECK(!parsed);
    return;
  }
  const M partial = builder.buildPartial();
  const std::string written = partial.data();
  LW_FUZZ_CHECK(written.size() == partial.serializedSize());
  (void)partial.description();
  (void)partial.hash();

  typename M::BuilderType again;
  LW_FUZZ_CHECK(again.mergeFromData(written, registry).ok());
  const M reread = again.buildPartial();
  LW_FUZZ_CHECK(reread.data() == written);
  LW_FUZZ_CHECK(reread == partial);
  if (parsed) LW_FUZZ_CHECK(*parsed == partial);
}

// libProtobuf's own reader, taken when a scan proves it equal, against the
// exact reader.
template <class M>
void checkFastReadAgrees(std::string_view bytes) {
  const lwpb::ExtensionRegistry& registry = LanternwayRoot::extensionRegistry();
  const auto fast = M::parseFromData(bytes, registry);
  lwpb::wire::setFastReadsEnabled(false);
  const auto exact = M::parseFromData(bytes, registry);
  lwpb::wire::setFastReadsEnabled(true);
  LW_FUZZ_CHECK(fast.ok() == exact.ok());
  if (fast) {
    LW_FUZZ_CHECK(fast->data() == exact->data());
  } else {
    LW_FUZZ_CHECK(fast.error().name == exact.error().name);
  }
}

template <class M>
void checkRoot(std::string_view bytes) {
  checkRead<M>(bytes, LanternwayRoot::extensionRegistry());
  checkRead<M>(bytes, lwpb::ExtensionRegistry::emptyRegistry());
  checkFastReadAgrees<M>(bytes);
}

}  // namespace

int lwFuzzWire(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkRoot<PBLWAppConfigurationsCollection>(bytes);
  checkRoot<PBLWAppReportsCollection>(bytes);
  checkRoot<PBLWConfiguration>(bytes);
  checkRoot<PBLWReport>(bytes);
  checkRoot<PBLWAppCheckin>(bytes);
  checkRoot<PBLWAppCheckinResponse>(bytes);
  return 0;
}
