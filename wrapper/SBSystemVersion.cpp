/*
 * Turns two dotted versions into lists of numbers and compares them from the first part on.
 */
#include "wrapper/SBSystemVersion.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/app/ProcessInfo.h"
#include "platform/runtime/Class.h"

namespace {
std::vector<long> partsOf(const std::string& text) {
  std::vector<long> numbers;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t dot = text.find('.', at);
    // For the last part the count runs past the end and substr clips it; a part without leading
    // digits reads as 0.
    numbers.push_back(std::strtol(text.substr(at, dot - at).c_str(), nullptr, 10));
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  return numbers;
}
}  // namespace

bool SBSystemVersionBelow(const char* floor) {
  pf::Id device = pf::msg::UIDevice::currentDevice(pf::lookUpClass("UIDevice"));
  if (!device) return false;
  std::vector<long> version = partsOf(pf::msg::UIDevice::systemVersion(device));
  std::vector<long> limit = partsOf(floor);
  // The shorter list is padded with zeros; otherwise "6" would count as below "6.0".
  version.resize(std::max(version.size(), limit.size()));
  limit.resize(version.size());
  return version < limit;
}
