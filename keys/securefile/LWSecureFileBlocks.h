#pragma once

// The block layer of the secure files: the mapping from a logical cipher
// block to the physical blocks that hold and authenticate it, one-block reads
// and writes through the platform's door, the header seal and the validation
// of a whole file. It keeps no state beyond the context and the buffers it is
// handed.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/LWExport.h"
#include "keys/securefile/LWSecureFileTypes.h"

// One 4096-byte block in memory, zero-filled when made and cleansed when
// released. The four accessors hand out the same buffer.
class LW_EXPORT LWSecureBlock {
 public:
  // Null when the buffer cannot be had.
  static std::unique_ptr<LWSecureBlock> make();
  ~LWSecureBlock();
  LWSecureBlock(const LWSecureBlock&) = delete;
  LWSecureBlock& operator=(const LWSecureBlock&) = delete;

  unsigned char* headerBlock() { return bytes_; }
  unsigned char* ivacBlock() { return bytes_; }
  unsigned char* hmacBlock() { return bytes_; }
  unsigned char* cipherBlock() { return bytes_; }

 private:
  explicit LWSecureBlock(unsigned char* bytes) : bytes_(bytes) {}
  unsigned char* bytes_;
};

// Header offsets.
inline constexpr std::size_t kLWSFHeaderHMACOffset = 0;
inline constexpr std::size_t kLWSFVersionOffset = 32;
inline constexpr std::size_t kLWSFSizeIVOffset = 64;
inline constexpr std::size_t kLWSFSealedSizeOffset = 80;
inline constexpr std::size_t kLWSFNameHMACOffset = 96;
inline constexpr std::size_t kLWSFIVACTableOffset = 128;
inline constexpr std::size_t kLWSFLevel1TableOffset = 1088;
inline constexpr std::size_t kLWSFHMACTableOffset = 2048;
inline constexpr std::size_t kLWSFEntrySize = 32;
// Cipher blocks whose entries live in the header, and the first cipher block
// of level 2.
inline constexpr std::uint64_t kLWSFHeaderEntries = 30;
inline constexpr std::uint64_t kLWSFLevel2FirstBlock = 3870;

extern "C" {
// Block arithmetic: 0 with the result stored, -1 when N is out of range.
LW_EXPORT int LWSFBCipherBlockNumToActual(uint64_t n, uint64_t* physical);
LW_EXPORT int LWSFBCipherBlockNumToOffset(uint64_t n, uint64_t* offset);
LW_EXPORT int LWSFBCipherBlockNumToIVACBlockNum(uint64_t n, uint64_t* physical);
LW_EXPORT int LWSFBCipherBlockNumToIVACIdx(uint64_t n, uint64_t* index);
LW_EXPORT int LWSFBCipherBlockNumToHMACBlockNum(uint64_t n, uint64_t* physical);
LW_EXPORT int LWSFBCipherBlockNumToHMACIdx(uint64_t n, uint64_t* index);
LW_EXPORT int LWSFBHMACBlockNumToHMACIdx(uint64_t physical, uint64_t* index);
// The kind of physical block B (LWSFBlock*).
LW_EXPORT int LWSFBBlockNumToType(uint64_t b);
}

// One positioned read of physical block B; null with the context's codes set.
LW_EXPORT std::unique_ptr<LWSecureBlock> LWSFBReadBlock(uint64_t b, LWSecureFileContext* ctx);
// One positioned write of 4096 bytes at physical block B; 0 or -1.
LW_EXPORT int LWSFBWriteBlock(uint64_t b, const unsigned char* block, LWSecureFileContext* ctx);
// Seals HEADER for the context's logical size and writes it as block 0.
LW_EXPORT int LWSFBUpdateHeader(unsigned char* header, LWSecureFileContext* ctx, const unsigned char* keys);
// Seals HEADER in memory only (new size IV, sealed size, header HMAC).
LW_EXPORT int LWSFBSealHeader(unsigned char* header, uint64_t logicalSize, const unsigned char* keys);
// The name HMAC of BASENAME into 32 bytes at OUT; 0 or -1.
LW_EXPORT int LWSFBNameHMAC(std::string_view baseName, const unsigned char* keys, unsigned char* out);
// A zero-filled header with the version constant and the name HMAC, sealed
// for logical size 0 (not written).
LW_EXPORT int LWSFBMakeFreshHeader(unsigned char* header, std::string_view baseName, const unsigned char* keys);

// The checks of the validation: 0 when the block passes.
LW_EXPORT int LWSFBValidateHdr(const unsigned char* header, std::string_view baseName, LWSecureFileContext* ctx,
                               const unsigned char* keys);
// The logical size sealed in HEADER, once its version and HMAC check out
// (the name is not checked); 0 or -1.
LW_EXPORT int LWSFBSealedSize(const unsigned char* header, const unsigned char* keys, uint64_t* size);
LW_EXPORT int LWSFBValidateHMAC(const unsigned char* block, const unsigned char* expected, const unsigned char* keys);
LW_EXPORT int LWSFBValidateIVAC(const unsigned char* block, const unsigned char* expected, const unsigned char* keys);
LW_EXPORT int LWSFBValidateCipher(const unsigned char* block, const unsigned char* entry, const unsigned char* keys);
// Validates the whole file behind the context's descriptor; on success the
// context's logical size is the one sealed in the header.
LW_EXPORT int LWSFBValidate(std::string_view baseName, LWSecureFileContext* ctx, const unsigned char* keys);

// The C library's base-name rule on a path's bytes.
LW_EXPORT std::string LWSFBBaseName(std::string_view path);
