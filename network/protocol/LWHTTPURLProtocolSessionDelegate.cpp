// The base protocol's answers to its private session: every report of the
// private task goes on to the loading system's client of the load.

#include "base/LWLog.h"
#include "network/detail/LWNetworkEngine.h"
#include "network/protocol/LWHTTPURLProtocol.h"
#include "network/detail/LWResponsePolicy.h"
#include "network/detail/LWHeaderMasking.h"
#include "network/protocol/LWURLProtocolAdditions.h"
#include "network/protocol/LWURLProtocolChallengeSender.h"
#include "network/protocol/detail/LWHTTPURLProtocolParts.h"
#include "network/spool/LWInputStreamDiskSpoolingService.h"
#include "platform/network/HTTPCookie.h"
#include "platform/network/URLAuthentication.h"
#include "platform/network/URLCache.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLResponse.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Runtime.h"

namespace {

namespace hp = lw::msg::LWHTTPURLProtocol;
namespace up = pf::msg::NSURLProtocol;
namespace cl = pf::msg::NSURLProtocolClient;
namespace rq = pf::msg::NSURLRequest;
namespace rs = pf::msg::NSHTTPURLResponse;
namespace td = pf::msg::NSURLSessionTaskDelegate;
namespace dd = pf::msg::NSURLSessionDataDelegate;
using P = LWHTTPURLProtocol;
using lwnet::methodName;

// Answers the private session's delegate calls by passing them to the client of the load, with the
// bindings made at the end in addSessionDelegateMethods. A response first has its cookies copied
// and then ends in one of three ways: the app's cached entry is confirmed, a 503 is reported as an
// error, or the response goes to the client with the data following piece by piece. A redirect
// ends this load and hands the client the next request. The helpers reach the protocol's own hooks
// by sending messages to the instance, so the instance's class decides which method runs.
pf::Id configurationOf(P* self) { return self->configuration(); }

// The response's cookies go into the app configuration's storage. A kept
// answer served again sets no cookie: its cookies were taken when it came
// from the server, and a cookie set since (a login's) stays in force, as on
// the platform's own road.
void copyCookies(P* self, const pf::Id& response) {
  if (lwnet::carriesOwnMarker(self, response)) return;
  pf::Id configuration = configurationOf(self);
  // Without a configuration there is no storage either, and the response's cookies are then
  // dropped.
  pf::Id storage = configuration ? pf::msg::NSURLSessionConfiguration::HTTPCookieStorage(configuration) : nullptr;
  auto url = rq::URL(self->request);
  if (!storage || !url) return;
  auto cookies = pf::msg::NSHTTPCookie::cookiesWithResponseHeaderFields(pf::HTTPCookie::runtimeClass(),
                                                                        rs::allHeaderFields(response), *url);
  // The main document's URL lets a storage that takes only first-party cookies judge where these
  // come from.
  pf::msg::NSHTTPCookieStorage::setCookiesForURL(storage, cookies, url, rq::mainDocumentURL(self->request));
}

// The value is lowercased before the search, so "Private, Must-Revalidate" counts; a response
// without the header gives false.
bool mustRevalidate(const pf::Id& response) {
  auto control = rs::valueForHTTPHeaderField(response, "Cache-Control");
  return control && pf::lowercased(*control).find("must-revalidate") != std::string::npos;
}

// Each path calls the handler once and as its last step, because the private task waits for that
// answer before it goes on.
void didReceiveResponse(P* self, const pf::Id& response, const pf::ResponseCompletion& handler) {
  // This reference keeps the protocol alive until the function returns, even if the client lets go
  // of it during one of the calls below.
  pf::Id me = pf::retain(self);
  // Sent before any branch, so the cookies of a 503 are stored too, and the storage is up to date
  // before the client hears of the response.
  hp::didReceiveResponse(self, response);
  // A cached response that demands revalidation is not confirmed from the entry; it takes the
  // ordinary road below and reaches the client as a full response.
  if (hp::isCachedResponse(self, response) && !mustRevalidate(response)) {
    cl::cachedResponseIsValid(self->client, me, hp::internalCachedResponse(self));
    up::stopLoading(self);
    // The entry already carries the body, so the task is cancelled rather than left to deliver the
    // same bytes again.
    return handler(pf::NSURLSessionResponseCancel);
  }
  // The marker on a response this load did not seed means nothing.
  pf::Id shown = lwnet::withoutMarker(response);
  if (rs::statusCode(shown) != 503) {
    // The policy is worked out from the response without the marker, the same one the client is
    // given.
    cl::didReceiveResponse(self->client, me, shown, hp::cacheStoragePolicyForResponse(self, shown));
    return handler(pf::NSURLSessionResponseAllow);
  }
  pf::Error error = lwnet::serviceUnavailableError(self->request);
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Cancelling request",
                      methodName(self, "URLSession:dataTask:didReceiveResponse:completionHandler:"));
  // The client gets only the error here: neither the 503 response nor its body is passed on.
  cl::didFailWithError(self->client, me, error);
  up::stopLoading(self);
  handler(pf::NSURLSessionResponseCancel);
}

