#pragma once

// protoc as an independent peer: `protoc --decode_raw` reads wire bytes
// without any schema, so a test sees field numbers and values as the
// protocol-buffers tools themselves read them.

#include <string>

#include "platform/foundation/Bytes.h"

namespace lwtest {

// The text protoc prints for BYTES; "<failed>" when protoc refuses them.
std::string protocDecodeRaw(pf::ByteView bytes);

}  // namespace lwtest
