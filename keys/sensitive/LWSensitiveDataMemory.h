#pragma once

// Memory of sensitive buffers: the zero-filled allocator, the default
// deallocator and the capacity rule of the mutable buffer.

#include <cstddef>
#include <functional>

#include "base/LWExport.h"

// Frees a buffer: the pointer and the number of bytes allocated.
using LWDeallocator = std::function<void(void* bytes, std::size_t bufferSize)>;

// The default deallocator: the C free (the size is not used).
LW_EXPORT const LWDeallocator& LWFree();

// COUNT zero bytes from the C calloc(COUNT, 1); null for 0. Raises
// NSMallocException "*** calloc(<count>, 1) failed" when that fails.
LW_EXPORT void* LWAllocateBuffer(std::size_t count);

// COUNT bytes from the C malloc for a caller that overwrites every one of
// them before anyone reads them (a cipher or generator output); null for 0.
// Its failure raises as LWAllocateBuffer's does ("*** calloc(<count>, 1)
// failed"): the caller asked for a buffer of COUNT bytes either way.
LW_EXPORT void* LWAllocateBufferForOverwrite(std::size_t count);

// The system's virtual-memory page size.
LW_EXPORT std::size_t LWSystemPageSize();

// The capacity that the mutable buffer allocates for a requested size N:
// 32 up to 32 bytes, the next power of two up to a page, whole pages above.
LW_EXPORT std::size_t LWSensitiveDataCapacityForSize(std::size_t n);

// Test hooks on the allocation path. Process-wide; a test installs one and
// removes it (null) before it ends.
namespace LWSensitiveDataTesting {
// Sees every buffer that LWFree is about to free, with the size it was
// given, before the memory goes back to the C allocator.
using FreeObserver = std::function<void(const void* bytes, std::size_t bufferSize)>;
LW_EXPORT void setFreeObserver(FreeObserver observer);
// Replaces the C allocator of LWAllocateBuffer and
// LWAllocateBufferForOverwrite (to make them fail); it is called as calloc.
using Calloc = void* (*)(std::size_t count, std::size_t size);
LW_EXPORT void setCalloc(Calloc calloc);
}  // namespace LWSensitiveDataTesting
