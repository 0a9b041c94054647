#pragma once

// The header each descriptor validated: at open, and each time it sealed one
// since. Every header a call reads is checked against it, so that bytes put
// in the file's place on disk (another file's, sealed with the same keys)
// fail the call as a fresh open of the file fails.

#include <cstdint>
#include <memory>

#include "keys/securefile/LWSecureFileBlocks.h"
#include "keys/securefile/LWSecureFileTypes.h"

namespace lwsf {

// Keeps HEADER (a validated or just sealed header block) and its sealed
// size as the descriptor's.
void rememberHeader(int fd, const unsigned char* header, std::uint64_t sealedSize);
void forgetHeader(int fd);
// Copies the header the descriptor holds (the one on disk when it was last
// read or sealed) into OUT; false when it holds none.
bool heldHeader(int fd, unsigned char* out);

// 0 and the sealed size when HEADER is the one the descriptor holds, or
// another sealed with KEYS and bound to the same file: to the name it was
// validated with, or to the name the descriptor has now (a rename through
// another descriptor binds the file anew). Else -1, EIO.
int checkHeader(LWSecureFileContext* ctx, const unsigned char* header, const unsigned char* keys,
                std::uint64_t* sealedSize);

// Reads block 0 and checks it; null (with the codes set) when it fails.
std::unique_ptr<LWSecureBlock> readCheckedHeader(LWSecureFileContext* ctx, const unsigned char* keys);

}  // namespace lwsf
