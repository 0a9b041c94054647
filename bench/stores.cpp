// The stores whose cost could grow with what they hold, each beside its
// reference in the same run; the ratios are printed at the end.
//
//   KeychainAdd/N, KeychainQuery/N: secItemAdd (the item is deleted again
//     outside the timing) and secItemCopyMatching with data, with N items
//     stored; N is 10 and LW_BENCH_KEYCHAIN_ITEMS (10000 unless set).
//   KeychainQueryAfterOtherWrite/10000 against /100: the first
//     secItemCopyMatching after another OS process changed an item (outside
//     the timing), with 10,000 and 100 items stored: target at most 2x.
//   DefaultsSet/100000 against DefaultsSet/10: one key set in a domain of
//     100,000 and of 10 keys (the writes to disk that the sets cause happen
//     as they would in an app, timed with them): target at most 3x.
//   DefaultsSetAfterSynchronize/100000 against /10: the first key set after
//     the domain's synchronize plus the first set after a launch's first
//     delayed write (the domain opened afresh over its file, a set, the
//     delayed write), in a domain of 100,000 and of 10 keys: target at most
//     3x. Outside the timing, before each set, the write, then a set and
//     synchronize of a ballast domain of 100,000 keys: rewriting a domain that
//     large runs through tens of MB, and the first memory touched after it is
//     slow whatever touches it (a set in a domain of 10 keys costs tens of
//     times more right after it); the ballast leaves both sizes in that
//     state, so that the ratio shows the set's own work, which a copy of the
//     domain would multiply. The delayed write waits on virtual time, so
//     that it is scheduled at both sizes alike.
//   DefaultsSetSynchronize/10000 against SerializeAndWrite/10000: one key set
//     and synchronize in a domain of 10,000 keys, against one binary
//     serialization and atomic rewrite of the same dictionary.
//   LogLineToFile against PlainWrite: a line through the SDK's file logging
//     (the folder holding only this process's file) against a write(2) of
//     the same line: target at most 5x in every repetition. The row is
//     LogLineOverPlainWrite's "log/write": both sides in alternating blocks,
//     the ratio of their median blocks.
//   SecureFileRandomRead/local, /enclave against /keystore: a 4 KiB pread at
//     a random block of a 16 MiB file under the app keys of either container
//     and under a keystore.
//   PasteboardChangeCount/10485760 against /1024: changeCount of the general
//     pasteboard holding one item of 10 MiB and of 1 KiB.
//   PasteboardGet/10485760 against FileRead/10485760: dataForPasteboardType:
//     of a 10 MiB item against reading a file of that size into a buffer.
//   PasteboardSet/10485760 against AtomicWrite/10485760: setData: of 10 MiB
//     against an atomic write (synced) of the same bytes.
// Everything lives in fresh devices under the system's temporary folder; each
// keychain size has a device of its own, and the app process moves to the
// device of the benchmark that runs. The other process is this program
// started again with --keychain-writer.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Ratios.h"
#include "engine/logging/LWLogFile.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/securefile/LWSecureFile.h"
#include "keys/keymaster/LWSensitiveDataContainer.h"
#include "BenchApp.h"
#include "platform/app/AppProcess.h"
#include "platform/app/UserDefaults.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/detail/WorkerPool.h"
#include "platform/foundation/Plist.h"
#include "platform/host/Env.h"
#include "platform/objects/Data.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/String.h"
#include "platform/security/Keychain.h"
#include "platform/security/KeychainLegacyFile.h"
#include "platform/uikit/Pasteboard.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kApp = bench::BenchApp::kApp;
constexpr std::size_t kBlock = 4096;

struct World : bench::BenchApp {};
World& world();

// Runs the app process on DEVICE (ending the one on another device).
void runAppOn(const std::shared_ptr<pf::Device>& device) {
  pf::AppProcess* running = pf::AppProcess::current();
  if (running && &running->device() == device.get()) return;
  pf::AppProcess::end();
  pf::AppProcess::start({device, kApp});
}

