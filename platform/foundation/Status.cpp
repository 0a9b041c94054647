/*
 * Builds failures and renders them as an errno or a line of text. The factories derive the name
 * from the code, and io builds on make, then adds the errno that posixError and description read.
 */
#include "platform/foundation/Status.h"

#include <cerrno>

namespace pf {
namespace {

const char* nameOf(StatusCode code) {
  switch (code) {
    case StatusCode::UninitializedMessage: return "UninitializedMessage";
    case StatusCode::InvalidProtocolBuffer: return "InvalidProtocolBuffer";
    case StatusCode::IllegalArgument: return "IllegalArgument";
    case StatusCode::IndexOutOfRange: return "IndexOutOfRange";
    case StatusCode::IOError: return "IOError";
    case StatusCode::Corruption: return "Corruption";
    case StatusCode::NotSupported: return "NotSupported";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new code is left out.
  return "IOError";
}

}  // namespace

Failure Failure::make(StatusCode code, std::string reason) { return Failure{code, nameOf(code), std::move(reason)}; }

Failure Failure::io(int systemError, std::string reason) {
  Failure f = make(StatusCode::IOError, std::move(reason));
  // Zero stands for no system error, so a host failure reported with errno 0 is stored as EIO.
  f.systemError = systemError ? systemError : EIO;
  return f;
}

int Failure::posixError() const {
  switch (code) {
    // A failure from make(IOError) still has systemError 0; answering that would read as success.
    case StatusCode::IOError: return systemError ? systemError : EIO;
    case StatusCode::IllegalArgument:
    case StatusCode::IndexOutOfRange: return EINVAL;
    case StatusCode::NotSupported: return ENOTSUP;
    case StatusCode::Corruption:
    case StatusCode::UninitializedMessage:
    case StatusCode::InvalidProtocolBuffer: return EILSEQ;
  }
  return EIO;
}

std::string Failure::description() const {
  std::string text = name;
  if (!reason.empty()) text += ": " + reason;
  if (systemError) text += ": " + std::generic_category().message(systemError);
  return text;
}

}  // namespace pf
