#pragma once

#include <cstdint>

#include "platform/network/URLSession.h"
#include "platform/network/URLSessionTask.h"
#include "platform/runtime/MessageSend.h"

namespace pf {

// Whether DELEGATE is set and answers SEL.
inline bool delegateResponds(const Id& delegate, Sel sel) {
  return delegate && respondsToSelector(delegate.get(), sel);
}

// The load of a session task (URLSessionTask.cpp).
struct TaskEngine {
  static Id make(URLSessionTask::Kind kind, const Id& session, const Id& request, DataTaskCompletion data,
                 DownloadTaskCompletion download, bool streamedBody);
  static void resume(const Id& task);
  static void suspend(const Id& task);
  static void cancel(const Id& task);
  // A task that fails at once with ERROR when resumed.
  static void failOnResume(const Id& task, Error error);
  // The configuration of the task's session (null when it has none).
  static Id configurationOf(const Id& task);
  // Upload progress of the built-in transport.
  static void reportBodySent(const Id& task, std::int64_t bytes, std::int64_t total, std::int64_t expected);
  // Asks the delegate for a new body stream and waits until it answers or
  // the platform clock passes DEADLINE; null without an answer.
  static Id askNewBodyStream(const Id& task, double deadline);
};

// What tasks need of their session (URLSession.cpp).
struct SessionEngine {
  static Id delegate(const Id& session);
  static Id delegateQueue(const Id& session);
  static Id configuration(const Id& session);
  // A running task is held by its session until it finishes; false when the
  // session was invalidated.
  static bool taskStarted(const Id& session, const Id& task);
  static void taskFinished(const Id& session, const Id& task);
  static std::uint64_t nextTaskIdentifier();
  // A session made without the class factories (for the loading system's
  // own clients, such as connections).
  static Id makeDirect(const Id& configuration, const Id& delegate, const Id& queue);
};

}  // namespace pf
