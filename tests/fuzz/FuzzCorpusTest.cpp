// Every seed of every fuzz corpus through its fuzz entry point, as the
// libFuzzer programs run them (a broken promise aborts the test). The seeds
// also hold to their names: "ok-" ones are accepted by the reader and
// "bad-" ones refused, so the corpora keep reaching past the first check.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "GatewayFile.h"
#include "PolicyFile.h"
#include "engine/bus/LWAppInterfaceBusAnswerQuery.h"
#include "fuzz/FuzzEntries.h"
#include "fuzz/entries/DragFixture.h"
#include "keys/securefile/LWSecureFileBlocks.h"
#include "keys/securefile/LWUnwrappedFile.h"
#include "keys/securefile/LWWrappedAppKey.h"
#include "platform/coding/KeyedUnarchiver.h"
#include "platform/device/PasteboardStore.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/Env.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/detail/DragLoads.h"
#include "platform/uikit/detail/ItemTransfer.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Class.h"
#include "platform/foundation/URL.h"
#include "platform/security/KeychainStore.h"
#include "policy/LanternwayRoot.h"
#include "policy/PBLWSchema.h"
#include "tests/support/TestVectors.h"

namespace {

namespace fs = std::filesystem;
using Seed = std::vector<std::uint8_t>;

// A view into the seed's own bytes without a copy, so it must not outlive the seed.
std::string_view text(const Seed& seed) { return {reinterpret_cast<const char*>(seed.data()), seed.size()}; }

template <class M>
bool readsAs(const Seed& seed) {
  return M::parseFromData(text(seed), LanternwayRoot::extensionRegistry()).ok();
}

// Only the listed classes are allowed, so an archive whose root is of another class counts as
// refused even if it is well formed. No error is asked for, since a null result already says no.
bool decodesAsArchive(const Seed& seed) {
  std::vector<pf::Class*> classes;
  for (const char* name :
       {"NSDictionary", "NSArray", "NSString", "NSNumber", "NSData", "NSDate", "NSURL", "UIColor", "NSNull"})
    classes.push_back(pf::lookUpClass(name));
  return pf::msg::NSKeyedUnarchiver::unarchivedObjectOfClasses(pf::KeyedUnarchiver::runtimeClass(), classes,
                                                               pf::make<pf::Data>(pf::Bytes(pf::ByteView(seed))),
                                                               nullptr) != nullptr;
}

// The framing and the type of a wrapped keystore read (the keys are not there).
bool framesAsKeystore(const Seed& seed) {
  // The test is on the error and not on the result: without the keys a well-framed keystore still
  // ends in an error, but one with a code other than 0. Code 0 means that the framing was refused,
  // and no error at all also counts as not accepted.
  std::optional<pf::Error> error;
  (void)LWWrappedAppKey::retriveCryptoKeysForLWFileEncryptionFromData(pf::ByteView(seed), nullptr, &error);
  return error && error->code() != 0;
}

// A header seed without the fuzzer's aids, under the entry's fixed keys.
bool validatesAsHeader(const Seed& seed) {
  // Byte 0 must be 0, byte 1 is the length of the name, then come the name and the header. With a
  // length of 3 the name is bytes 2 to 4 and the header starts at byte 5. The size is tested
  // first, so the two leading bytes exist before they are read.
  if (seed.size() < 2 || seed[0] != 0 || seed.size() < 2u + seed[1]) return false;
  unsigned char keys[LW_SF_KEYSET_LENGTH];
  // Gives 3, 8, 13 and so on, cut to eight bits. The pattern must stay the same as in the fuzz
  // entry, or seeds made under its keys no longer validate here.
  for (std::size_t i = 0; i < sizeof keys; ++i) keys[i] = static_cast<unsigned char>(i * 5 + 3);
  const std::string name(reinterpret_cast<const char*>(seed.data() + 2), seed[1]);
  std::vector<unsigned char> header(LW_SF_BLOCK_SIZE, 0);
  // Copies at most one block: a shorter header keeps the zeros behind it, and bytes past the block
  // are left out.
  std::copy_n(seed.begin() + 2 + seed[1], std::min<std::size_t>(header.size(), seed.size() - 2 - seed[1]),
              header.begin());
  return LWSFBValidateHdr(header.data(), name, nullptr, keys) == 0;
}

// A pasteboard file that the store reads as written, not as an empty one.
bool readsAsPasteboard(const Seed& seed) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("lw-corpus-pasteboard-" + std::to_string(::getpid()));
  pf::PasteboardStore store(folder);
  const pf::PasteboardKey general = pf::PasteboardKey::general();
  EXPECT_TRUE(pf::Env::posix().makeDirectories(folder).ok());
  EXPECT_TRUE(pf::Env::posix().writeFileInPlace(store.fileFor(general), pf::ByteView(seed), false).ok());
  // The capture starts before the read, because a damaged file can read as an empty pasteboard and
  // then only the log tells. The text searched for must stay in step with the store's message.
  pf::SystemLogCapture log;
  const bool read = store.read(general).ok() && !log.contains("does not read back");
  (void)pf::Env::posix().removeAll(folder);
  return read;
}

