#pragma once

// The app delegate of the example's host apps ("Example Notes", "Example
// Tasks"), written against the SDK's public interface: it is also the SDK's
// delegate. It sets the SDK up when the app has finished launching,
// acknowledges the policies the SDK hands it, reads them back through the
// getters once the SDK is ready, and prints one line per callback as it
// happens ("[<tag>] <callback> name=value | ...").

#include <memory>
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace example {

// Who the app is: its bundle identifier, the name it shows and the tag its
// printed lines start with.
struct AppIdentity {
  std::string bundleIdentifier;
  std::string name;
  std::string tag;
};

class HostAppDelegate : public pf::Object {
 public:
  // The app's own count of its launches, in its user defaults.
  static constexpr const char* kLaunchCountKey = "ExampleLaunchCount";

  static pf::Class* runtimeClass();
  static std::shared_ptr<HostAppDelegate> make(AppIdentity identity);

  // Prints "[<tag>] <what> <fields>" at once.
  void say(const std::string& what, const std::string& fields = {}) const;

  AppIdentity identity;
  // What the launcher waits for: the SDK's readiness callbacks so far, and
  // whether setting the SDK up failed.
  int readyCallbacks = 0;
  bool setUpFailed = false;
};

}  // namespace example
