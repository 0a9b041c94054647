#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/SecretBytes.h"
#include "platform/network/URLTypes.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Protocol;

// The runtime class "NSURLCredential": a user and password, an identity with
// its certificates, or a server trust to accept. The password never reaches
// a description.
class PF_EXPORT URLCredential : public Object {
 public:
  static Class* runtimeClass();
  std::optional<std::string> user;
  std::optional<SecretBytes> password;
  Id identity;
  std::vector<Id> certificates;
  Id serverTrust;
  std::uint64_t persistence = NSURLCredentialPersistenceNone;
};

// The proxy types of a protection space made for a proxy.
inline constexpr const char* kNSURLProtectionSpaceHTTPProxy = "http";
inline constexpr const char* kNSURLProtectionSpaceHTTPSProxy = "https";
inline constexpr const char* kNSURLProtectionSpaceFTPProxy = "ftp";
inline constexpr const char* kNSURLProtectionSpaceSOCKSProxy = "SOCKS";

// The runtime class "NSURLProtectionSpace": where a challenge comes from.
// A server-trust space carries the peer's trust object; a client-certificate
// space the distinguished names of the issuers the server accepts (DER). A
// space made for a proxy answers isProxy YES and its type as proxyType; any
// other answers NO and nil.
class PF_EXPORT URLProtectionSpace : public Object {
 public:
  static Class* runtimeClass();
  static std::shared_ptr<URLProtectionSpace> make(const std::string& host, std::int64_t port,
                                                  const std::string& protocol, const std::optional<std::string>& realm,
                                                  const std::string& method);
  std::string host;
  std::int64_t port = 0;
  std::string protocol;
  std::optional<std::string> realm;
  std::string authenticationMethod = kNSURLAuthenticationMethodDefault;
  std::optional<std::string> proxyType;
  Id serverTrust;
  std::vector<Bytes> distinguishedNames;
};

// The runtime class "NSURLAuthenticationChallenge".
class PF_EXPORT URLAuthenticationChallenge : public Object {
 public:
  static Class* runtimeClass();
  static std::shared_ptr<URLAuthenticationChallenge> make(const Id& space, const Id& proposed, std::int64_t failures,
                                                          const Id& failureResponse, const std::optional<Error>& error,
                                                          const Id& sender);
  Id protectionSpace;
  Id proposedCredential;
  std::int64_t previousFailureCount = 0;
  Id failureResponse;
  std::optional<Error> error;
  Id sender;
};

// A challenge sender that turns each sender method into one call of a
// handler taking the session's disposition and credential (the loading
// system's own sender). Only the first answer counts.
class PF_EXPORT URLChallengeBlockSender : public Object {
 public:
  using Handler = std::function<void(std::int64_t disposition, const Id& credential)>;
  static Class* runtimeClass();
  static std::shared_ptr<URLChallengeBlockSender> make(Handler handler);
  void answer(std::int64_t disposition, const Id& credential);

 private:
  Mutex mutex_;
  Handler handler_ PF_GUARDED_BY(mutex_);
};

// The "NSURLAuthenticationChallengeSender" protocol.
PF_EXPORT Protocol* urlAuthenticationChallengeSenderProtocol();

// Sends the sender method of DISPOSITION to CHALLENGE's sender.
PF_EXPORT void answerChallenge(const Id& challenge, std::int64_t disposition, const Id& credential);

}  // namespace pf

namespace pf::msg::NSURLCredential {
using OptText = std::optional<std::string>;
inline constinit const ClassMessage<Id(const std::string&, const std::string&, std::uint64_t)>
    credentialWithUserPassword{"credentialWithUser:password:persistence:"};
inline constinit const ClassMessage<Id(const Id&)> credentialForTrust{"credentialForTrust:"};
inline constinit const ClassMessage<Id(const Id&, const std::vector<Id>&, std::uint64_t)> credentialWithIdentity{
    "credentialWithIdentity:certificates:persistence:"};
inline constinit const Message<OptText()> user{"user"};
inline constinit const Message<bool()> hasPassword{"hasPassword"};
inline constinit const Message<Id()> identity{"identity"};
inline constinit const Message<std::vector<Id>()> certificates{"certificates"};
inline constinit const Message<std::uint64_t()> persistence{"persistence"};
}  // namespace pf::msg::NSURLCredential

namespace pf::msg::NSURLProtectionSpace {
using OptText = std::optional<std::string>;
inline constinit const Message<Id(const std::string&, std::int64_t, const std::string&, const OptText&,
                                  const std::string&)>
    initWithHost{"initWithHost:port:protocol:realm:authenticationMethod:"};
inline constinit const Message<Id(const std::string&, std::int64_t, const std::string&, const OptText&,
                                  const std::string&)>
    initWithProxyHost{"initWithProxyHost:port:type:realm:authenticationMethod:"};
inline constinit const Message<bool()> isProxy{"isProxy"};
inline constinit const Message<OptText()> proxyType{"proxyType"};
inline constinit const Message<std::string()> host{"host"};
inline constinit const Message<std::int64_t()> port{"port"};
inline constinit const Message<std::string()> protocol{"protocol"};
inline constinit const Message<OptText()> realm{"realm"};
inline constinit const Message<std::string()> authenticationMethod{"authenticationMethod"};
inline constinit const Message<Id()> serverTrust{"serverTrust"};
inline constinit const Message<std::vector<Bytes>()> distinguishedNames{"distinguishedNames"};
inline constinit const Message<bool()> receivesCredentialSecurely{"receivesCredentialSecurely"};
}  // namespace pf::msg::NSURLProtectionSpace

namespace pf::msg::NSURLAuthenticationChallenge {
inline constinit const Message<Id(const Id&, const Id&, std::int64_t, const Id&, const std::optional<Error>&,
                                  const Id&)>
    initWithProtectionSpace{
        "initWithProtectionSpace:proposedCredential:previousFailureCount:failureResponse:error:sender:"};
inline constinit const Message<Id(const Id&, const Id&)> initWithAuthenticationChallenge{
    "initWithAuthenticationChallenge:sender:"};
inline constinit const Message<Id()> protectionSpace{"protectionSpace"};
inline constinit const Message<Id()> proposedCredential{"proposedCredential"};
inline constinit const Message<std::int64_t()> previousFailureCount{"previousFailureCount"};
inline constinit const Message<Id()> failureResponse{"failureResponse"};
inline constinit const Message<std::optional<Error>()> error{"error"};
inline constinit const Message<Id()> sender{"sender"};
}  // namespace pf::msg::NSURLAuthenticationChallenge

namespace pf::msg::NSURLAuthenticationChallengeSender {
inline constinit const Message<void(const Id&, const Id&)> useCredential{"useCredential:forAuthenticationChallenge:"};
inline constinit const Message<void(const Id&)> continueWithoutCredential{
    "continueWithoutCredentialForAuthenticationChallenge:"};
inline constinit const Message<void(const Id&)> cancelAuthenticationChallenge{"cancelAuthenticationChallenge:"};
inline constinit const Message<void(const Id&)> performDefaultHandling{
    "performDefaultHandlingForAuthenticationChallenge:"};
inline constinit const Message<void(const Id&)> rejectProtectionSpaceAndContinue{
    "rejectProtectionSpaceAndContinueWithChallenge:"};
}  // namespace pf::msg::NSURLAuthenticationChallengeSender
