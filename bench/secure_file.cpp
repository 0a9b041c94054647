// Secure files beside raw OpenSSL on the same bytes, in one run.
//
//   RawGcmHmac: AES-256-GCM (fresh random IV) plus HMAC-SHA256 over every
//     4 KiB of 64 MiB, into buffers that already exist: the floor the
//     format's sequential rows are read against.
//   SequentialWrite / SequentialRead: 64 MiB through the C interface in
//     1 MiB calls (write: a new file each iteration).
//   RandomRead4K/16 and /256: one 4 KiB positioned read at a random block
//     of a 16 MiB and a 256 MiB file; the cost must not grow with the size.
//   OpenValidate: an open of the 64 MiB file, which authenticates every
//     block; its bytes per second give the cost per MiB.
// The files live in a fresh folder under the system's temporary directory
// and use a keystore, so no app process is needed. The machine is shared:
// run with --benchmark_repetitions=N and read the medians.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "keys/securefile/LWSecureFile.h"
#include "platform/objects/Data.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/String.h"

namespace {

constexpr std::size_t kBlock = 4096;
constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kSequential = 64 * kMiB;

std::vector<unsigned char> filled(std::size_t n) {
  std::vector<unsigned char> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 131 + (i >> 12));
  return v;
}

const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "lw-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(folder()); });
    return std::filesystem::path(templ);
  }();
  return dir;
}

const pf::Id& keystore() {
  static const pf::Id keys = [] {
    auto key = [](unsigned char seed) {
      pf::Bytes k(32);
      for (std::size_t i = 0; i < 32; ++i) k[i] = static_cast<unsigned char>(seed + i);
      return pf::make<pf::Data>(k);
    };
    return pf::makeDictionary(
        {{pf::makeString("hmacKey"), key(1)}, {pf::makeString("gcmKey"), key(2)}, {pf::makeString("cbcKey"), key(3)}});
  }();
  return keys;
}

std::string writeFile(const std::string& name, std::size_t size) {
  const std::string p = (folder() / name).string();
  const int fd = LWFileOpenWithKeystore(p.c_str(), keystore(), O_CREAT | O_RDWR | O_TRUNC, 0600);
  const auto data = filled(kMiB);
  for (std::size_t done = 0; done < size; done += kMiB) LWSecureFileWrite(fd, data.data(), kMiB);
  LWSecureFileClose(fd);
  return p;
}

void RawGcmHmac(benchmark::State& state) {
  const auto plain = filled(kSequential);
  std::vector<unsigned char> out(kBlock), key(32, 7);
  unsigned char iv[16], tag[16], mac[32];
  EVP_CIPHER* gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  for (auto _ : state) {
    for (std::size_t at = 0; at < kSequential; at += kBlock) {
      RAND_bytes(iv, sizeof iv);
      EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
      int len = 0;
      EVP_EncryptInit_ex2(ctx, gcm, nullptr, nullptr, nullptr);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr);
      EVP_EncryptInit_ex2(ctx, nullptr, key.data(), iv, nullptr);
      EVP_EncryptUpdate(ctx, out.data(), &len, plain.data() + at, kBlock);
      EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
      EVP_CIPHER_CTX_free(ctx);
      unsigned int macLength = 0;
      HMAC(EVP_sha256(), key.data(), 32, out.data(), kBlock, mac, &macLength);
      benchmark::DoNotOptimize(mac);
    }
  }
  EVP_CIPHER_free(gcm);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSequential));
}
BENCHMARK(RawGcmHmac)->Unit(benchmark::kMillisecond);

void SequentialWrite(benchmark::State& state) {
  const auto data = filled(kMiB);
  const std::string p = (folder() / "write").string();
  for (auto _ : state) {
    const int fd = LWFileOpenWithKeystore(p.c_str(), keystore(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    for (std::size_t done = 0; done < kSequential; done += kMiB)
      if (LWSecureFileWrite(fd, data.data(), kMiB) != static_cast<ssize_t>(kMiB)) state.SkipWithError("write");
    LWSecureFileClose(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSequential));
}
BENCHMARK(SequentialWrite)->Unit(benchmark::kMillisecond);

void SequentialRead(benchmark::State& state) {
  static const std::string p = writeFile("read", kSequential);
  std::vector<unsigned char> buffer(kMiB);
  const int fd = LWFileOpenWithKeystore(p.c_str(), keystore(), O_RDONLY);
  for (auto _ : state) {
    LWSecureFileLseek(fd, 0, SEEK_SET);
    for (std::size_t done = 0; done < kSequential; done += kMiB)
      if (LWSecureFileRead(fd, buffer.data(), kMiB) != static_cast<ssize_t>(kMiB)) state.SkipWithError("read");
  }
  LWSecureFileClose(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSequential));
}
BENCHMARK(SequentialRead)->Unit(benchmark::kMillisecond);

void RandomRead4K(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * kMiB;
  const std::string p = writeFile("random" + std::to_string(state.range(0)), size);
  const int fd = LWFileOpenWithKeystore(p.c_str(), keystore(), O_RDONLY);
  std::mt19937_64 rng(42);
  std::vector<unsigned char> buffer(kBlock);
  for (auto _ : state) {
    const off_t at = static_cast<off_t>((rng() % (size / kBlock)) * kBlock);
    if (LWSecureFilePread(fd, buffer.data(), kBlock, at) != static_cast<ssize_t>(kBlock)) state.SkipWithError("read");
  }
  LWSecureFileClose(fd);
  std::filesystem::remove(p);
}
BENCHMARK(RandomRead4K)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

void OpenValidate(benchmark::State& state) {
  static const std::string p = writeFile("validate", kSequential);
  for (auto _ : state) {
    const int fd = LWFileOpenWithKeystore(p.c_str(), keystore(), O_RDONLY);
    if (fd < 0) state.SkipWithError("open");
    LWSecureFileClose(fd);
  }
  // The inverse of this rate is the cost of validation per MiB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSequential));
}
BENCHMARK(OpenValidate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