// Ends this load at the redirect instead of letting the private task follow it; the client
// receives the new request and the response that caused it.
void willRedirect(P* self, const pf::Id& response, const pf::Id& request, const pf::RequestCompletion& handler) {
  // No response means that no server asked for the redirect, so the private task continues with
  // the request and the client is not told.
  if (!response) {
    LWLog::lwLogAtLevel(LWLogLevelVerbose,
                        "(%s) Redirect is for canonicalization; passing the redirect through unmodified.",
                        methodName(self, "URLSession:task:willPerformHTTPRedirection:newRequest:completionHandler:"));
    return handler(request);
  }
  auto next = pf::mutableCopyOf(request);
  // The mark belongs to one finished pass through this class, while the followed request is a new
  // load and must start without it. The key comes from the instance's own class, not from the
  // base: a class named LWCertURLProtocol gives "LWCertURLProtocolDidProcessRequest". Removing it
  // needs the mutable copy.
  up::removePropertyForKey(pf::URLProtocol::runtimeClass(), P::markKey(pf::objectGetClass(self)), next);
  hp::didReceiveResponse(self, response);
  // A redirect that came from the cache gets the policy "not allowed", which makes cacheRedirect
  // return early, so the entry is not written again with a fresh lifetime.
  const std::uint64_t policy = hp::isCachedResponse(self, response) ? pf::NSURLCacheStorageNotAllowed
                                                                    : hp::cacheStoragePolicyForResponse(self, response);
  hp::didReceiveRedirectResponse(self, response, policy);
  cl::wasRedirectedToRequest(self->client, pf::retain(self), next, lwnet::withoutMarker(response));
  up::stopLoading(self);
  // A null request tells the private task not to follow the redirect; following it is left to the
  // client.
  handler(nullptr);
}

