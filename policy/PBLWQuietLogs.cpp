// libprotobuf writes its own log lines to standard error, and some of them
// quote what was being read. The library keeps them out of the process's
// output altogether.

#include <google/protobuf/stubs/logging.h>

#include "policy/PBLWWire.h"

namespace lwpb::wire {

namespace {

void dropLogLine(google::protobuf::LogLevel, const char*, int, const std::string&) {}

// Installed when the library loads, before any message is read.
const bool installedAtLoad = (quietLibraryLogs(), true);

}  // namespace

void quietLibraryLogs() { google::protobuf::SetLogHandler(&dropLogLine); }

}  // namespace lwpb::wire
