/*
 * Passes URLs to an app through files in a per-app folder below the device root, with a Darwin
 * notification as the wake-up. A deposit writes one file and then posts; a taker lists the folder,
 * claims each file by renaming it, then parses and deletes it. The files carry the state between
 * processes, and the rename decides who gets each URL.
 */
#include "platform/device/URLMailbox.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "platform/device/DarwinNotifyCenter.h"
#include "platform/device/Device.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

// Keeps file names apart when one process deposits twice at the same clock reading.
std::atomic<uint64_t> gSequence{0};

// Splits each line at its first tab, so later tabs stay in the value. Lines without a tab and
// unknown keys are skipped; with no url line the result is false and callers drop the delivery.
bool parseDelivery(const std::string& text, URLDelivery& out) {
  std::istringstream in(text);
  std::string line;
  bool haveURL = false;
  while (std::getline(in, line)) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string key = line.substr(0, tab), value = line.substr(tab + 1);
    if (key == "url") {
      out.url = value;
      haveURL = true;
    } else if (key == "source") {
      out.sourceApplication = value;
    }
  }
  return haveURL;
}

// The waiting URL files, oldest first (names start with the deposit time).
Result<std::vector<std::string>> waiting(const fs::path& dir) {
  auto names = unconfinedEnv().list(dir);
  if (!names) {
    // Depositing creates the folder, so a missing one means that nothing waits.
    if (names.error().isNotFound()) return std::vector<std::string>();
    return names.error();
  }
  // Claimed files end in .taken plus a process id, so this filter hides them.
  std::erase_if(*names, [](const std::string& name) { return fs::path(name).extension() != ".url"; });
  return names;
}

Failure illegal(const char* reason) { return Failure::make(StatusCode::IllegalArgument, reason); }

}  // namespace

Result<fs::path> URLMailbox::folder(const std::string& bundleIdentifier) const {
  // The view's explicit length of 2 keeps the NUL in the search set. The dot names would resolve
  // to the urls folder or its parent.
  if (bundleIdentifier.empty() || bundleIdentifier == "." || bundleIdentifier == ".." ||
      bundleIdentifier.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return illegal("bundle identifier is not a folder name");
  return root_ / "run" / "urls" / bundleIdentifier;
}

std::string URLMailbox::notificationName(const std::string& bundleIdentifier) {
  return "pf.system.openurl." + bundleIdentifier;
}

Status URLMailbox::deposit(const std::string& bundleIdentifier, const URLDelivery& delivery) {
  // The file format is line-based: a break inside the URL could start a second source line that
  // overrides the real one.
  for (const auto* field : {&delivery.url, &delivery.sourceApplication})
    if (field->find_first_of("\r\n") != std::string::npos) return illegal("URL text holds a line break");
  auto dir = folder(bundleIdentifier);
  if (!dir) return dir.status();
  Env& env = unconfinedEnv();
  if (Status s = env.makeDirectories(*dir); !s) return s;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  char name[96];
  // Zero padding makes name order match time order; process id and sequence settle equal times.
  std::snprintf(name, sizeof name, "%020lld-%010d-%06llu.url",
                static_cast<long long>(std::chrono::nanoseconds(now).count()), static_cast<int>(::getpid()),
                static_cast<unsigned long long>(gSequence++));
  std::string text = "url\t" + delivery.url + "\nsource\t" + delivery.sourceApplication + "\n";
  // Written before the post, so a listener woken by it finds the file.
  if (Status s = env.writeFileAtomically(*dir / name, ByteView(std::string_view(text))); !s) return s;
  auto device = Device::open(root_);
  if (!device) return device.status();
  (*device)->notifyCenter().post(notificationName(bundleIdentifier));
  return Status();
}

Result<std::vector<URLDelivery>> URLMailbox::takeAll(const std::string& bundleIdentifier) {
  auto dir = folder(bundleIdentifier);
  if (!dir) return dir.error();
  auto names = waiting(*dir);
  if (!names) return names.error();
  Env& env = unconfinedEnv();
  std::vector<URLDelivery> out;
  for (const auto& name : *names) {
    // Claim by renaming: only one taker succeeds.
    fs::path claimed = *dir / (fs::path(name).stem().string() + ".taken" + std::to_string(::getpid()));
    // Failure here usually means another taker was faster, so the URL is left out.
    if (!env.rename(*dir / name, claimed)) continue;
    auto text = env.readFile(claimed);
    URLDelivery delivery;
    if (text && parseDelivery(text->toString(), delivery)) out.push_back(delivery);
    (void)env.remove(claimed);  // left behind only by a crash; never looked at again
  }
  return out;
}

Result<std::vector<URLDelivery>> URLMailbox::peek(const std::string& bundleIdentifier) const {
  auto dir = folder(bundleIdentifier);
  if (!dir) return dir.error();
  auto names = waiting(*dir);
  if (!names) return names.error();
  std::vector<URLDelivery> out;
  for (const auto& name : *names) {
    // A file taken since the listing fails to read and is skipped.
    auto text = unconfinedEnv().readFile(*dir / name);
    URLDelivery delivery;
    if (text && parseDelivery(text->toString(), delivery)) out.push_back(delivery);
  }
  return out;
}

}  // namespace pf
