#pragma once

// One step of a tunnel diagnostics run as the host app receives it: the
// step's code, whether it went well, when it was posted and a text. Made
// only through its initializer; plain init answers nil.

#include <cstdint>
#include <string>

#include "base/LWExport.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

enum LWTunnelingDiagnosticCode : std::uint64_t {
  LWTunnelingDiagnosticCodeRunStarted = 0,
  LWTunnelingDiagnosticCodeRedirect = 1,
  LWTunnelingDiagnosticCodeRunFinished = 2,
  LWTunnelingDiagnosticCodeUnsupportedChallenge = 3,
  LWTunnelingDiagnosticCodeRuleMatch = 100,
  LWTunnelingDiagnosticCodeCertificate = 101,
  LWTunnelingDiagnosticCodeClientIdentity = 102,
  LWTunnelingDiagnosticCodeClientAuthentication = 200,
  LWTunnelingDiagnosticCodeServerTrust = 201,
  LWTunnelingDiagnosticCodeGatewayDNS = 300,
  LWTunnelingDiagnosticCodeHTTPStatus = 400,
  LWTunnelingDiagnosticCodeData = 401,
};

namespace lw::msg::LWTunnelingDiagnosticResult {
inline constinit const pf::ClassMessage<pf::Id(std::uint64_t, bool, double, const std::string&)> resultWithCode{
    "resultWithCode:successful:timestamp:resultDescription:"};
inline constinit const pf::Message<pf::Id(std::uint64_t, bool, double, const std::string&)> initWithCode{
    "initWithCode:successful:timestamp:resultDescription:"};
inline constinit const pf::Message<std::uint64_t()> resultCode{"resultCode"};
inline constinit const pf::Message<bool()> isSuccessful{"isSuccessful"};
inline constinit const pf::Message<double()> timestamp{"timestamp"};
inline constinit const pf::Message<std::string()> resultDescription{"resultDescription"};
}  // namespace lw::msg::LWTunnelingDiagnosticResult

class LW_EXPORT LWTunnelingDiagnosticResult : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  static pf::Id make(std::uint64_t code, bool successful, double timestamp, const std::string& text);

  std::uint64_t resultCode = 0;
  bool successful = false;
  double timestamp = 0;  // seconds since 1970
  std::string resultDescription;
};
