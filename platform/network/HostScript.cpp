/*
 * Stores scripted look-up answers as text and finds the one for a name. Writers go through
 * rewrite(), which reads, changes and replaces the whole file under an exclusive lock; look-ups
 * take a shared lock to load it and keep the parsed form for later calls. parse() and render()
 * must agree on the line format, since a rewrite feeds one into the other.
 */
#include "platform/network/HostScript.h"

#include <strings.h>

#include <sstream>

#include "platform/app/AppProcess.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/host/detail/KeptFileState.h"
#include "platform/foundation/detail/SocketAddress.h"

namespace pf {
namespace {

// One line per name: "<name> ok <address>..." or "<name> error <domain> <code>".
using Script = std::vector<std::pair<std::string, ScriptedHostOutcome>>;

std::filesystem::path scriptFile(const Device& device) { return device.root() / "network" / "hosts"; }
std::filesystem::path lockFile(const Device& device) { return device.root() / "network" / "hosts.lock"; }

Script parse(std::string_view text) {
  Script script;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, kind;
    if (!(words >> name >> kind)) continue;
    ScriptedHostOutcome outcome;
    if (kind == "ok") {
      for (std::string address; words >> address;) outcome.addresses.push_back(address);
    } else if (kind == "error") {
      // Domain 0 would read as success, so "gw error 0 8" is skipped, while "gw error 12 8" gives
      // code 8 in domain 12.
      if (!(words >> outcome.error.domain >> outcome.error.error) || outcome.error.domain == 0) continue;
    } else {
      continue;
    }
    script.emplace_back(name, std::move(outcome));
  }
  return script;
}

std::string render(const Script& script) {
  std::string text;
  for (const auto& [name, outcome] : script) {
    text += name;
    // The domain picks the form, so addresses given along with an error are not written.
    if (outcome.error.domain != 0) {
      text += " error " + std::to_string(outcome.error.domain) + " " + std::to_string(outcome.error.error);
    } else {
      text += " ok";
      for (const auto& address : outcome.addresses) text += " " + address;
    }
    text += "\n";
  }
  return text;
}

Script readScript(Env& env, const Device& device) {
  auto bytes = env.readFile(scriptFile(device));
  return bytes ? parse(bytes->view().asStringView()) : Script{};
}

bool sameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Every transfer looks its host up: the script is read again only when its
// file changed.
detail::KeptFileState<Script>& keptScripts() {
  static auto* kept = new detail::KeptFileState<Script>();  // leaked: transfers may run while the process exits
  return *kept;
}

// The script is the device's resolver's: read and written through the
// unconfined door.
Status rewrite(Device& device, const std::function<void(Script&)>& change) {
  Env& env = unconfinedEnv();
  // The lock file lives in this directory, which must exist before the lock is taken.
  if (Status made = env.makeDirectories(scriptFile(device).parent_path()); !made) return made;
  // Held from read to write, so that two processes changing the script do not lose each other's
  // entry.
  auto held = env.lock(lockFile(device), LockMode::Exclusive);
  if (!held) return held.error();
  Script script = readScript(env, device);
  change(script);
  std::string text = render(script);
  Status written = env.writeFileAtomically(scriptFile(device), ByteView(text));
  keptScripts().forget(scriptFile(device));
  return written;
}

}  // namespace

Status scriptHostLookup(Device& device, const std::string& name, const ScriptedHostOutcome& outcome) {
  // White space separates the fields: "a b" would be written as "a b ok" and read back as name "a"
  // with kind "b", which parse() drops.
  if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos)
    return Failure::make(StatusCode::IllegalArgument, "host name");
  for (const auto& address : outcome.addresses)
    if (!socketAddressFromText(address)) return Failure::make(StatusCode::IllegalArgument, "address not numeric");
  return rewrite(device, [&](Script& script) {
    // The old entry goes first, whatever its case, so one name keeps one answer.
    std::erase_if(script, [&](const auto& entry) { return sameName(entry.first, name); });
    script.emplace_back(name, outcome);
  });
}

Status clearHostLookupScript(Device& device) {
  return rewrite(device, [](Script& script) { script.clear(); });
}

std::optional<ScriptedHostOutcome> scriptedHostLookup(const std::string& name) {
  AppProcess* process = AppProcess::current();
  // Without an app process there is no device to ask, and resolve() goes on to the local resolver.
  if (!process) return std::nullopt;
  const Device& device = process->device();
  Result<Script> script = keptScripts().get(scriptFile(device), [&]() -> Result<Script> {
    Env& env = unconfinedEnv();
    auto held = env.lock(lockFile(device), LockMode::Shared);
    return readScript(env, device);
  });
  for (auto& [scripted, outcome] : *script)
    if (sameName(scripted, name)) return std::move(outcome);
  return std::nullopt;
}

}  // namespace pf
