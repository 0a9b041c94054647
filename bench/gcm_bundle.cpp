// GCM bundle sealing and opening beside raw EVP AES-256-GCM on the same data.
//
// The raw EVP rows are written the way a careful caller writes them: the
// cipher fetched once, a fresh context per operation, the whole 32-byte IV,
// one update, the tag, into an output buffer that already exists.
//
//   EvpSeal: a sealing as GCM requires it, with a fresh IV from OpenSSL's
//     generator (RAND_bytes) for every sealing under the key.
//   EvpSealFixedIV: the cipher alone, IV made once outside the loop; shows
//     what the IV costs (it is not a valid way to seal twice under a key).
//   BundleSeal: the library; the bundle is a new buffer each time.
//   EvpOpen: decryption with the tag check.
//   EvpOpenClocked: EvpOpen with the two clock reads per operation that
//     BundleOpen needs; the floor to read BundleOpen against.
//   BundleOpen: the library's open alone; the plaintext (a sensitive
//     buffer) is released outside the timed region.
//   BundleOpenAndRelease: the open and the release of the plaintext, which
//     cleanses every byte with OPENSSL_cleanse.
//   Cleanse: OPENSSL_cleanse over the same number of bytes, the release's
//     share of the row above.
// The machine is shared: run with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true and read the medians.

#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "keys/Tools/LWCryptoData.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes filled(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 13);
  return out;
}

const Bytes kKey = filled(32, 1);

const EVP_CIPHER* gcm() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

bool evpSeal(const std::uint8_t* iv, const Bytes& plain, std::uint8_t* tag, std::uint8_t* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  int fin = 0;
  const bool ok = EVP_EncryptInit_ex(ctx, gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 32, nullptr) == 1 &&
                  EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey.data(), iv) == 1 &&
                  EVP_EncryptUpdate(ctx, out, &len, plain.data(), static_cast<int>(plain.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx, out + len, &fin) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

bool evpOpen(const std::uint8_t* iv, const std::uint8_t* tag, const std::uint8_t* in, std::size_t n,
             std::uint8_t* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  int fin = 0;
  const bool ok = EVP_DecryptInit_ex(ctx, gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 32, nullptr) == 1 &&
                  EVP_DecryptInit_ex(ctx, nullptr, nullptr, kKey.data(), iv) == 1 &&
                  EVP_DecryptUpdate(ctx, out, &len, in, static_cast<int>(n)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(tag)) == 1 &&
                  EVP_DecryptFinal_ex(ctx, out + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

std::size_t sizeOf(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

Bytes sealedBundle(std::size_t n) {
  const LWSealedBytes bundle = *LWAES256GCMEncryptBundle(kKey, filled(n, 7));
  return Bytes(bundle.begin(), bundle.end());
}

void BM_EvpSeal(benchmark::State& state) {
  const Bytes plain = filled(sizeOf(state), 7);
  Bytes bundle(plain.size() + 48);
  for (auto _ : state) {
    if (RAND_bytes(bundle.data(), 32) != 1 || !evpSeal(bundle.data(), plain, bundle.data() + 32, bundle.data() + 48)) {
      state.SkipWithError("seal");
    }
    benchmark::DoNotOptimize(bundle.data());
  }
  setBytes(state);
}

void BM_EvpSealFixedIV(benchmark::State& state) {
  const Bytes plain = filled(sizeOf(state), 7);
  Bytes bundle(plain.size() + 48);
  RAND_bytes(bundle.data(), 32);
  for (auto _ : state) {
    if (!evpSeal(bundle.data(), plain, bundle.data() + 32, bundle.data() + 48)) state.SkipWithError("seal");
    benchmark::DoNotOptimize(bundle.data());
  }
  setBytes(state);
}

void BM_BundleSeal(benchmark::State& state) {
  const Bytes plain = filled(sizeOf(state), 7);
  for (auto _ : state) {
    auto bundle = LWAES256GCMEncryptBundle(kKey, plain);
    if (!bundle) state.SkipWithError("seal");
    benchmark::DoNotOptimize(bundle);
  }
  setBytes(state);
}

void BM_EvpOpen(benchmark::State& state) {
  const Bytes bundle = sealedBundle(sizeOf(state));
  Bytes plain(bundle.size() - 48);
  for (auto _ : state) {
    if (!evpOpen(bundle.data(), bundle.data() + 32, bundle.data() + 48, plain.size(), plain.data())) {
      state.SkipWithError("open");
    }
    benchmark::DoNotOptimize(plain.data());
  }
  setBytes(state);
}

// EvpOpen timed as BundleOpen is, with the same two clock reads per open.
void BM_EvpOpenClocked(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Bytes bundle = sealedBundle(sizeOf(state));
  Bytes plain(bundle.size() - 48);
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const bool opened = evpOpen(bundle.data(), bundle.data() + 32, bundle.data() + 48, plain.size(), plain.data());
    const Clock::time_point end = Clock::now();
    if (!opened) state.SkipWithError("open");
    benchmark::DoNotOptimize(plain.data());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  setBytes(state);
}

void BM_BundleOpen(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Bytes bundle = sealedBundle(sizeOf(state));
  for (auto _ : state) {
    // The plaintext's cleansing release runs at the end of this scope,
    // after the time is taken (the two clock reads cost ~40 ns).
    const Clock::time_point start = Clock::now();
    auto plain = LWAES256GCMDecryptBundle(kKey, bundle);
    const Clock::time_point end = Clock::now();
    if (!plain) state.SkipWithError("open");
    benchmark::DoNotOptimize(plain);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  setBytes(state);
}

void BM_BundleOpenAndRelease(benchmark::State& state) {
  const Bytes bundle = sealedBundle(sizeOf(state));
  for (auto _ : state) {
    auto plain = LWAES256GCMDecryptBundle(kKey, bundle);
    if (!plain) state.SkipWithError("open");
    benchmark::DoNotOptimize(plain);
  }
  setBytes(state);
}

void BM_Cleanse(benchmark::State& state) {
  Bytes buffer(sizeOf(state), 1);
  for (auto _ : state) {
    OPENSSL_cleanse(buffer.data(), buffer.size());
    benchmark::ClobberMemory();
  }
  setBytes(state);
}

}  // namespace

#define LW_GCM_SIZES Arg(32)->Arg(4096)->Arg(1 << 20)
BENCHMARK(BM_EvpSeal)->LW_GCM_SIZES;
BENCHMARK(BM_EvpSealFixedIV)->LW_GCM_SIZES;
BENCHMARK(BM_BundleSeal)->LW_GCM_SIZES;
BENCHMARK(BM_EvpOpen)->LW_GCM_SIZES;
BENCHMARK(BM_EvpOpenClocked)->LW_GCM_SIZES->UseManualTime();
BENCHMARK(BM_BundleOpen)->LW_GCM_SIZES->UseManualTime();
BENCHMARK(BM_BundleOpenAndRelease)->LW_GCM_SIZES;
BENCHMARK(BM_Cleanse)->LW_GCM_SIZES;

BENCHMARK_MAIN();
