// A drag load request file from outside (any process may write the loads
// folder), as the serving source handles it: a request that is not a
// dictionary of this session from a receiver with a live drop is left alone;
// a taken one is removed and answered exactly once; the answer holds data
// only for a registered type whose visibility admits the receiver named, and
// then the loader's bytes.

#include <string>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"
#include "fuzz/entries/DragFixture.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/uikit/detail/ItemTransfer.h"

namespace {

std::string text(const pf::Plist& dict, const char* key) {
  const pf::Plist* value = dict.find(key);
  return value && value->asString() ? *value->asString() : std::string();
}

}  // namespace

int lwFuzzDragLoadRequest(const std::uint8_t* data, std::size_t size) {
  lwfuzz::DragFixture& fixture = lwfuzz::dragFixture();
  pf::Env& env = pf::unconfinedEnv();
  const auto drag = fixture.device->runDirectory() / "drag";
  const auto request = drag / "loads" / "REQUEST-1.plist";
  const auto answer = drag / "answers" / "REQUEST-1.plist";
  LW_FUZZ_CHECK(env.makeDirectories(request.parent_path(), 0700).ok());
  LW_FUZZ_CHECK(env.writeFileInPlace(request, pf::ByteView(data, size), false).ok());

  const auto read = pf::Plist::read(pf::ByteView(data, size));
  const std::string receiver = read && read->isDictionary() ? text(*read, "receiver") : std::string();
  const bool ours = read && read->isDictionary() && text(*read, "session") == "SESSION-A" &&
                    (receiver == "com.example.sibling" || receiver == "org.other.viewer");

  int answers = 0;
  const bool taken =
      pf::detail::takeDragRequest(fixture.drag, request.filename().string(), [&answers](std::function<void()> work) {
        ++answers;
        work();
      });
  LW_FUZZ_CHECK(taken == ours);
  LW_FUZZ_CHECK(answers == (taken ? 1 : 0));
  LW_FUZZ_CHECK(env.stat(request).ok() == !taken);
  // Taken once: the same name again is nothing.
  LW_FUZZ_CHECK(!pf::detail::takeDragRequest(fixture.drag, request.filename().string(),
                                             [](std::function<void()>) { LW_FUZZ_CHECK(false); }));
  if (!taken) {
    LW_FUZZ_CHECK(!env.stat(answer).ok());
    LW_FUZZ_CHECK(env.remove(request).ok());
    return 0;
  }
  auto answered = pf::detail::takeRecord(answer);
  LW_FUZZ_CHECK(answered.has_value());
  const pf::Plist* index = read->find("item");
  auto item = index ? index->asInt64() : std::nullopt;
  auto served = item && *item >= 0 && *item < 2
                    ? lwfuzz::servedTo(static_cast<std::size_t>(*item), text(*read, "type"), receiver)
                    : std::nullopt;
  const pf::Plist* bytes = answered->find("data");
  LW_FUZZ_CHECK(text(*answered, "type") == text(*read, "type"));
  if (served) {
    LW_FUZZ_CHECK(bytes && bytes->asData() && bytes->asData()->toString() == *served);
  } else {
    LW_FUZZ_CHECK(!bytes && !answered->find("file"));
    LW_FUZZ_CHECK(pf::detail::recordedError(*answered).code() == -1000);
  }
  return 0;
}
