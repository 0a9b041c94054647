// Wire bytes from outside, read as each root message of the schema: a refusal
// names its error; whatever is read (required fields or not) writes bytes
// that read back to an equal message and the same bytes; the fast read
// agrees with the exact one.
//
// A field that declares far more bytes than any input holds costs each of
// the two dozen reads a buffer of tens of MiB before it is found short; such
// an input is read once, as one root, so the run keeps a useful speed.

#include <cstdint>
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

// Declared lengths past this are beyond any input the fuzzer makes.
constexpr std::uint64_t kLargestDeclaredLength = 1u << 20;

// Whether a length-delimited field of BYTES, or of a payload that reads as
// fields, declares more than kLargestDeclaredLength. Stops where the bytes
// stop reading as fields.
bool declaresHugeLength(std::string_view bytes, int depth = 0) {
  auto varint = [&](std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64 && !bytes.empty(); shift += 7) {
      const auto byte = static_cast<std::uint8_t>(bytes.front());
      bytes.remove_prefix(1);
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      if (!(byte & 0x80)) return true;
    }
    return false;
  };
  std::uint64_t tag = 0, value = 0;
  while (!bytes.empty() && varint(tag)) {
    switch (tag & 7) {
      case 0:
        if (!varint(value)) return false;
        break;
      case 1:
      case 5: {
        const std::size_t width = (tag & 7) == 1 ? 8 : 4;
        if (bytes.size() < width) return false;
        bytes.remove_prefix(width);
        break;
      }
      case 2:
        if (!varint(value)) return false;
        if (value > kLargestDeclaredLength) return true;
        if (value > bytes.size()) return false;
        if (depth < 16 && declaresHugeLength(bytes.substr(0, value), depth + 1)) return true;
        bytes.remove_prefix(value);
        break;
      case 3:
      case 4: break;
      default: return false;
    }
  }
  return false;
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
  if (size < kLargestDeclaredLength && declaresHugeLength(bytes)) {
    checkRead<PBLWConfiguration>(bytes, LanternwayRoot::extensionRegistry());
    return 0;
  }
  checkRoot<PBLWAppConfigurationsCollection>(bytes);
  checkRoot<PBLWAppReportsCollection>(bytes);
  checkRoot<PBLWConfiguration>(bytes);
  checkRoot<PBLWReport>(bytes);
  checkRoot<PBLWAppCheckin>(bytes);
  checkRoot<PBLWAppCheckinResponse>(bytes);
  return 0;
}
