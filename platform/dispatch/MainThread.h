#pragma once

#include "platform/base/Export.h"

// The main thread: the one thread that runs the main run loop and the main
// queue.
//
// Which thread is main: when lwplatform is loaded at process start-up, its
// load-time initializer claims the process's initial thread. Otherwise the
// first thread that calls mainThreadInit() becomes main; until someone does,
// isMainThread() answers for the process's initial thread. The choice is made
// once per process.
namespace pf {

// Claims the calling thread as the main thread when no thread was claimed
// yet. Returns whether the calling thread is the main thread afterwards.
PF_EXPORT bool mainThreadInit();

// Whether the calling thread is the main thread.
PF_EXPORT bool isMainThread();

namespace detail {
// The kernel's id of the calling thread (internal).
long currentThreadId();
}  // namespace detail

}  // namespace pf
