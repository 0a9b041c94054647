#pragma once

// The common open behind the C interface's open calls, with the one option
// the whole-file writes need: a name to bind a fresh file to other than its
// own (the final name of an atomic write's temporary file).

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/runtime/Object.h"

namespace lwsf {

struct OpenRequest {
  const char* path = nullptr;
  const char* groupId = nullptr;
  pf::Id keystore;
  int flags = 0;
  mode_t mode = 0;
  std::optional<std::string> bindName;
};

int openSecureFile(const OpenRequest& request);

// The path as the file system gets it (NFD, UTF-8); nullopt when not UTF-8.
std::optional<std::string> fileSystemPath(const char* path);
// Confines PATH in place to what the running app's sandbox reaches, for
// reading or for changing it; 0, or the errno of the refusal (EPERM).
int confineToSandbox(std::string& path, bool forWriting);

}  // namespace lwsf
