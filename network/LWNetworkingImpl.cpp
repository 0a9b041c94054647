/*
 * Passes the engine's networking calls on to the runtime classes that do the work, and keeps no
 * state of its own. A static initializer at the end hands the engine a maker for this object, so
 * the dependency runs from here to the engine and not back.
 */
#include "network/LWNetworkingImpl.h"

#include "network/bridge/LWChromiumURLProtocol.h"
#include "network/diagnostics/LWTunnelingDiagnosticsManager.h"
#include "network/spool/LWURLProtocolHelper.h"
#include "network/tunnel/LWTunnelingURLProtocol.h"
#include "platform/network/URLProtocol.h"
#include "platform/runtime/Runtime.h"

namespace dgm = lw::msg::LWTunnelingDiagnosticsManager;

namespace {
namespace cp = lw::msg::LWChromiumURLProtocol;
pf::Class* bridge() { return LWChromiumURLProtocol::runtimeClass(); }
}  // namespace

void LWNetworkingImpl::registerProtocolClass(const std::string& name) {
  // A name with no class behind it is ignored, so the caller gets no sign that nothing was
  // registered.
  if (pf::Class* cls = pf::lookUpClass(name))
    pf::msg::NSURLProtocol::registerClass(pf::URLProtocol::runtimeClass(), cls);
}

void LWNetworkingImpl::unregisterProtocolClass(const std::string& name) {
  if (pf::Class* cls = pf::lookUpClass(name))
    pf::msg::NSURLProtocol::unregisterClass(pf::URLProtocol::runtimeClass(), cls);
}

void LWNetworkingImpl::setLogLevel(int level) { cp::setLogLevel(bridge(), level); }

void LWNetworkingImpl::cleanup() { lw::msg::LWURLProtocolHelper::cleanup(LWURLProtocolHelper::runtimeClass()); }

bool LWNetworkingImpl::isChromiumEnabled() { return cp::isEnabled(bridge()); }

// The bridge reads this flag when it is asked to take a request, so turning it off refuses new
// requests and leaves running loads alone.
void LWNetworkingImpl::setChromiumEnabled(bool enabled) { cp::setEnable(bridge(), enabled); }

void LWNetworkingImpl::enableCache(bool enabled) { cp::enableCache(bridge(), enabled); }

void LWNetworkingImpl::clearCookies() { cp::clearCookies(bridge()); }

bool LWNetworkingImpl::URLIsAllowed(const pf::URL& url) {
  return lw::msg::LWTunnelingURLProtocol::URLIsAllowed(LWTunnelingURLProtocol::runtimeClass(), url);
}

std::int64_t LWNetworkingImpl::newDiagnosticsRun(const pf::URL& url, DiagnosticsHandler handler) {
  return dgm::newRunWithURL(LWTunnelingDiagnosticsManager::runtimeClass(), url, std::move(handler));
}

void LWNetworkingImpl::setupPolicy(const pf::Bytes& tunnelingPolicy) { cp::setupPolicy(bridge(), tunnelingPolicy); }

namespace {
// The engine builds its networking companion from this maker; it does not
// include the networking.
[[maybe_unused]] const bool kNetworkingProvided = [] {
  // Runs during static initialization, as the initializer of a constant that exists for this
  // effect. Only the maker is handed over here; each call of it builds a new object.
  LWEngineCompanions::provideNetworking([] { return std::make_shared<LWNetworkingImpl>(); });
  return true;
}();
}  // namespace
