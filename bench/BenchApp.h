#pragma once

// A scratch device in a fresh temporary folder with one installed app whose
// process runs for the benchmark's lifetime; all of it goes at the end.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/app/AppProcess.h"
#include "platform/device/Device.h"

namespace bench {

struct BenchApp {
  static constexpr const char* kApp = "com.example.bench";
  std::filesystem::path root;
  std::shared_ptr<pf::Device> device;

  BenchApp() {
    std::string templ = (std::filesystem::temp_directory_path() / "lw-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) std::abort();
    root = templ;
    auto opened = pf::Device::open(root / "device");
    if (!opened) std::abort();
    device = *opened;
    if (!device->installApp({kApp, {"benchapp"}, {}}).ok()) std::abort();
    pf::AppProcess::start({device, kApp});
  }
  ~BenchApp() {
    pf::AppProcess::end();
    device.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;
};

}  // namespace bench
