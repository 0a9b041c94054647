#include "network/tunnel/LWNetworkConfigHelper.h"

#include <mutex>

#include "base/LWLog.h"
#include "platform/foundation/Error.h"
#include "platform/runtime/Associated.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/text/RegularExpression.h"
#include "platform/text/Unicode.h"

namespace {

namespace rx = pf::msg::NSRegularExpression;

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The compiled patterns kept with their owner.
class CompiledPatterns : public pf::Object {
 public:
  static pf::Class* runtimeClass() {
    static pf::Class* cls = pf::ClassBuilder("LWCompiledHostPatterns").native<CompiledPatterns>().build();
    return cls;
  }
  std::vector<pf::Id> patterns;
};

std::mutex& compileMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

}  // namespace

std::string LWNetworkConfigHelper::convertToCorrectRegularExpressionFormat(const std::string& pattern) {
  return replaceAll(replaceAll(pattern, ".", "\\."), "*", ".*");
}

pf::Id LWNetworkConfigHelper::compileWildcardPattern(const std::string& pattern, const char* caller) {
  std::optional<pf::Error> error;
  pf::Id regex = rx::regularExpressionWithPattern(pf::RegularExpression::runtimeClass(),
                                                  convertToCorrectRegularExpressionFormat(pattern),
                                                  pf::NSRegularExpressionCaseInsensitive, &error);
  if (!regex) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Error creating regular expression: %@", caller,
                        error ? error->description() : std::string("(null)"));
  }
  return regex;
}

bool LWNetworkConfigHelper::patternCoversHost(const pf::Id& regex, const std::string& host) {
  if (!regex) return false;
  const pf::UInteger length = pf::utf16Length(host);
  for (const pf::Id& match : rx::matchesInString(regex, host, 0, pf::Range{0, length})) {
    pf::Range range = pf::msg::NSTextCheckingResult::range(match);
    if (range.location == 0 && range.length == length) return true;
  }
  return false;
}

std::vector<pf::Id> LWNetworkConfigHelper::compiledPatternsFor(const pf::Id& owner, const void* key,
                                                               const std::vector<std::string>& patterns,
                                                               const char* caller) {
  std::lock_guard<std::mutex> lock(compileMutex());
  if (owner) {
    if (auto kept = pf::objectAs<CompiledPatterns>(pf::getAssociatedObject(owner.get(), key))) return kept->patterns;
  }
  auto compiled = pf::make<CompiledPatterns>();
  for (const std::string& pattern : patterns) compiled->patterns.push_back(compileWildcardPattern(pattern, caller));
  if (owner) pf::setAssociatedObject(owner.get(), key, compiled, pf::AssociationPolicy::RetainNonatomic);
  return compiled->patterns;
}
