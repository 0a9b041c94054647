/*
 * Builds the layer's errors: each code is paired with its own name as text and with the reason the
 * caller passes in.
 */
#include "policy/PBLWResult.h"

namespace lwpb {

namespace {
const char* nameOf(ErrorCode code) {
  switch (code) {
    case ErrorCode::UninitializedMessage: return "UninitializedMessage";
    case ErrorCode::InvalidProtocolBuffer: return "InvalidProtocolBuffer";
    case ErrorCode::IllegalArgument: return "IllegalArgument";
    case ErrorCode::IndexOutOfRange: return "IndexOutOfRange";
  }
  // Reached by a code outside the four cases; the Error keeps that code but carries this name.
  return "InvalidProtocolBuffer";
}
}  // namespace

Error Error::make(ErrorCode code, std::string reason) {
  return Error{code, nameOf(code), std::move(reason)};
}

}  // namespace lwpb
