#pragma once

#include <cstddef>

#include "platform/runtime/Object.h"

namespace pf::detail {

// A connected pair: what is written to OUT is read from IN, through a buffer
// of SIZE bytes. A write waits while the buffer is full and a read while it
// is empty (back-pressure both ways); closing OUT ends IN once the buffer is
// drained, closing IN makes writes fail.
void makeBoundStreams(std::size_t size, Id* in, Id* out);

}  // namespace pf::detail