// A permanent redirect without cookies goes into the app's cache, so that
// the next load follows it without asking the server. Only a GET's (or a
// HEAD's) is kept: a redirect of another method says nothing of a GET.
void cacheRedirect(P* self, const pf::Id& response, std::uint64_t policy) {
  const std::int64_t status = rs::statusCode(response);
  // Temporary redirects such as 302 and 307 stop here, as does a permanent one whose policy
  // forbids storage.
  if ((status != 301 && status != 308) || policy == pf::NSURLCacheStorageNotAllowed) return;
  const std::string method = rq::HTTPMethod(self->request);
  if (method != "GET" && method != "HEAD") return;
  auto url = pf::msg::NSURLResponse::URL(response);
  auto location = rs::valueForHTTPHeaderField(response, "Location");
  // Location may be relative, so it is resolved against the response's URL: "/new" is accepted. A
  // redirect whose target cannot be parsed is not kept.
  if (!url || !location || !pf::URL::parse(*location, *url)) return;
  pf::HTTPHeaderFields fields = rs::allHeaderFields(response);
  // A kept answer sets no cookies when it is served again, so a redirect that brings some has to
  // come from the server each time.
  if (!pf::msg::NSHTTPCookie::cookiesWithResponseHeaderFields(pf::HTTPCookie::runtimeClass(), fields, *url).empty())
    return;
  pf::Id configuration = configurationOf(self);
  pf::Id cache = configuration ? pf::msg::NSURLSessionConfiguration::URLCache(configuration) : nullptr;
  if (!cache) return;
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Will cache redirect response: %@",
                      methodName(self, "didReceiveRedirectResponse:cacheStoragePolicy:"),
                      lwnet::maskedHeaderFields(fields));
  // A redirect without a lifetime of its own is given seven days: 7 * 24 * 3600 = 604800 seconds.
  // A Cache-Control sent by the server is left as it is.
  if (fields.find("Cache-Control") == fields.end()) fields["Cache-Control"] = "max-age=604800";
  // The response is built anew because the header fields may have changed above.
  pf::Id stored = rs::initWithURLStatusCode(pf::msg::NSObject::alloc(pf::HTTPURLResponse::runtimeClass()), *url, status,
                                            std::string("HTTP/1.1"), fields);
  // The redirect callback brings no body, so a short fixed text is stored in its place.
  const std::string body = status == 301 ? "301PermMove" : "308PermRedirect";
  pf::Id data = pf::make<pf::Data>(pf::Bytes(pf::ByteView(body)));
  pf::Id entry = pf::msg::NSCachedURLResponse::initWithResponseDataUserInfo(
      pf::msg::NSObject::alloc(pf::CachedURLResponse::runtimeClass()), stored, data, pf::PlistDictionary{}, policy);
  // Stored under the request of this load, not under the redirect's target, since a later load of
  // the same request has to find it.
  pf::msg::NSURLCache::storeCachedResponseForRequest(cache, entry, self->request);
}

// Gives the client a copy of the challenge whose sender holds the handler. The private task stays
// waiting until one of the sender's methods is called, which may be long after this function has
// returned.
void relayChallenge(P* self, const pf::Id& challenge, const pf::ChallengeCompletion& handler) {
  namespace ch = pf::msg::NSURLAuthenticationChallenge;
  pf::Id sender = LWURLProtocolChallengeSender::make(handler);
  pf::Id copy = ch::initWithAuthenticationChallenge(
      pf::msg::NSObject::alloc(pf::URLAuthenticationChallenge::runtimeClass()), challenge, sender);
  // The failure response reaches the app too, without the marker.
  pf::Id failure = ch::failureResponse(challenge);
  // An unchanged response means there was no marker to remove, and the first copy stands.
  // Otherwise the challenge is put together again from its parts, with the same sender, so that an
  // answer still reaches the same handler.
  if (pf::Id shown = lwnet::withoutMarker(failure); shown != failure) {
    copy = ch::initWithProtectionSpace(pf::msg::NSObject::alloc(pf::URLAuthenticationChallenge::runtimeClass()),
                                       ch::protectionSpace(challenge), ch::proposedCredential(challenge),
                                       ch::previousFailureCount(challenge), shown, ch::error(challenge), sender);
  }
  // On systems before major version 10 the challenge is also kept on the app's task, where
  // lw_currentChallenge finds it. A load made without a task skips this.
  if (lwnet::operatingSystemMajorVersion() < 10 && self->task)
    lw::msg::NSURLSessionTask_LW::setLw_currentChallenge(self->task, copy);
  cl::didReceiveAuthenticationChallenge(self->client, pf::retain(self), copy);
}

}  // namespace

