#pragma once

// A host app with the SDK's engine for the clipboard tests: recording
// companions, the pasteboard's replacement category exchanged and switched
// on, the clipboard policy and readiness as the test sets them, the key
// master unlocked with a known app key, and the SDK's log at Debug captured.
// Works in the test's own app process and in a child app process alike.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/EngineDoubles.h"
#include "platform/app/Application.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/Object.h"

namespace cliptest {

// The test's app key and shared key (the client app's, in the reference
// client's format: 32 bytes each).
pf::Bytes appKeyOf(const std::string& bundleIdentifier);
inline const pf::Bytes kSharedKey(32, 0x5c);

// HMAC-SHA256 of KEY over TEXT, on OpenSSL directly.
pf::Bytes hmacSHA256(const pf::Bytes& key, const std::string& text);
// The secure pasteboard key the clipboard policy lists for an app.
pf::Bytes securePasteboardKeyFor(const std::string& bundleIdentifier);

struct HostOptions {
  std::int64_t policy = 2;
  bool ready = true;
  bool secureServices = true;
  // Bundle identifier -> key, as the clipboard policy lists them.
  std::map<std::string, pf::Bytes> keys{};
};

class ClipboardHost {
 public:
  explicit ClipboardHost(HostOptions options = {});
  ~ClipboardHost();

  void setPolicy(std::int64_t policy);
  // What the engine's doubles answer (configurations by type id, the internal config, ...).
  lwtest::EngineScript& script() { return companions_.script(); }
  // Exchanges the replacement categories of more classes.
  static void exchange(const std::vector<std::string>& classes);
  void setKeys(const std::map<std::string, pf::Bytes>& keys);
  void becomeReady();
  void lockKeys();
  void unlockKeys();

  // What the host app gets from +generalPasteboard, and the real pasteboard.
  static pf::Id general();
  static pf::Id real();
  // The copy refusals the host app's delegate heard of (main queue drained).
  int copyRefusals();
  // The drags to apps outside the SDK the delegate heard of (main queue drained).
  int dragNotices();
  lwtest::Journal& journal() { return companions_.journal(); }
  pf::SystemLogCapture& log() { return log_; }

 private:
  pf::SystemLogCapture log_;
  lwtest::RecordingCompanions companions_;
  std::shared_ptr<lwtest::TestDelegate> delegate_;
  std::shared_ptr<pf::Application> app_;
};

}  // namespace cliptest
