// A drag load answer file from outside, as a waiting receiver takes it: it is
// taken once (gone afterwards, whatever it holds); what does not read as a
// dictionary is reported unreadable, which fails the load at once; a
// dictionary replays as its data, or else as an error (its recorded one, or
// the provider's -1000), never both and never neither.

#include <string>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"
#include "fuzz/entries/DragFixture.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/objects/Data.h"
#include "platform/uikit/detail/ItemTransfer.h"

int lwFuzzDragLoadAnswer(const std::uint8_t* data, std::size_t size) {
  lwfuzz::DragFixture& fixture = lwfuzz::dragFixture();
  pf::Env& env = pf::unconfinedEnv();
  const auto answer = fixture.device->runDirectory() / "drag" / "answers" / "ANSWER-1.plist";
  LW_FUZZ_CHECK(env.makeDirectories(answer.parent_path(), 0700).ok());
  LW_FUZZ_CHECK(env.writeFileInPlace(answer, pf::ByteView(data, size), false).ok());

  bool unreadable = false;
  auto taken = pf::detail::takeRecord(answer, [&unreadable] { unreadable = true; });
  LW_FUZZ_CHECK(!env.stat(answer).ok());
  LW_FUZZ_CHECK(!pf::detail::takeRecord(answer, [] { LW_FUZZ_CHECK(false); }));
  const auto read = pf::Plist::read(pf::ByteView(data, size));
  const bool dictionary = read && read->isDictionary();
  LW_FUZZ_CHECK(taken.has_value() == dictionary && unreadable == !dictionary);
  if (!taken) return 0;

  // No app process runs here: a travelling file has nowhere to land and fails.
  pf::detail::LoadedData loaded = pf::detail::replayedRepresentation(*taken, "public.utf8-plain-text");
  LW_FUZZ_CHECK(!loaded.data != !loaded.error);
  const pf::Plist* bytes = taken->find("data");
  if (!taken->find("file") && bytes && bytes->asData()) {
    const auto* object = pf::objectAs<pf::Data>(loaded.data.get());
    LW_FUZZ_CHECK(object && object->bytes() == pf::ByteView(*bytes->asData()));
  } else {
    LW_FUZZ_CHECK(loaded.error.has_value());
    if (!taken->find("file") && taken->find("errorDomain"))
      LW_FUZZ_CHECK(loaded.error->code() == pf::detail::recordedError(*taken).code());
    else LW_FUZZ_CHECK(loaded.error->code() == -1000);
  }
  return 0;
}