// Apart from the request for a new body stream, the methods ignore the session and task they are
// given: the instance's own request and client identify the load.
void LWHTTPURLProtocol::addSessionDelegateMethods(pf::ClassBuilder& builder) {
  builder.method(hp::didReceiveResponse, [](P* self, pf::Sel, const pf::Id& response) { copyCookies(self, response); })
      .method(hp::cacheStoragePolicyForResponse,
              [](P* self, pf::Sel, const pf::Id& response) { return lwnet::storagePolicyFor(self->request, response); })
      .method(hp::didReceiveRedirectResponse, [](P* self, pf::Sel, const pf::Id& response,
                                                 std::uint64_t policy) { cacheRedirect(self, response, policy); })
      .method(dd::didReceiveResponse,
              [](P* self, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id& response,
                 pf::ResponseCompletion handler) { didReceiveResponse(self, response, handler); })
      .method(td::willPerformHTTPRedirection,
              [](P* self, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id& response, const pf::Id& request,
                 pf::RequestCompletion handler) { willRedirect(self, response, request, handler); })
      .method(td::didReceiveChallenge,
              [](P* self, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id& challenge,
                 pf::ChallengeCompletion handler) { relayChallenge(self, challenge, handler); })
      .method(dd::didReceiveData,
              [](P* self, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id& data) {
                LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Received data",
                                    methodName(self, "URLSession:dataTask:didReceiveData:"));
                cl::didLoadData(self->client, pf::retain(self), data);
              })
      .method(td::didCompleteWithError,
              [](P* self, pf::Sel, const pf::Id&, const pf::Id&, const std::optional<pf::Error>& error) {
                const std::string name = methodName(self, "URLSession:task:didCompleteWithError:");
                // A missing error means success, so each completion report leads to exactly one
                // closing call to the client.
                if (error) {
                  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Failed with error: %@", name, error->description());
                  cl::didFailWithError(self->client, pf::retain(self), *error);
                } else {
                  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Finished loading", name);
                  cl::didFinishLoading(self->client, pf::retain(self));
                }
              })
      .method(dd::willCacheResponse,
              [](P* self, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id&, pf::CachedResponseCompletion handler) {
                LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Response is cacheable",
                                    methodName(self, "URLSession:dataTask:willCacheResponse:completionHandler:"));
                // Null keeps the private session from storing the response. Whether it is stored
                // is left to the loading system, which got the policy together with the response.
                handler(nullptr);
              })
      .method(td::didSendBodyData,
              [](P* self, pf::Sel, const pf::Id&, const pf::Id&, std::int64_t sent, std::int64_t total,
                 std::int64_t expected) {
                LWLog::lwLogAtLevel(
                    LWLogLevelVerbose,
                    "(%s) Bytes written: %lld, Total bytes written: %lld, Total bytes expected to write: %lld",
                    methodName(self, "URLSession:task:didSendBodyData:totalBytesSent:totalBytesExpectedToSend:"), sent,
                    total, expected);
                // The client interface has no call for upload progress, so it is reported through
                // the request. The first number is the latest piece and the second the sum so far:
                // after two pieces of 100 bytes they are 100 and 200.
                lwnet::tellUploadProgress(self->request, sent, total, expected);
              })
      .method(td::needNewBodyStream, [](P* self, pf::Sel, const pf::Id& session, const pf::Id& task,
                                        pf::StreamCompletion handler) {
        LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Task: %@ for session: %@",
                            methodName(self, "URLSession:task:needNewBodyStream:"),
                            pf::msg::NSObject::description(task), pf::msg::NSObject::description(session));
        // The service travels as a property of the request, so it is read from the request the
        // task is currently sending.
        pf::Id service = lw::msg::NSURLRequest_LW::lw_spoolingService(pf::msg::NSURLSessionTask::currentRequest(task));
        // A body that has to be sent again must start from its first byte, hence the rewind.
        // Without a service there is nothing to replay, and the task gets no stream.
        handler(service ? lw::msg::LWInputStreamDiskSpoolingService::rewindSpooledStream(service) : nullptr);
      });
}
