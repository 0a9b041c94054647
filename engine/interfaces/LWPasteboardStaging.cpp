/*
 * Keeps one process-wide provider function, which each shared() call runs anew; a later
 * registration replaces it.
 */
#include "engine/interfaces/LWPasteboardStaging.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<LWPasteboardStaging::Provider> registered{nullptr};
}  // namespace

LWPasteboardStaging& LWPasteboardStaging::shared() {
  // Pairs with the release store in registerProvider, so writes made before registering are
  // visible here.
  Provider provider = registered.load(std::memory_order_acquire);
  if (!provider) {
    std::fputs("Lanternway: no pasteboard staging is registered\n", stderr);
    std::abort();
  }
  return provider();
}

void LWPasteboardStaging::registerProvider(Provider provider) { registered.store(provider, std::memory_order_release); }
