/*
 * Keeps a device's settings and installed apps as lines of text in one file under the device root.
 * Reads go from read() to load(), which takes a shared file lock and parses the file. Changes go
 * through update(), which holds the exclusive lock from reading to replacing, so a change made by
 * another process in between is not lost. render() and parse() mirror each other: the field order
 * of a line is the contract between them.
 */
#include "platform/device/detail/DeviceState.h"

#include <sstream>

#include "platform/foundation/Format.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/host/detail/KeptFileState.h"

namespace pf::detail {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStateFile = "device.state";
constexpr const char* kLockFile = "device.lock";

// An empty last part is dropped, because getline stops at the end of the text: "a,,b" gives "a",
// "" and "b", but "a," gives only "a".
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

std::string join(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Values never hold tabs or newlines: identifiers, schemes, versions, flags.
bool plainField(const std::string& value) { return value.find_first_of("\t\n\r,") == std::string::npos; }
// A setting's value is the last field of its line, so a comma stays in it
// ("iPhone15,2").
bool plainValue(const std::string& value) { return value.find_first_of("\t\n\r") == std::string::npos; }

DeviceState parse(const std::string& text) {
  DeviceState state;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto fields = split(line, '\t');
    if (fields.empty()) continue;
    if (fields[0] == "set" && fields.size() >= 2) {
      // An empty value is written as a line ending in a tab, and split() drops the empty part
      // after it, so two fields mean an empty value.
      state.settings[fields[1]] = fields.size() > 2 ? fields[2] : "";
    } else if (fields[0] == "app" && fields.size() >= 3) {
      InstalledApp app;
      app.bundleIdentifier = fields[1];
      app.present = fields[2] == "1";
      if (fields.size() > 3) app.urlSchemes = split(fields[3], ',');
      if (fields.size() > 4) app.appGroups = split(fields[4], ',');
      if (fields.size() > 5) app.keychainAccessGroups = split(fields[5], ',');
      state.apps[app.bundleIdentifier] = app;
    }
  }
  return state;
}

// Checked before rendering because separators are not escaped: a scheme "a,b" would come back from
// parse() as two schemes.
bool plainState(const DeviceState& state) {
  for (const auto& [key, value] : state.settings)
    if (!plainField(key) || !plainValue(value)) return false;
  for (const auto& [id, app] : state.apps) {
    if (!plainField(id)) return false;
    for (const auto& s : app.urlSchemes)
      if (!plainField(s)) return false;
    for (const auto& g : app.appGroups)
      if (!plainField(g)) return false;
    for (const auto& g : app.keychainAccessGroups)
      if (!plainField(g)) return false;
  }
  return true;
}

Result<std::string> render(const DeviceState& state) {
  if (!plainState(state))
    return Failure::make(StatusCode::IllegalArgument, "device setting holds a tab, comma or line break");
  std::ostringstream out;
  for (const auto& [key, value] : state.settings) out << "set\t" << key << '\t' << value << '\n';
  for (const auto& [id, app] : state.apps)
    out << "app\t" << id << '\t' << (app.present ? "1" : "0") << '\t' << join(app.urlSchemes, ',') << '\t'
        << join(app.appGroups, ',') << '\t' << join(app.keychainAccessGroups, ',') << '\n';
  return out.str();
}

// The caller holds the file lock. A missing file stands for a device with default state; other
// read failures are passed on, so that update() does not overwrite what it could not read.
Result<DeviceState> loadUnlocked(const fs::path& root) {
  auto bytes = unconfinedEnv().readFile(root / kStateFile);
  if (!bytes) {
    if (bytes.error().isNotFound()) return DeviceState();
    return bytes.error();
  }
  return parse(bytes->toString());
}

// Every process of the device reads the state often (the system version at
// each URL challenge): it is read again only when its file changed.
KeptFileState<DeviceState>& keptStates() {
  static auto* kept = new KeptFileState<DeviceState>();  // leaked: read by threads still running at exit
  return *kept;
}

}  // namespace

std::string DeviceState::get(const std::string& key, const std::string& fallback) const {
  auto it = settings.find(key);
  return it == settings.end() ? fallback : it->second;
}

fs::path DeviceState::file(const fs::path& root) { return root / kStateFile; }

Result<DeviceState> DeviceState::load(const fs::path& root) {
  return keptStates().get(root / kStateFile, [&] {
    return guardStatus("device state", [&]() -> Result<DeviceState> {
      auto lock = unconfinedEnv().lock(root / kLockFile, LockMode::Shared);
      if (!lock) return lock.error();
      return loadUnlocked(root);
    });
  });
}

// For callers that need a state in any case: a failure is logged and becomes the defaults, where
// load() would return it.
DeviceState DeviceState::read(const fs::path& root) {
  auto state = load(root);
  if (state) return std::move(*state);
  systemLog(format("Device: the device state cannot be read: %@", state.status()));
  return DeviceState();
}

Status DeviceState::update(const fs::path& root, const std::function<void(DeviceState&)>& change) {
  return guardStatus("device state", [&]() -> Status {
    Env& env = unconfinedEnv();
    auto lock = env.lock(root / kLockFile, LockMode::Exclusive);
    if (!lock) return lock.status();
    // Read from the file, not from the kept copy, so the change starts from what the last writer
    // left.
    auto state = loadUnlocked(root);
    if (!state) return state.status();
    change(*state);
    auto text = render(*state);
    if (!text) return text.status();
    Status written = env.writeFileAtomically(root / kStateFile, ByteView(std::string_view(*text)));
    // Forgotten even when the write failed, so the next load() does not rely on the copy kept from
    // before.
    keptStates().forget(root / kStateFile);
    return written;
  });
}

}  // namespace pf::detail
