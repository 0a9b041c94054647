// The clipboard under the whitelist policy against the plain one, in one run:
// a 4 KiB text copied (setString:) and pasted (string) through the proxy the
// app gets from +generalPasteboard, under policy 2 (the copy becomes the
// sealed secure copy item, with a keybag entry for this app and one other
// managed app, and the paste opens it) and under policy 1 (both pass to the
// system).
//
//   ClipboardCopy/2 against ClipboardCopy/1: target at most 1.5x.
//   ClipboardPaste/2 against ClipboardPaste/1: target at most 4x in every
//   repetition (every secure paste decodes the item on the pasteboard again:
//   nothing of it is kept between pastes); the row is
//   ClipboardPasteAlternating's "secure/plain", the same pastes in
//   alternating blocks, the ratio of the median blocks.
//
// The engine runs on the tests' recording companions (tests/dlp/
// ClipboardHost.cpp), so this program is built only in a tree with the
// tests. The SDK logs at its default level, Status. The machine is shared:
// run with --benchmark_repetitions=N for medians.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Ratios.h"
#include "base/LWLog.h"
#include "dlp/pasteboard/UIPasteboard+LWMessages.h"
#include "tests/dlp/ClipboardHost.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace pm = pf::msg::UIPasteboard;
using cliptest::ClipboardHost;

constexpr const char* kOtherManagedApp = "com.example.tasks";

std::string fourKiBText() {
  const std::string line = "Meeting notes: call the printer vendor about the quote, then file it.\n";
  std::string text;
  while (text.size() < 4096) text += line;
  text.resize(4096);
  return text;
}

struct Clipboard {
  lwtest::InProcessApp app;
  ClipboardHost host{cliptest::HostOptions{
      .policy = 2, .keys = {{kOtherManagedApp, cliptest::securePasteboardKeyFor(kOtherManagedApp)}}}};
  const std::string text = fourKiBText();
  Clipboard() { LWLog::setLogLevel(LWLogLevelStatus); }
};
// Made and ended by main, before the platform's own statics go.
Clipboard* gClipboard = nullptr;
Clipboard& clipboard() { return *gClipboard; }

// Whether the copy took the road of POLICY: the secure item alone under 2,
// the plain text under 1.
bool copiedUnder(std::int64_t policy, const std::string& text) {
  const bool secure = pm::dataForPasteboardType(ClipboardHost::real(), kLWSecureCopyType).has_value();
  const bool plain = pm::string(ClipboardHost::real()) == text;
  return policy == 2 ? secure && !plain : plain && !secure;
}

void ClipboardCopy(benchmark::State& state) {
  Clipboard& c = clipboard();
  const std::int64_t policy = state.range(0);
  c.host.setPolicy(policy);
  const pf::Id general = ClipboardHost::general();
  for (auto _ : state) pm::setString(general, c.text);
  if (!copiedUnder(policy, c.text)) state.SkipWithError("the copy did not take the policy's road");
}

void ClipboardPaste(benchmark::State& state) {
  Clipboard& c = clipboard();
  const std::int64_t policy = state.range(0);
  c.host.setPolicy(policy);
  const pf::Id general = ClipboardHost::general();
  pm::setString(general, c.text);
  if (!copiedUnder(policy, c.text)) state.SkipWithError("the copy did not take the policy's road");
  std::optional<std::string> pasted;
  for (auto _ : state) {
    pasted = pm::string(general);
    benchmark::DoNotOptimize(pasted);
  }
  if (pasted != c.text) state.SkipWithError("the paste did not answer the copied text");
}

// Pastes under policy 2 and policy 1 in alternating blocks (the copy for
// each block made outside the timing), each block timed on the wall clock;
// the ratio of the sides' median blocks (lwbench::medianBlocks), so that a
// block another process disturbed moves neither side.
void ClipboardPasteAlternating(benchmark::State& state) {
  constexpr int kBlocks = 101;
  constexpr int kPastes = 50;
  Clipboard& c = clipboard();
  const pf::Id general = ClipboardHost::general();
  using Clock = std::chrono::steady_clock;
  auto pasteBlock = [&](std::int64_t policy) {
    c.host.setPolicy(policy);
    pm::setString(general, c.text);
    if (!copiedUnder(policy, c.text)) state.SkipWithError("the copy did not take the policy's road");
    std::optional<std::string> pasted;
    const auto t0 = Clock::now();
    for (int i = 0; i < kPastes; ++i) {
      pasted = pm::string(general);
      benchmark::DoNotOptimize(pasted);
    }
    const auto elapsed = Clock::now() - t0;
    if (pasted != c.text) state.SkipWithError("the paste did not answer the copied text");
    return std::chrono::duration<double>(elapsed).count();
  };
  double secureBlock = 0, plainBlock = 0;
  for (auto _ : state)
    lwbench::medianBlocks(
        kBlocks, [&] { return pasteBlock(2); }, [&] { return pasteBlock(1); }, &secureBlock, &plainBlock);
  state.counters["secure/plain"] = secureBlock / plainBlock;
}

}  // namespace

int main(int argc, char** argv) {
  Clipboard c;
  gClipboard = &c;
  for (std::int64_t policy : {1, 2}) {
    benchmark::RegisterBenchmark("ClipboardCopy", ClipboardCopy)->Arg(policy)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ClipboardPaste", ClipboardPaste)->Arg(policy)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("ClipboardPasteAlternating", ClipboardPasteAlternating)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  return lwbench::runWithRatios(argc, argv,
                                {{"ClipboardCopy/2", "ClipboardCopy/1"}, {"ClipboardPaste/2", "ClipboardPaste/1"}});
}
