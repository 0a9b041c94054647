#pragma once

// LWChromiumURLProtocol: the bridge to an optional external HTTP stack of
// the SDK's maker (QVURLConnection with its gateway settings TollenConfig
// and rules TollenRule), each looked up by name at every use. While its
// switch is on and the stack says it can handle a request, the bridge loads
// the request through a QVURLConnection and relays the connection's
// callbacks to the loading system's client; its class methods hand the
// SDK's settings to the stack. Without QVURLConnection the settings calls do
// nothing and no request is taken.
//
// Off the main thread, acceptance waits (without deadline) until the engine
// is ready or stops; on the main thread it asks the stack at once.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/LWExport.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Error.h"
#include "platform/network/URLProtocol.h"
#include "platform/runtime/Message.h"

namespace lw::msg::LWChromiumURLProtocol {
inline constinit const pf::ClassMessage<bool()> isEnabled{"isEnabled"};
inline constinit const pf::ClassMessage<void(bool)> setEnable{"setEnable:"};
inline constinit const pf::ClassMessage<void(std::int64_t)> setLogLevel{"setLogLevel:"};
inline constinit const pf::ClassMessage<void()> clearCookies{"clearCookies"};
inline constinit const pf::ClassMessage<void(bool)> enableCache{"enableCache:"};
// The tunnelling policy, a serialized PBLWTunnelingPolicy.
inline constinit const pf::ClassMessage<void(const pf::Bytes&)> setupPolicy{"setupPolicy:"};
inline constinit const pf::Message<pf::Id()> connection{"connection"};
inline constinit const pf::Message<void(const pf::Id&)> setConnection{"setConnection:"};
}  // namespace lw::msg::LWChromiumURLProtocol

// What the bridge sends to the outside classes.
namespace lw::msg::QVURLConnection {
inline constinit const pf::ClassMessage<void(std::int64_t)> setLogLevel{"setLogLevel:"};
inline constinit const pf::ClassMessage<void()> clearCookies{"clearCookies"};
inline constinit const pf::ClassMessage<void(bool)> enableCache{"enableCache:"};
inline constinit const pf::ClassMessage<void()> RemoveAllTollens{"RemoveAllTollens"};
inline constinit const pf::ClassMessage<void(const pf::Id&, const std::vector<pf::Id>&)> CreateOrUpdateTollen{
    "CreateOrUpdateTollen:andRules:"};
inline constinit const pf::ClassMessage<bool(const pf::Id&)> canHandleRequest{"canHandleRequest:"};
inline constinit const pf::Message<pf::Id(const pf::Id&, const pf::Id&, bool)> initWithRequest{
    "initWithRequest:delegate:startImmediately:"};
inline constinit const pf::Message<void()> cancel{"cancel"};
}  // namespace lw::msg::QVURLConnection

namespace lw::msg::TollenConfig {
using S = const std::string&;
inline constinit const pf::Message<void(S)> setHostAndPort{"setHostAndPort:"};
inline constinit const pf::Message<void(const pf::Bytes&)> setClientCert{"setClientCert:"};
inline constinit const pf::Message<void(S)> setClientCertPassword{"setClientCertPassword:"};
inline constinit const pf::Message<void(const pf::Bytes&)> setServerCert{"setServerCert:"};
inline constinit const pf::Message<void(bool)> setAcceptSelfSignedServerCert{"setAcceptSelfSignedServerCert:"};
inline constinit const pf::Message<void(S)> setMUserId{"setMUserId:"};
inline constinit const pf::Message<void(S)> setMAppBundleId{"setMAppBundleId:"};
inline constinit const pf::Message<void(S)> setMDeviceId{"setMDeviceId:"};
inline constinit const pf::Message<void(S)> setConfigId{"setConfigId:"};
inline constinit const pf::Message<void(S, S)> AddExtraHeader{"AddExtraHeader:andValue:"};
}  // namespace lw::msg::TollenConfig

namespace lw::msg::TollenRule {
inline constinit const pf::Message<void(const std::string&)> setService{"setService:"};
inline constinit const pf::Message<void(const std::string&)> setMatchPattern{"setMatchPattern:"};
}  // namespace lw::msg::TollenRule

// The delegate protocol the SDK declares for the outside connection; the
// first argument of each method is the connection.
namespace lw::msg::QVURLConnectionDelegate {
inline constinit const pf::Message<void(const pf::Id&, const pf::Id&)> willSendRequestForAuthenticationChallenge{
    "qvconnection:willSendRequestForAuthenticationChallenge:"};
inline constinit const pf::Message<bool(const pf::Id&)> shouldUseCredentialStorage{
    "qvconnectionShouldUseCredentialStorage:"};
inline constinit const pf::Message<void(const pf::Id&, const pf::Error&)> didFailWithError{
    "qvconnection:didFailWithError:"};
inline constinit const pf::Message<void(const pf::Id&, const pf::Id&)> didReceiveResponse{
    "qvconnection:didReceiveResponse:"};
inline constinit const pf::Message<void(const pf::Id&, const pf::Id&)> didReceiveData{"qvconnection:didReceiveData:"};
inline constinit const pf::Message<void(const pf::Id&, std::int64_t, std::int64_t, std::int64_t)> didSendBodyData{
    "qvconnection:didSendBodyData:totalBytesWritten:totalBytesExpectedToWrite:"};
inline constinit const pf::Message<void(const pf::Id&)> didFinishLoading{"qvconnectionDidFinishLoading:"};
inline constinit const pf::Message<pf::Id(const pf::Id&, const pf::Id&, const pf::Id&)> willSendRequest{
    "qvconnection:willSendRequest:redirectResponse:"};
inline constinit const pf::Message<pf::Id(const pf::Id&, const pf::Id&)> needNewBodyStream{
    "qvconnection:needNewBodyStream:"};
inline constinit const pf::Message<pf::Id(const pf::Id&, const pf::Id&)> willCacheResponse{
    "qvconnection:willCacheResponse:"};
// Answered by the bridge, not declared by the protocol.
inline constinit const pf::Message<bool(const pf::Id&, const pf::Id&)> canAuthenticateAgainstProtectionSpace{
    "qvconnection:canAuthenticateAgainstProtectionSpace:"};
}  // namespace lw::msg::QVURLConnectionDelegate

namespace pf {
class Protocol;
}
// The protocol "QVURLConnectionDelegate" (every method optional).
LW_EXPORT pf::Protocol* qvURLConnectionDelegateProtocol();

// The host pattern of a rule as the outside stack takes it: with a port of
// 1 or more, ":<port>" after the first "/"-separated piece when that piece
// is not empty.
LW_EXPORT std::string lwTollenMatchPattern(const std::string& pattern, bool hasPort, std::int32_t port);

class LW_EXPORT LWChromiumURLProtocol : public pf::URLProtocol {
 public:
  static pf::Class* runtimeClass();
  pf::Id connection;
};