World& world() {
  static World w;
  runAppOn(w.device);
  return w;
}

std::size_t keychainItems() {
  const char* n = std::getenv("LW_BENCH_KEYCHAIN_ITEMS");
  return n ? std::strtoul(n, nullptr, 10) : 10000;
}

pf::KeychainAddRequest addRequest(const std::string& service) {
  pf::KeychainAddRequest add;
  add.service = service;
  add.account = kApp;
  add.accessibility = pf::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly;
  add.data = pf::SecretBytes(32);
  return add;
}

pf::KeychainQuery queryFor(const std::string& service) {
  pf::KeychainQuery q;
  q.service = service;
  q.account = kApp;
  return q;
}

std::string filler(std::size_t i) { return "Filler-" + std::to_string(i); }

// A device whose keychain holds N filler items, made once per N: the items
// arrive as a version-2 keychain file, which the first keychain call moves
// into the database in one transaction. The app process runs on it.
const std::shared_ptr<pf::Device>& keychainDevice(std::size_t n) {
  static std::map<std::size_t, std::shared_ptr<pf::Device>> devices;
  auto& device = devices[n];
  if (!device) {
    auto opened = pf::Device::open(world().root / ("keychain-" + std::to_string(n)));
    if (!opened) std::abort();
    device = *opened;
    if (!device->installApp({kApp, {"benchapp"}, {}}).ok()) std::abort();
    std::vector<pf::KeychainItem> items(n);
    for (std::size_t i = 0; i < n; ++i) {
      items[i].service = filler(i);
      items[i].account = kApp;
      items[i].accessGroup = kApp;
      items[i].accessibility = pf::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly;
      items[i].data = pf::SecretBytes(32);
    }
    // Beside the device's keychain, outside the running app's sandbox.
    auto file = pf::detail::encodeKeychainItems(items);
    if (!file || !pf::Env::posix().makeDirectories(device->keychainDirectory(), 0700) ||
        !pf::Env::posix().writeFileAtomically(device->keychainDirectory() / "items.db", *file))
      std::abort();
  }
  runAppOn(device);
  pf::KeychainItem item;
  if (n > 0 && pf::secItemCopyMatching(queryFor(filler(n - 1)), &item) != pf::errSecSuccess) std::abort();
  return device;
}

void KeychainAdd(benchmark::State& state) {
  keychainDevice(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    if (pf::secItemAdd(addRequest("Added")) != pf::errSecSuccess) state.SkipWithError("add failed");
    state.PauseTiming();
    pf::secItemDelete(queryFor("Added"));
    state.ResumeTiming();
  }
}

void KeychainQuery(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  keychainDevice(n);
  pf::KeychainQuery q = queryFor(filler(n / 2));
  q.returnData = true;
  for (auto _ : state) {
    pf::KeychainItem item;
    if (pf::secItemCopyMatching(q, &item) != pf::errSecSuccess) state.SkipWithError("query failed");
  }
}

