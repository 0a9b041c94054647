// One libFuzzer program per entry point: LW_FUZZ_ENTRY names the function
// (see fuzz/CMakeLists.txt).

#include "fuzz/FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return LW_FUZZ_ENTRY(data, size); }
