// A 4 KiB writeToFile:atomically: of NSData through the wrapper's
// file-protection hook (the write, then the protection forced on the new
// file) against the platform's own write of the same bytes (the system's
// implementation, reached by its sb_ name), in one run; the ratio is printed
// at the end. The machine is shared: run with --benchmark_repetitions=N for
// medians.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Ratios.h"
#include "BenchApp.h"
#include "platform/app/AppProcess.h"
#include "platform/app/FileManager.h"
#include "platform/device/Device.h"
#include "platform/objects/Data.h"
#include "platform/objects/PlistConversion.h"
#include "wrapper/Hooks/FileProtectionSandbox.h"

namespace {

namespace fs = std::filesystem;

struct World : bench::BenchApp {
  pf::Id data = pf::objectFromPlist(pf::Plist(pf::Bytes(4096, 0x5a)));
  std::string folder;
  World() {
    NSDataSandboxInit();
    folder = pf::searchPathForDirectory(pf::SearchPathDirectory::Documents);
  }
};
World& world() {
  static World w;
  return w;
}

void ProtectedWrite(benchmark::State& state) {
  World& w = world();
  const std::string path = w.folder + "/protected.bin";
  for (auto _ : state) benchmark::DoNotOptimize(pf::msg::NSData::writeToFileAtomically(w.data, path, true));
}
BENCHMARK(ProtectedWrite);

void PlatformWrite(benchmark::State& state) {
  World& w = world();
  const std::string path = w.folder + "/plain.bin";
  static const auto system = pf::prefixed(pf::msg::NSData::writeToFileAtomically, "sb_");
  for (auto _ : state) benchmark::DoNotOptimize(system(w.data, path, true));
}
BENCHMARK(PlatformWrite);

}  // namespace

int main(int argc, char** argv) { return lwbench::runWithRatios(argc, argv, {{"ProtectedWrite", "PlatformWrite"}}); }
