#pragma once

// Failures of the wire-schema layer: the platform's Status and Result, with
// the layer's four kinds (UninitializedMessage, InvalidProtocolBuffer,
// IllegalArgument, IndexOutOfRange). Nothing in the layer throws or ends the
// process: every failure of input or of a calling error comes back as an
// Error whose reason is fixed text that never quotes input.

#include <string>

#include "platform/foundation/Status.h"

namespace lwpb {

using ErrorCode = pf::StatusCode;
using Error = pf::Failure;
using pf::Result;
using pf::Status;

}  // namespace lwpb
