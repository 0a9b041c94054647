#pragma once

// The runtime messages of the sensitive buffers (LWSensitiveData.h). NSData's
// own messages (length, bytes, isEqualToData:, the file methods they refuse)
// are pf::msg::NSData's, NSObject's (init, copyWithZone:, description, ...)
// pf::msg::NSObject's, and the mutable buffer answers pf::msg::NSMutableData's
// mutableBytes, setLength: and appendBytes:.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "keys/sensitive/LWSensitiveData.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"

namespace lw::msg::LWSensitiveData {

using pf::ClassMessage;
using pf::ErrorOut;
using pf::Id;
using pf::Message;

inline constinit const ClassMessage<Id()> data{"data"};
inline constinit const ClassMessage<Id(const void*, std::size_t)> dataWithBytes{"dataWithBytes:length:"};
inline constinit const ClassMessage<Id(void*, std::size_t)> dataWithBytesNoCopy{"dataWithBytesNoCopy:length:"};
inline constinit const ClassMessage<Id(void*, std::size_t, bool)> dataWithBytesNoCopyFreeWhenDone{
    "dataWithBytesNoCopy:length:freeWhenDone:"};
inline constinit const Message<Id(const void*, std::size_t)> initWithBytes{"initWithBytes:length:"};
inline constinit const Message<Id(void*, std::size_t)> initWithBytesNoCopy{"initWithBytesNoCopy:length:"};
inline constinit const Message<Id(void*, std::size_t, bool)> initWithBytesNoCopyFreeWhenDone{
    "initWithBytesNoCopy:length:freeWhenDone:"};
// The designated initializer.
inline constinit const Message<Id(void*, std::size_t, LWDeallocator)> initWithBytesNoCopyDeallocator{
    "initWithBytesNoCopy:length:deallocator:"};
inline constinit const Message<Id(LWRange)> subdataWithRange{"subdataWithRange:"};

// The OS data class's file readers and copies from ordinary data, which the
// platform's NSData leaves out and sensitive buffers refuse.
inline constinit const ClassMessage<Id(const Id&)> dataWithData{"dataWithData:"};
inline constinit const ClassMessage<Id(const pf::URL&, std::uint64_t, ErrorOut)> dataWithContentsOfURLOptions{
    "dataWithContentsOfURL:options:error:"};
inline constinit const ClassMessage<Id(const pf::URL&)> dataWithContentsOfURL{"dataWithContentsOfURL:"};
inline constinit const ClassMessage<Id(const std::string&)> dataWithContentsOfMappedFile{
    "dataWithContentsOfMappedFile:"};
inline constinit const Message<Id(const Id&)> initWithData{"initWithData:"};
inline constinit const Message<Id(const std::string&, std::uint64_t, ErrorOut)> initWithContentsOfFileOptions{
    "initWithContentsOfFile:options:error:"};
inline constinit const Message<Id(const pf::URL&, std::uint64_t, ErrorOut)> initWithContentsOfURLOptions{
    "initWithContentsOfURL:options:error:"};
inline constinit const Message<Id(const std::string&)> initWithContentsOfFile{"initWithContentsOfFile:"};
inline constinit const Message<Id(const pf::URL&)> initWithContentsOfURL{"initWithContentsOfURL:"};
inline constinit const Message<Id(const std::string&)> initWithContentsOfMappedFile{"initWithContentsOfMappedFile:"};

// The debugging checks on buffers that live long (LWSensitiveDataDebug.h).
inline constinit const ClassMessage<void()> load{"load"};
inline constinit const ClassMessage<Id(void*)> allocWithZone{"allocWithZone:"};  // alloc sends it
inline constinit const ClassMessage<void(const std::string& reason, const std::vector<std::string>& backtrace)>
    raiseWithReason{"raiseWithReason:backtrace:"};
inline constinit const ClassMessage<void(const pf::Exception&)> raise{"raise:"};
inline constinit const ClassMessage<void(const pf::Exception&)> logException{"logException:"};
inline constinit const Message<void()> scheduleAssertions{"scheduleAssertions"};

}  // namespace lw::msg::LWSensitiveData

namespace lw::msg::LWSensitiveMutableData {
inline constinit const pf::ClassMessage<pf::Id(std::size_t)> dataWithCapacity{"dataWithCapacity:"};
inline constinit const pf::ClassMessage<pf::Id(std::size_t)> dataWithLength{"dataWithLength:"};
inline constinit const pf::Message<pf::Id(std::size_t)> initWithCapacity{"initWithCapacity:"};
inline constinit const pf::Message<pf::Id(std::size_t)> initWithLength{"initWithLength:"};
}  // namespace lw::msg::LWSensitiveMutableData
