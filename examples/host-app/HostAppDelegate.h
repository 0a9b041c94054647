#pragma once

// "Example Notes", a host app written against the SDK's public interface:
// its app delegate is also the SDK's delegate. It sets the SDK up when it
// has finished launching, acknowledges the policies the SDK hands it, reads
// them back through the getters once the SDK is ready, and prints one line
// per callback as it happens ("[host] <callback> name=value | ...").

#include <memory>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace example {

class HostAppDelegate : public pf::Object {
 public:
  // The app's own count of its launches, in its user defaults.
  static constexpr const char* kLaunchCountKey = "ExampleNotesLaunchCount";

  static pf::Class* runtimeClass();
  static std::shared_ptr<HostAppDelegate> make();

  // What the launcher waits for: the SDK's readiness callbacks so far, and
  // whether setting the SDK up failed.
  int readyCallbacks = 0;
  bool setUpFailed = false;
};

}  // namespace example
