/*
 * Turns wildcard host patterns into compiled regular expressions and tests hosts against them,
 * with lwpolicy doing the conversion, compiling and matching. The conversion is sent as a message
 * to the runtime class, so compiling uses the method registered there. Compiled lists are kept on
 * their owner object, and one mutex shared by all owners guards them.
 */
#include "network/tunnel/LWNetworkConfigHelper.h"

#include <mutex>

#include "base/LWLog.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/runtime/Associated.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Runtime.h"
#include "policy/Configurations/LWTunnelingConfigRules.h"

namespace {

// The compiled patterns kept with their owner.
class CompiledPatterns : public pf::Object {
 public:
  static pf::Class* runtimeClass() {
    static pf::Class* cls = pf::ClassBuilder("LWCompiledHostPatterns").native<CompiledPatterns>().build();
    return cls;
  }
  std::vector<pf::Id> patterns;
};

// The mutex is allocated once and not freed, so it stays usable while other statics are destroyed
// at exit.
pf::Mutex& compileMutex() {
  static auto* mutex = new pf::Mutex();
  return *mutex;
}

}  // namespace

pf::Class* LWNetworkConfigHelper::runtimeClass() {
  static pf::Class* cls = pf::ClassBuilder("LWNetworkConfigHelper")
                              .method(lw::msg::LWNetworkConfigHelper::convertToCorrectRegularExpressionFormat,
                                      [](pf::Class*, pf::Sel, const std::string& pattern) {
                                        return lwpolicy::wildcardToRegularExpression(pattern);
                                      })
                              .build();
  return cls;
}

pf::Id LWNetworkConfigHelper::compileWildcardPattern(const std::string& pattern, const char* caller) {
  return lwpolicy::compileRegularExpression(
      lw::msg::LWNetworkConfigHelper::convertToCorrectRegularExpressionFormat(runtimeClass(), pattern), caller);
}

bool LWNetworkConfigHelper::patternCoversHost(const pf::Id& regex, const std::string& host) {
  return lwpolicy::regexCoversHost(regex, host);
}

std::vector<pf::Id> LWNetworkConfigHelper::compiledPatternsFor(const pf::Id& owner, const void* key,
                                                               const std::vector<std::string>& patterns,
                                                               const char* caller) {
  // The lock covers lookup, compiling and storing, so two threads asking for the same owner and
  // key cannot both compile the list.
  pf::MutexLock lock(compileMutex());
  if (owner) {
    // A kept list is returned without looking at the patterns argument: new patterns under the
    // same owner and key do not replace it. A null owner has nowhere to keep a list, so its
    // patterns are compiled on each call.
    if (auto kept = pf::objectAs<CompiledPatterns>(pf::getAssociatedObject(owner.get(), key))) return kept->patterns;
  }
  auto compiled = pf::make<CompiledPatterns>();
  for (const std::string& pattern : patterns) compiled->patterns.push_back(compileWildcardPattern(pattern, caller));
  if (owner) pf::setAssociatedObject(owner.get(), key, compiled, pf::AssociationPolicy::RetainNonatomic);
  return compiled->patterns;
}

PF_REGISTER_CLASS("LWNetworkConfigHelper", &LWNetworkConfigHelper::runtimeClass);
