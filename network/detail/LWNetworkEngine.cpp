/*
 * Answers questions about the engine by finding its class by name and sending messages to the
 * shared instance. Nothing is cached here, so an answer follows the engine's state at the time of
 * the call. Functions that take an engine let a caller fetch it once and put several questions to
 * the same object; the others fetch it themselves. Upload progress takes the same path to reach
 * the host app's delegate.
 */
#include "network/detail/LWNetworkEngine.h"

#include <cstdlib>

#include "base/LWLog.h"
#include "base/LanternwayDelegate.h"
#include "engine/interfaces/LanternwayImplMessages.h"
#include "platform/foundation/Exception.h"
#include "platform/app/ProcessInfo.h"
#include "platform/runtime/Runtime.h"
#include "policy/Configurations/LWTunnelingConfig.h"

namespace lwnet {

namespace impl = lw::msg::Lanternway_impl;

pf::Id engine() {
  // The look-up by name gives null when no such class is registered, and callers then see no
  // engine.
  pf::Class* cls = pf::lookUpClass("Lanternway_impl");
  return cls ? impl::sharedInstance(cls) : nullptr;
}

bool engineIsReady(const pf::Id& engine) { return engine && impl::isReady(engine); }

std::shared_ptr<pf::Condition> readyCondition(const pf::Id& engine) {
  return engine ? impl::lanternwayisReadyCondition(engine) : nullptr;
}

bool useCachingForURLRequests() {
  pf::Id e = engine();
  return e && impl::useCachingForURLRequests(e);
}

pf::Id networkingDelegate() {
  pf::Id e = engine();
  return e ? impl::networkingDelegate(e) : nullptr;
}

pf::Plist internalConfig() {
  pf::Id e = engine();
  return e ? impl::internalConfig(e) : pf::Plist();
}

std::size_t tunnelingRuleCount(const pf::Id& configuration) {
  // An object without a rules method counts as having no rules; asking first avoids sending it a
  // message it cannot answer.
  if (!configuration || !pf::respondsToSelector(configuration.get(), lw::msg::LWTunnelingConfigProtocol::rules.sel()))
    return 0;
  pf::Plist rules = lw::msg::LWTunnelingConfigProtocol::rules(configuration);
  // The pointer refers to the contents of the local value, which therefore has to stay alive until
  // the size is read.
  const auto* items = rules.asArray();
  return items ? items->size() : 0;
}

pf::Id tunnelingConfig(const pf::Id& engine) { return engine ? impl::tunnelingConfig(engine) : nullptr; }

pf::Id cachedTunnelingConfig(const pf::Id& engine) { return engine ? impl::cachedTunnelingConfig(engine) : nullptr; }

pf::Id clientTLSConfig(const pf::Id& engine) { return engine ? impl::clientTLSConfig(engine) : nullptr; }

void tellUploadProgress(const pf::Id& request, std::int64_t written, std::int64_t totalWritten,
                        std::int64_t totalExpected) {
  namespace nd = lw::msg::LanternwayNetworkingDelegate;
  pf::Id delegate = networkingDelegate();
  // The method is optional for the host app, so it is checked before each send.
  if (!delegate || !pf::respondsToSelector(delegate.get(), nd::uploadProgress.sel())) return;
  // Host code runs inside this call; platform exceptions are logged by their reason, standard ones
  // by their what() text.
  try {
    nd::uploadProgress(delegate, request, written, totalWritten, totalExpected);
  } catch (const pf::Exception& e) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Failed to update upload progress: %@", e.reason());
  } catch (const std::exception& e) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Failed to update upload progress: %@", std::string(e.what()));
  }
}

int operatingSystemMajorVersion() {
  pf::Id info = pf::msg::NSProcessInfo::processInfo(pf::ProcessInfo::runtimeClass());
  if (!info) return 0;
  // "Version 17.2": the number after the word.
  const std::string text = pf::msg::NSProcessInfo::operatingSystemVersionString(info);
  // For "Version 17.2" the first digit is at index 8, and atoi reads "17" and stops at the dot,
  // giving 17.
  const auto digit = text.find_first_of("0123456789");
  if (digit == std::string::npos) return 0;
  return std::atoi(text.c_str() + digit);
}

}  // namespace lwnet