// A load request that the serving source takes (and answers).
bool takenAsDragRequest(const Seed& seed) {
  lwfuzz::DragFixture& fixture = lwfuzz::dragFixture();
  const fs::path request = fixture.device->runDirectory() / "drag" / "loads" / "SEED-1.plist";
  EXPECT_TRUE(pf::Env::posix().makeDirectories(request.parent_path()).ok());
  EXPECT_TRUE(pf::Env::posix().writeFileInPlace(request, pf::ByteView(seed), false).ok());
  // The callback runs the answer at once instead of queueing it, so the work is done before the
  // request and answer files are removed below.
  const bool taken = pf::detail::takeDragRequest(fixture.drag, request.filename().string(),
                                                 [](std::function<void()> answer) { answer(); });
  (void)pf::Env::posix().remove(request);
  (void)pf::Env::posix().remove(fixture.device->runDirectory() / "drag" / "answers" / "SEED-1.plist");
  return taken;
}

// An answer that replays as data.
bool replaysAsData(const Seed& seed) {
  // The order guards each step: the plist must have been read before it is dereferenced, and must
  // be a dictionary before it is replayed.
  auto read = pf::Plist::read(pf::ByteView(seed));
  return read && read->isDictionary() && pf::detail::replayedRepresentation(*read, "public.utf8-plain-text").data;
}

// Holds only pointers to literals and functions, so the copies that the test parameters make stay
// valid. The predicates must capture nothing, or they would not convert to the function pointer.
struct Corpus {
  const char* name;  // fuzz/corpus/<name>, fuzz_<name>
  int (*entry)(const std::uint8_t*, std::size_t);
  bool (*accepts)(const Seed&);  // whether the reader takes the seed (a wire seed: as any root)
};

