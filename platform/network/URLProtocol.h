#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/Error.h"
#include "platform/network/URLTypes.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Protocol;

// The runtime class "NSURLProtocol": the base of the classes that load
// requests. The loading system asks the configuration's protocol classes and
// then the registered ones, in that order, with canInitWithTask: (which asks
// canInitWithRequest:), makes an instance of the first that accepts with
// initWithTask:cachedResponse:client:, and sends startLoading and, once the
// load is over, stopLoading on its loader thread. The instance reports
// through its client (the NSURLProtocolClient protocol), from any thread.
class PF_EXPORT URLProtocol : public Object {
 public:
  static Class* runtimeClass();
  // The registered classes, the most recently registered first.
  static std::vector<Class*> registeredClasses();

  Id request;
  Id cachedResponse;
  Id client;
  Id task;
};

// The "NSURLProtocolClient" protocol.
PF_EXPORT Protocol* urlProtocolClientProtocol();

}  // namespace pf

namespace pf::msg::NSURLProtocol {
inline constinit const ClassMessage<bool(Class*)> registerClass{"registerClass:"};
inline constinit const ClassMessage<void(Class*)> unregisterClass{"unregisterClass:"};
inline constinit const ClassMessage<bool(const Id&)> canInitWithRequest{"canInitWithRequest:"};
inline constinit const ClassMessage<bool(const Id&)> canInitWithTask{"canInitWithTask:"};
inline constinit const ClassMessage<Id(const Id&)> canonicalRequestForRequest{"canonicalRequestForRequest:"};
inline constinit const ClassMessage<bool(const Id&, const Id&)> requestIsCacheEquivalent{
    "requestIsCacheEquivalent:toRequest:"};
inline constinit const ClassMessage<Id(const std::string&, const Id&)> propertyForKey{"propertyForKey:inRequest:"};
inline constinit const ClassMessage<void(const Id&, const std::string&, const Id&)> setProperty{
    "setProperty:forKey:inRequest:"};
inline constinit const ClassMessage<void(const std::string&, const Id&)> removePropertyForKey{
    "removePropertyForKey:inRequest:"};
inline constinit const Message<Id(const Id&, const Id&, const Id&)> initWithRequest{
    "initWithRequest:cachedResponse:client:"};
inline constinit const Message<Id(const Id&, const Id&, const Id&)> initWithTask{"initWithTask:cachedResponse:client:"};
inline constinit const Message<Id()> request{"request"};
inline constinit const Message<Id()> cachedResponse{"cachedResponse"};
inline constinit const Message<Id()> client{"client"};
inline constinit const Message<Id()> task{"task"};
inline constinit const Message<void()> startLoading{"startLoading"};
inline constinit const Message<void()> stopLoading{"stopLoading"};
}  // namespace pf::msg::NSURLProtocol

// The client's methods (NSURLProtocolClient); the first argument is the
// protocol instance that reports.
namespace pf::msg::NSURLProtocolClient {
inline constinit const Message<void(const Id&, const Id&, const Id&)> wasRedirectedToRequest{
    "URLProtocol:wasRedirectedToRequest:redirectResponse:"};
inline constinit const Message<void(const Id&, const Id&)> cachedResponseIsValid{"URLProtocol:cachedResponseIsValid:"};
inline constinit const Message<void(const Id&, const Id&, std::uint64_t)> didReceiveResponse{
    "URLProtocol:didReceiveResponse:cacheStoragePolicy:"};
inline constinit const Message<void(const Id&, const Id&)> didLoadData{"URLProtocol:didLoadData:"};
inline constinit const Message<void(const Id&)> didFinishLoading{"URLProtocolDidFinishLoading:"};
inline constinit const Message<void(const Id&, const Error&)> didFailWithError{"URLProtocol:didFailWithError:"};
inline constinit const Message<void(const Id&, const Id&)> didReceiveAuthenticationChallenge{
    "URLProtocol:didReceiveAuthenticationChallenge:"};
inline constinit const Message<void(const Id&, const Id&)> didCancelAuthenticationChallenge{
    "URLProtocol:didCancelAuthenticationChallenge:"};
}  // namespace pf::msg::NSURLProtocolClient
