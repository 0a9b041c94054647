// The typed messages' one-entry caches (Message.h): filled from a class
// cache's answer under the runtime's lock, emptied with the class caches.

#include <link.h>

#include <algorithm>

#include "platform/runtime/Class.h"
#include "platform/runtime/detail/RuntimeInternal.h"

namespace pf::detail {

// Their classes are their own addresses, which no isa is.
constinit const InlineRecord kEmptyInlineRecord{&kEmptyInlineRecord, nullptr, nullptr, nullptr};
constinit const InlineRecord kNoInlineRecord{&kNoInlineRecord, nullptr, nullptr, nullptr};

namespace {

// Whether ADDRESS lies in the writable data of the program or a loaded
// library: a message constant's slot, which lives as long as its sends. A
// message made from a literal on the stack or the heap does not, and is
// never registered.
bool inStaticStorage(const void* address) {
  struct Query {
    std::uintptr_t address;
    bool found = false;
  } query{reinterpret_cast<std::uintptr_t>(address)};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* q = static_cast<Query*>(data);
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_W)) continue;
          const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          if (q->address >= start && q->address - start < segment.p_memsz) {
            q->found = true;
            return 1;
          }
        }
        return 0;
      },
      &query);
  return query.found;
}

}  // namespace

void fillInlineSlot(InlineSlot& slot, const Class* cls, Sel s, const Signature* signature) {
  Runtime& rt = runtime();
  MutexLock lock(rt.mutex);
  if (slot.load(std::memory_order_relaxed) != &kEmptyInlineRecord) return;
  // The class cache answers as the methods stand now: a change that raced
  // this send has emptied it, and then there is nothing to copy.
  const CacheRecord* r = cls->cachedRecord(s);
  if (!r || !r->imp || r->signature != signature) return;
  if (!rt.staticInlineSlots.count(&slot)) {
    if (!inStaticStorage(&slot)) {
      slot.store(&kNoInlineRecord, std::memory_order_relaxed);
      return;
    }
    rt.staticInlineSlots.insert(&slot);
  }
  std::unique_ptr<InlineRecord>& record = rt.inlineRecords[{cls, s, r->imp, r->thunk}];
  if (!record) record.reset(new InlineRecord{cls, s, r->imp, r->thunk});
  slot.store(record.get(), std::memory_order_release);
  rt.filledInlineSlots.push_back(&slot);
}

void forgetInlineSlotsLocked(const Class* onlyFor) {
  std::vector<InlineSlot*>& filled = runtime().filledInlineSlots;
  std::erase_if(filled, [onlyFor](InlineSlot* slot) {
    if (onlyFor && slot->load(std::memory_order_relaxed)->cls != onlyFor) return false;
    slot->store(&kEmptyInlineRecord, std::memory_order_release);
    return true;
  });
}

}  // namespace pf::detail
