#pragma once

// The whole-file write that is not atomic, behind the contents write and the
// file manager's create: a file at the name is written in place, and a new
// file takes its name only once it is written whole.

#include <fcntl.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "keys/securefile/LWSecureFileContents.h"
#include "platform/runtime/Object.h"

namespace lwsf {

struct InPlaceWrite {
  const char* groupId = nullptr;
  pf::Id keystore;
  int access = O_RDWR;     // the access mode the file is opened with
  mode_t mode = 0600;      // of a new file
  bool exclusive = false;  // any item at the name fails the write (EEXIST)
  // What goes into the open file before it is closed (attributes, contents);
  // 0, or -1 with errno.
  std::function<int(int fd)> fill;
  // Runs on the complete file, under the name it has then, before it is
  // closed and before a new file takes the final name; false fails the
  // write with errno 0.
  LWSecureFileFinish finish;
};

// Writes TARGET (a path confined to the app's sandbox). A file at the name is
// opened with O_TRUNC and filled; a failure leaves it as the failed write
// left it. A new file is written whole under a private name beside TARGET,
// bound to TARGET's name, and then given the name without replacing what
// another call put there meanwhile (which is then written in place): a
// failure removes only the private name, never one another call may hold.
// 0, or -1 with errno.
int writeInPlace(const std::string& target, const InPlaceWrite& write);

}  // namespace lwsf
