#include "platform/device/URLMailbox.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/device/DarwinNotifyCenter.h"
#include "platform/device/Device.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

std::atomic<uint64_t> gSequence{0};

bool parse(const fs::path& file, URLDelivery& out) {
  std::ifstream in(file);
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

std::vector<fs::path> sortedEntries(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".url") files.push_back(it->path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

fs::path URLMailbox::folder(const std::string& bundleIdentifier) const {
  if (bundleIdentifier.empty() || bundleIdentifier.find('/') != std::string::npos || bundleIdentifier == "..")
    throw std::invalid_argument("invalid bundle identifier: " + bundleIdentifier);
  return root_ / "run" / "urls" / bundleIdentifier;
}

std::string URLMailbox::notificationName(const std::string& bundleIdentifier) {
  return "pf.system.openurl." + bundleIdentifier;
}

void URLMailbox::deposit(const std::string& bundleIdentifier, const URLDelivery& delivery) {
  for (const auto* field : {&delivery.url, &delivery.sourceApplication})
    if (field->find_first_of("\r\n") != std::string::npos) throw std::invalid_argument("URL text with a line break");
  fs::path dir = folder(bundleIdentifier);
  fs::create_directories(dir);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  char name[96];
  std::snprintf(name, sizeof name, "%020lld-%010d-%06llu", static_cast<long long>(std::chrono::nanoseconds(now).count()),
                static_cast<int>(::getpid()), static_cast<unsigned long long>(gSequence++));
  fs::path tmp = dir / (std::string(name) + ".tmp");
  {
    std::ofstream out(tmp);
    out << "url\t" << delivery.url << "\nsource\t" << delivery.sourceApplication << "\n";
  }
  fs::rename(tmp, dir / (std::string(name) + ".url"));
  Device::open(root_)->notifyCenter().post(notificationName(bundleIdentifier));
}

std::vector<URLDelivery> URLMailbox::takeAll(const std::string& bundleIdentifier) {
  std::vector<URLDelivery> out;
  for (const auto& file : sortedEntries(folder(bundleIdentifier))) {
    // Claim by renaming: only one taker succeeds.
    fs::path claimed = file;
    claimed.replace_extension(".taken" + std::to_string(::getpid()));
    std::error_code ec;
    fs::rename(file, claimed, ec);
    if (ec) continue;
    URLDelivery delivery;
    if (parse(claimed, delivery)) out.push_back(delivery);
    fs::remove(claimed, ec);
  }
  return out;
}

std::vector<URLDelivery> URLMailbox::peek(const std::string& bundleIdentifier) const {
  std::vector<URLDelivery> out;
  for (const auto& file : sortedEntries(folder(bundleIdentifier))) {
    URLDelivery delivery;
    if (parse(file, delivery)) out.push_back(delivery);
  }
  return out;
}

}  // namespace pf