// Another OS process on the same device: this program started again with
// --keychain-writer. Each request (a device's folder, one line) makes it
// change an item of that device's keychain; it answers one line when done.
class OtherProcess {
 public:
  OtherProcess() {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    char self[] = "/proc/self/exe", flag[] = "--keychain-writer";
    char* args[] = {self, flag, nullptr};
    if (posix_spawn(&pid_, self, &actions, nullptr, args, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    requests_ = ::fdopen(toChild[1], "w");
    answers_ = ::fdopen(fromChild[0], "r");
  }
  ~OtherProcess() {
    std::fclose(requests_);  // the writer ends at the end of its input
    std::fclose(answers_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  bool changeItemOn(const fs::path& deviceRoot) {
    std::fprintf(requests_, "%s\n", deviceRoot.c_str());
    std::fflush(requests_);
    char answer[16] = {};
    return std::fgets(answer, sizeof answer, answers_) && std::string(answer) == "changed\n";
  }

  // The other side: answers every request of its input.
  static int serve() {
    char line[4096];
    std::shared_ptr<pf::Device> device;
    std::uint8_t version = 0;
    while (std::fgets(line, sizeof line, stdin)) {
      std::string root(line);
      if (!root.empty() && root.back() == '\n') root.pop_back();
      if (!device || device->root() != root) {
        pf::AppProcess::end();
        auto opened = pf::Device::open(root);
        if (!opened) std::abort();
        device = *opened;
        pf::AppProcess::start({device, kApp});
      }
      pf::KeychainUpdate update;
      update.data = pf::SecretBytes{++version};
      const bool changed = pf::secItemUpdate(queryFor(filler(0)), update) == pf::errSecSuccess;
      std::printf("%s\n", changed ? "changed" : "failed");
      std::fflush(stdout);
    }
    pf::AppProcess::end();
    return 0;
  }

 private:
  pid_t pid_ = -1;
  FILE* requests_ = nullptr;
  FILE* answers_ = nullptr;
};

OtherProcess& otherProcess() {
  static OtherProcess other;
  return other;
}

void KeychainQueryAfterOtherWrite(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const fs::path root = keychainDevice(n)->root();
  pf::KeychainQuery q = queryFor(filler(n / 2));
  q.returnData = true;
  for (auto _ : state) {
    state.PauseTiming();
    if (!otherProcess().changeItemOn(root)) state.SkipWithError("the other process did not change its item");
    state.ResumeTiming();
    pf::KeychainItem item;
    if (pf::secItemCopyMatching(q, &item) != pf::errSecSuccess) state.SkipWithError("query failed");
  }
}

pf::PlistDictionary manyKeys(int n) {
  pf::PlistDictionary d;
  for (int i = 0; i < n; ++i)
    d.set("key-" + std::to_string(i), pf::Plist("a value of some length " + std::to_string(i)));
  return d;
}

// A suite of N keys, filled in one write.
std::shared_ptr<pf::UserDefaults> defaultsOf(int n) {
  world();
  auto defaults = pf::UserDefaults::suite("bench.keys." + std::to_string(n));
  pf::msg::NSUserDefaults::setPersistentDomain(defaults, manyKeys(n), defaults->domainName());
  if (!defaults->synchronize()) std::abort();
  return defaults;
}

void DefaultsSet(benchmark::State& state) {
  auto defaults = defaultsOf(static_cast<int>(state.range(0)));
  std::int64_t i = 0;
  for (auto _ : state) defaults->setInteger(++i, "key-0");
  if (!defaults->synchronize()) state.SkipWithError("synchronize failed");
}

// Waits until the delayed writes the virtual clock queued have run: no
// worker busy, nothing queued.
void delayedWritesSettle() {
  for (;;) {
    const pf::detail::PoolStats s = pf::detail::poolStats();
    if (s.queued == 0 && s.threads == s.idle) return;
    std::this_thread::yield();
  }
}

// Times one set of DEFAULTS, after the ballast's set and synchronize.
double timedSet(const std::shared_ptr<pf::UserDefaults>& defaults, const std::shared_ptr<pf::UserDefaults>& ballast,
                std::int64_t i, benchmark::State& state) {
  ballast->setInteger(i, "key-1");
  if (!ballast->synchronize()) state.SkipWithError("synchronize failed");
  const auto start = std::chrono::steady_clock::now();
  defaults->setInteger(i, "key-0");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void DefaultsSetAfterSynchronize(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto defaults = defaultsOf(n);
  auto ballast = pf::UserDefaults::suite("bench.ballast");
  pf::msg::NSUserDefaults::setPersistentDomain(ballast, manyKeys(100000), ballast->domainName());
  pf::Clock::useVirtual();
  std::int64_t i = 0;
  for (auto _ : state) {
    // After a synchronize.
    defaults->setInteger(++i, "key-1");
    if (!defaults->synchronize()) state.SkipWithError("synchronize failed");
    double seconds = timedSet(defaults, ballast, i, state);
    // After the first delayed write of a launch, over the file the launch read.
    pf::msg::NSUserDefaults::resetStandardUserDefaults(pf::UserDefaults::runtimeClass());
    defaults = pf::UserDefaults::suite("bench.keys." + std::to_string(n));
    defaults->setInteger(i, "key-1");
    pf::Clock::advance(0.5);
    delayedWritesSettle();
    seconds += timedSet(defaults, ballast, i, state);
    state.SetIterationTime(seconds);
  }
  if (!defaults->synchronize()) state.SkipWithError("synchronize failed");
  pf::Clock::useReal();
}

void DefaultsSetSynchronize(benchmark::State& state) {
  world();
  auto defaults = pf::UserDefaults::standard();
  const pf::PlistDictionary values = manyKeys(static_cast<int>(state.range(0)));
  // Filled in one write: a set per key rewrites the domain each time.
  pf::msg::NSUserDefaults::setPersistentDomain(defaults, values, defaults->domainName());
  std::int64_t i = 0;
  for (auto _ : state) {
    defaults->setInteger(++i, "key-0");
    if (!defaults->synchronize()) state.SkipWithError("synchronize failed");
  }
}

void SerializeAndWrite(benchmark::State& state) {
  world();
  pf::PlistDictionary values = manyKeys(static_cast<int>(state.range(0)));
  const fs::path file = pf::temporaryDirectory() / "reference.plist";
  std::int64_t i = 0;
  for (auto _ : state) {
    values.set("key-0", pf::Plist(++i));
    pf::Plist whole(std::move(values));
    auto bytes = whole.write(pf::PlistFormat::Binary);
    values = std::move(*whole.asDictionary());
    if (!bytes || !pf::Env::current().writeFileAtomically(file, *bytes)) state.SkipWithError("write failed");
  }
}

const std::string kLine = "[Lanternway:Debug] A line of an ordinary length, as the SDK writes them to its file.";

void LogLineToFile(benchmark::State& state) {
  world();
  auto log = LWLogFile::sharedInstance();
  LWLogFile::enableLoggingToFile();
  log->deleteLogFiles();
  for (auto _ : state) log->writeLogToFileIfNeeded(kLine);
  LWLogFile::disableLoggingToFile();
  log->deleteLogFiles();
}

void PlainWrite(benchmark::State& state) {
  world();
  const std::string path = (pf::temporaryDirectory() / "plain.log").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const std::string line = "2026-01-01 1:00:00.000 1234 " + kLine + "\n";
  for (auto _ : state)
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) state.SkipWithError("write");
  ::close(fd);
}

// The two sides above in alternating blocks of lines, each timed on the
// wall clock; the ratio of their median blocks (lwbench::medianBlocks), so
// that a block another process disturbed moves neither side.
void LogLineOverPlainWrite(benchmark::State& state) {
  constexpr int kBlocks = 301;
  constexpr int kLines = 200;
  world();
  auto log = LWLogFile::sharedInstance();
  LWLogFile::enableLoggingToFile();
  log->deleteLogFiles();
  const std::string path = (pf::temporaryDirectory() / "plain.log").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const std::string line = "2026-01-01 1:00:00.000 1234 " + kLine + "\n";
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  double logBlock = 0, writeBlock = 0;
  for (auto _ : state) {
    lwbench::medianBlocks(
        kBlocks,
        [&] {
          const auto t0 = Clock::now();
          for (int i = 0; i < kLines; ++i) log->writeLogToFileIfNeeded(kLine);
          return seconds(Clock::now() - t0);
        },
        [&] {
          const auto t0 = Clock::now();
          for (int i = 0; i < kLines; ++i)
            if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
              state.SkipWithError("write");
          return seconds(Clock::now() - t0);
        },
        &logBlock, &writeBlock);
  }
  ::close(fd);
  LWLogFile::disableLoggingToFile();
  log->deleteLogFiles();
  state.counters["log/write"] = logBlock / writeBlock;
}

pf::Id keystore() {
  auto key = [](unsigned char seed) {
    pf::Bytes k(32);
    for (std::size_t i = 0; i < 32; ++i) k[i] = static_cast<unsigned char>(seed + i);
    return pf::make<pf::Data>(k);
  };
  return pf::makeDictionary(
      {{pf::makeString("hmacKey"), key(1)}, {pf::makeString("gcmKey"), key(2)}, {pf::makeString("cbcKey"), key(3)}});
}

// 0: the local container, 1: the Secure Enclave's, 2: a keystore.
void SecureFileRandomRead(benchmark::State& state) {
  world();
  const int kind = static_cast<int>(state.range(0));
  LWSensitiveDataContainer::setContainerTypeSource([kind] { return kind == 1 ? 'e' : 'l'; });
  auto& keymaster = LWKeymaster::sharedInstance();
  keymaster.lock();
  keymaster.unlockWithAppKey(pf::Bytes(32, 7), pf::Bytes(32, 9));
  // Secure files live in the app's container: the SDK refuses a path outside.
  const std::string path = (pf::temporaryDirectory() / ("random-" + std::to_string(kind))).string();
  const pf::Id keys = keystore();
  auto open = [&](int flags) {
    return kind == 2 ? LWFileOpenWithKeystore(path.c_str(), keys, flags, 0600)
                     : LWSecureFileOpen(path.c_str(), flags, 0600);
  };
  constexpr std::size_t kSize = 16 << 20;
  {
    const int fd = open(O_CREAT | O_RDWR | O_TRUNC);
    if (fd < 0) return state.SkipWithError("open");
    std::vector<unsigned char> chunk(1 << 20, 0x5a);
    for (std::size_t done = 0; done < kSize; done += chunk.size()) LWSecureFileWrite(fd, chunk.data(), chunk.size());
    LWSecureFileClose(fd);
  }
  const int fd = open(O_RDONLY);
  std::mt19937_64 random(42);
  std::vector<unsigned char> buffer(kBlock);
  for (auto _ : state) {
    const off_t at = static_cast<off_t>(random() % (kSize / kBlock)) * kBlock;
    if (LWSecureFilePread(fd, buffer.data(), kBlock, at) != static_cast<ssize_t>(kBlock)) state.SkipWithError("read");
  }
  LWSecureFileClose(fd);
  LWSensitiveDataContainer::setContainerTypeSource(nullptr);
}

// The general pasteboard holding one item of `size` bytes.
void PasteboardChangeCount(benchmark::State& state) {
  world();
  const pf::Id board = pf::Pasteboard::general();
  pf::msg::UIPasteboard::setData(board, pf::Bytes(static_cast<std::size_t>(state.range(0)), 0x5a), "public.data");
  for (auto _ : state) benchmark::DoNotOptimize(pf::msg::UIPasteboard::changeCount(board));
}

constexpr std::size_t kBoardItem = 10 << 20;

void PasteboardGet(benchmark::State& state) {
  world();
  const pf::Id board = pf::Pasteboard::general();
  pf::msg::UIPasteboard::setData(board, pf::Bytes(static_cast<std::size_t>(state.range(0)), 0x5a), "public.data");
  for (auto _ : state) {
    auto data = pf::msg::UIPasteboard::dataForPasteboardType(board, "public.data");
    if (!data || data->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("get");
  }
}

void FileRead(benchmark::State& state) {
  world();
  const std::string path = (pf::temporaryDirectory() / "read.bin").string();
  const auto size = static_cast<std::size_t>(state.range(0));
  if (!pf::Env::current().writeFileAtomically(path, pf::Bytes(size, 0x5a))) return state.SkipWithError("write");
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    pf::Bytes out(size);
    if (::pread(fd, out.data(), size, 0) != static_cast<ssize_t>(size)) state.SkipWithError("read");
    ::close(fd);
    benchmark::DoNotOptimize(out.data());
  }
}

void PasteboardSet(benchmark::State& state) {
  world();
  const pf::Id board = pf::Pasteboard::general();
  // The message's own argument type, so the send itself copies nothing.
  const std::optional<pf::Bytes> data(pf::Bytes(static_cast<std::size_t>(state.range(0)), 0x5a));
  for (auto _ : state) pf::msg::UIPasteboard::setData(board, data, "public.data");
}

void AtomicWrite(benchmark::State& state) {
  world();
  const fs::path path = pf::temporaryDirectory() / "write.bin";
  const pf::Bytes data(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state)
    if (!pf::Env::current().writeFileAtomically(path, data)) state.SkipWithError("write");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--keychain-writer") return OtherProcess::serve();
  const auto many = static_cast<std::int64_t>(keychainItems());
  const std::string n = std::to_string(many);
  for (std::int64_t items : {std::int64_t(10), many}) {
    benchmark::RegisterBenchmark("KeychainAdd", KeychainAdd)->Arg(items)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("KeychainQuery", KeychainQuery)->Arg(items)->Unit(benchmark::kMicrosecond);
  }
  // Each iteration waits for the other process's change (a synced commit).
  for (std::int64_t items : {std::int64_t(100), many})
    benchmark::RegisterBenchmark("KeychainQueryAfterOtherWrite", KeychainQueryAfterOtherWrite)
        ->Arg(items)
        ->Iterations(100)
        ->Unit(benchmark::kMicrosecond);
  for (int keys : {10, 100000})
    benchmark::RegisterBenchmark("DefaultsSet", DefaultsSet)->Arg(keys)->Unit(benchmark::kMicrosecond);
  for (int keys : {10, 100000})
    benchmark::RegisterBenchmark("DefaultsSetAfterSynchronize", DefaultsSetAfterSynchronize)
        ->Arg(keys)
        ->Iterations(20)  // each runs four writes outside the timing
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("DefaultsSetSynchronize", DefaultsSetSynchronize)
      ->Arg(10000)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("SerializeAndWrite", SerializeAndWrite)->Arg(10000)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("LogLineToFile", LogLineToFile)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("PlainWrite", PlainWrite)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("LogLineOverPlainWrite", LogLineOverPlainWrite)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  for (int kind : {0, 1, 2})
    benchmark::RegisterBenchmark("SecureFileRandomRead", SecureFileRandomRead)
        ->Arg(kind)
        ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("PasteboardChangeCount", PasteboardChangeCount)
      ->Arg(1024)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("PasteboardChangeCount", PasteboardChangeCount)
      ->Arg(10 << 20)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("PasteboardGet", PasteboardGet)->Arg(kBoardItem)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("FileRead", FileRead)->Arg(kBoardItem)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("PasteboardSet", PasteboardSet)->Arg(kBoardItem)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("AtomicWrite", AtomicWrite)->Arg(kBoardItem)->Unit(benchmark::kMicrosecond);
  const std::string item = std::to_string(kBoardItem);
  return lwbench::runWithRatios(
      argc, argv,
      {{"PasteboardChangeCount/10485760", "PasteboardChangeCount/1024"},
       {"PasteboardGet/" + item, "FileRead/" + item},
       {"PasteboardSet/" + item, "AtomicWrite/" + item},
       {"KeychainAdd/" + n, "KeychainAdd/10"},
       {"KeychainQuery/" + n, "KeychainQuery/10"},
       {"KeychainQueryAfterOtherWrite/" + n + "/iterations:100", "KeychainQueryAfterOtherWrite/100/iterations:100"},
       {"DefaultsSet/100000", "DefaultsSet/10"},
       {"DefaultsSetAfterSynchronize/100000/iterations:20/manual_time",
        "DefaultsSetAfterSynchronize/10/iterations:20/manual_time"},
       {"DefaultsSetSynchronize/10000", "SerializeAndWrite/10000"},
       {"LogLineToFile", "PlainWrite"},
       {"SecureFileRandomRead/0", "SecureFileRandomRead/2"},
       {"SecureFileRandomRead/1", "SecureFileRandomRead/2"}});
}