// A new corpus needs a row here and a folder of the same name, since listing a missing folder
// throws.
const Corpus kCorpora[] = {
    {"plist", lwFuzzPlist, [](const Seed& s) { return pf::Plist::read(pf::ByteView(s)).has_value(); }},
    {"url", lwFuzzURL, [](const Seed& s) { return pf::URL::parse(text(s)).has_value(); }},
    {"wire", lwFuzzWire,
     [](const Seed& s) {
       // One matching root is enough to accept a seed, so a "bad-" seed must fail to parse as all
       // six.
       return readsAs<PBLWAppConfigurationsCollection>(s) || readsAs<PBLWAppReportsCollection>(s) ||
              readsAs<PBLWConfiguration>(s) || readsAs<PBLWReport>(s) || readsAs<PBLWAppCheckin>(s) ||
              readsAs<PBLWAppCheckinResponse>(s);
     }},
    {"keychain", lwFuzzKeychain,
     [](const Seed& s) { return pf::detail::decodeKeychainItems(pf::ByteView(s)).damage == pf::errSecSuccess; }},
    {"archive", lwFuzzKeyedArchive, decodesAsArchive},
    {"qvki", lwFuzzWrappedKeystore, framesAsKeystore},
    {"qvfe", lwFuzzWrappedDocument,
     [](const Seed& s) { return LWReadWrappedDocumentParts(pf::ByteView(s)).error == -1; }},
    {"sfheader", lwFuzzSecureFileHeader, validatesAsHeader},
    {"image", lwFuzzImage, [](const Seed& s) { return pf::Image::withData(pf::ByteView(s)) != nullptr; }},
    {"busanswer", lwFuzzBusAnswer, [](const Seed& s) { return !LWReadBusAnswerQuery(text(s)).refused; }},
    {"pasteboard", lwFuzzPasteboardStore, readsAsPasteboard},
    {"dragrequest", lwFuzzDragLoadRequest, takenAsDragRequest},
    {"draganswer", lwFuzzDragLoadAnswer, replaysAsData},
    {"dragsession", lwFuzzDragSession,
     [](const Seed& s) { return pf::detail::readLiftedDrag(pf::ByteView(s)).has_value(); }},
    {"extensionrequest", lwFuzzExtensionRequest,
     [](const Seed& s) {  // taken: a request that reads as a dictionary
       auto read = pf::Plist::read(pf::ByteView(s));
       return read && read->isDictionary();
     }},
    {"gateway", lwFuzzGatewayFile, [](const Seed& s) { return example::parseGatewayText(text(s)).has_value(); }},
    {"policy", lwFuzzPolicyFile,
     [](const Seed& s) { return example::parsePolicyText(text(s), "/policies", nullptr).has_value(); }},
};

// Names the corpus in test names and messages.
void PrintTo(const Corpus& corpus, std::ostream* out) { *out << corpus.name; }

Seed readSeed(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Seed(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> seedsOf(const Corpus& corpus) {
  std::vector<fs::path> seeds;
  // Takes regular files directly in the folder and does not go into subfolders.
  for (const auto& entry : fs::directory_iterator(lwtest::sourcePath("fuzz/corpus") / corpus.name))
    if (entry.is_regular_file()) seeds.push_back(entry.path());
  // Directory order is unspecified; sorting makes the seeds run in the same order each time.
  std::sort(seeds.begin(), seeds.end());
  return seeds;
}

class FuzzCorpus : public ::testing::TestWithParam<Corpus> {};

}  // namespace

TEST_P(FuzzCorpus, EverySeedRunsThroughTheEntryAndHoldsToItsName) {
  const Corpus& corpus = GetParam();
  const std::vector<fs::path> seeds = seedsOf(corpus);
  int accepted = 0, refused = 0;
  for (const fs::path& path : seeds) {
    SCOPED_TRACE(path.filename().string());
    const Seed seed = readSeed(path);
    // An empty seed may pass a null pointer with size 0, which the entry must accept as input.
    EXPECT_EQ(corpus.entry(seed.data(), seed.size()), 0);
    const std::string name = path.filename().string();
    // A seed with neither prefix still runs through the entry, but its acceptance is not checked
    // and it adds to neither count.
    if (name.starts_with("ok-")) {
      EXPECT_TRUE(corpus.accepts(seed));
      ++accepted;
    } else if (name.starts_with("bad-")) {
      EXPECT_FALSE(corpus.accepts(seed));
      ++refused;
    }
  }
  // The minimum counts also make an empty folder fail, where the loop above would check nothing.
  EXPECT_GE(accepted, 3) << "the corpus needs valid seeds to start from";
  EXPECT_GE(refused, 2) << "the corpus needs refused seeds at the edges";
}

// The corpus name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Corpora, FuzzCorpus, ::testing::ValuesIn(kCorpora),
                         [](const auto& info) { return std::string(info.param.name); });
