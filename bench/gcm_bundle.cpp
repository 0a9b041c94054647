// GCM bundle sealing and opening beside raw EVP AES-256-GCM on the same data.
//
// Rows:
//   EvpSeal / EvpOpen: the strict floor, OpenSSL alone into an output buffer
//     that already exists (fresh context, whole 32-byte IV, one update, tag).
//   EvpSealNewBuffer / EvpOpenNewBuffer: what a caller writes by hand to get
//     a new result: a fresh std::vector for the output and, for sealing, a
//     random IV from RAND_bytes.
//   BundleSeal / BundleOpen: the library; opening also wipes the plaintext
//     when the result is released.
// The machine is shared: run with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true and read the medians.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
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

bool evpSeal(const std::uint8_t* iv, const Bytes& plain, std::uint8_t* tag, std::uint8_t* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  int fin = 0;
  const bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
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
  const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 32, nullptr) == 1 &&
                  EVP_DecryptInit_ex(ctx, nullptr, nullptr, kKey.data(), iv) == 1 &&
                  EVP_DecryptUpdate(ctx, out, &len, in, static_cast<int>(n)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(tag)) == 1 &&
                  EVP_DecryptFinal_ex(ctx, out + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_EvpSeal(benchmark::State& state) {
  const Bytes plain = filled(static_cast<std::size_t>(state.range(0)), 7);
  Bytes bundle(plain.size() + 48);
  RAND_bytes(bundle.data(), 32);
  for (auto _ : state) {
    if (!evpSeal(bundle.data(), plain, bundle.data() + 32, bundle.data() + 48)) state.SkipWithError("seal");
    benchmark::DoNotOptimize(bundle.data());
  }
  setBytes(state);
}

void BM_EvpSealNewBuffer(benchmark::State& state) {
  const Bytes plain = filled(static_cast<std::size_t>(state.range(0)), 7);
  for (auto _ : state) {
    Bytes bundle(plain.size() + 48);
    if (RAND_bytes(bundle.data(), 32) != 1 || !evpSeal(bundle.data(), plain, bundle.data() + 32, bundle.data() + 48)) {
      state.SkipWithError("seal");
    }
    benchmark::DoNotOptimize(bundle.data());
  }
  setBytes(state);
}

void BM_BundleSeal(benchmark::State& state) {
  const Bytes plain = filled(static_cast<std::size_t>(state.range(0)), 7);
  for (auto _ : state) {
    auto bundle = LWAES256GCMEncryptBundle(kKey, plain);
    if (!bundle) state.SkipWithError("seal");
    benchmark::DoNotOptimize(bundle);
  }
  setBytes(state);
}

void BM_EvpOpen(benchmark::State& state) {
  const Bytes bundle = *LWAES256GCMEncryptBundle(kKey, filled(static_cast<std::size_t>(state.range(0)), 7));
  Bytes plain(bundle.size() - 48);
  for (auto _ : state) {
    if (!evpOpen(bundle.data(), bundle.data() + 32, bundle.data() + 48, plain.size(), plain.data())) {
      state.SkipWithError("open");
    }
    benchmark::DoNotOptimize(plain.data());
  }
  setBytes(state);
}

void BM_EvpOpenNewBuffer(benchmark::State& state) {
  const Bytes bundle = *LWAES256GCMEncryptBundle(kKey, filled(static_cast<std::size_t>(state.range(0)), 7));
  for (auto _ : state) {
    Bytes plain(bundle.size() - 48);
    if (!evpOpen(bundle.data(), bundle.data() + 32, bundle.data() + 48, plain.size(), plain.data())) {
      state.SkipWithError("open");
    }
    benchmark::DoNotOptimize(plain.data());
  }
  setBytes(state);
}

void BM_BundleOpen(benchmark::State& state) {
  const Bytes bundle = *LWAES256GCMEncryptBundle(kKey, filled(static_cast<std::size_t>(state.range(0)), 7));
  for (auto _ : state) {
    auto plain = LWAES256GCMDecryptBundle(kKey, bundle);
    if (!plain) state.SkipWithError("open");
    benchmark::DoNotOptimize(plain);
  }
  setBytes(state);
}

}  // namespace

#define LW_GCM_SIZES Arg(32)->Arg(4096)->Arg(1 << 20)
BENCHMARK(BM_EvpSeal)->LW_GCM_SIZES;
BENCHMARK(BM_EvpSealNewBuffer)->LW_GCM_SIZES;
BENCHMARK(BM_BundleSeal)->LW_GCM_SIZES;
BENCHMARK(BM_EvpOpen)->LW_GCM_SIZES;
BENCHMARK(BM_EvpOpenNewBuffer)->LW_GCM_SIZES;
BENCHMARK(BM_BundleOpen)->LW_GCM_SIZES;

BENCHMARK_MAIN();
