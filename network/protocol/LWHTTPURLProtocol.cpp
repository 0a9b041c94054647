/*
 * Takes over HTTP and HTTPS loads from the URL loading system and repeats each one through a
 * private ephemeral session. canInit accepts requests that do not yet carry the class's mark;
 * startLoading then copies the request, marks it, settles its body and cache policy, seeds the
 * private cache and resumes a data task. The session reports to a placeholder whose delegate is
 * the protocol object, and stopLoading cuts that link before it cancels. Several steps are sent as
 * runtime messages rather than called directly, so a subclass can replace them. Fields reached
 * through the locked accessors share one mutex.
 */
#include "network/protocol/LWHTTPURLProtocol.h"

#include <utility>

#include "base/LWLog.h"
#include "network/detail/LWNetworkEngine.h"
#include "network/detail/LWHeaderMasking.h"
#include "network/protocol/LWURLProtocolAdditions.h"
#include "network/protocol/LWURLSessionDelegatePlaceholder.h"
#include "network/protocol/detail/LWHTTPURLProtocolParts.h"
#include "network/spool/LWInputStreamDiskSpoolingService.h"
#include "platform/app/ProcessInfo.h"
#include "platform/network/Stream.h"
#include "platform/network/URLCache.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLResponse.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/objects/Data.h"
#include "platform/objects/Number.h"
#include "platform/runtime/Runtime.h"

namespace lwnet {

// The class is read from the object at run time, so a log line from a subclass shows the
// subclass's name, as in "-[LWHTTPURLProtocol stopLoading]" for the class itself.
std::string methodName(const pf::Object* self, const char* selector) {
  return "-[" + pf::classGetName(pf::objectGetClass(self)) + " " + selector + "]";
}

std::string classMethodName(const pf::Class* cls, const char* selector) {
  return "+[" + pf::classGetName(cls) + " " + selector + "]";
}

// Having the marker header is not enough: its value must equal the one this load seeded, so a
// marker from another load does not count.
bool carriesOwnMarker(LWHTTPURLProtocol* self, const pf::Id& response) {
  auto value = pf::msg::NSHTTPURLResponse::valueForHTTPHeaderField(response, kLWCachedResponseMarkerHeader);
  if (!value) return false;
  return self->isSeededMarker(*value);
}

// Builds a new response from the URL, status code and remaining headers, since the headers of an
// existing response cannot be edited. A null response, one without the marker or one without a URL
// comes back as it was.
pf::Id withoutMarker(const pf::Id& response) {
  namespace rs = pf::msg::NSHTTPURLResponse;
  if (!response || !rs::valueForHTTPHeaderField(response, kLWCachedResponseMarkerHeader)) return response;
  pf::HTTPHeaderFields fields = rs::allHeaderFields(response);
  fields.erase(kLWCachedResponseMarkerHeader);
  auto url = pf::msg::NSURLResponse::URL(response);
  if (!url) return response;
  return rs::initWithURLStatusCode(pf::msg::NSObject::alloc(pf::HTTPURLResponse::runtimeClass()), *url,
                                   rs::statusCode(response), std::string("HTTP/1.1"), fields);
}

// Both the canonical form of a request and the key of the seeded cache entry come from here, so
// the two stay in step. Without a system HTTP class the request is returned unchanged.
pf::Id systemCanonicalRequest(const pf::Id& request) {
  pf::Class* http = lw::msg::NSURLProtocol_LWNetworking::lw_systemHTTPProtocol(pf::URLProtocol::runtimeClass());
  return http ? pf::msg::NSURLProtocol::canonicalRequestForRequest(http, request) : request;
}

}  // namespace lwnet

namespace {

namespace hp = lw::msg::LWHTTPURLProtocol;
namespace up = pf::msg::NSURLProtocol;
namespace cl = pf::msg::NSURLProtocolClient;
namespace rq = pf::msg::NSURLRequest;
namespace mrq = pf::msg::NSMutableURLRequest;
namespace add = lw::msg::NSURLRequest_LW;
using P = LWHTTPURLProtocol;
using lwnet::classMethodName;
using lwnet::methodName;

// Request properties are set, read and removed through this one class, while the key alone tells
// the protocol classes apart.
pf::Class* base() { return pf::URLProtocol::runtimeClass(); }

pf::Id yes() { return pf::msg::NSNumber::numberWithBool(pf::Number::runtimeClass(), true); }

// A missing URL or scheme becomes an empty string and fails the test; lowercasing lets "HTTPS"
// pass.
bool isHTTPScheme(const std::optional<pf::URL>& url) {
  const std::string scheme = pf::lowercased(url ? url->scheme().value_or("") : "");
  return scheme == "http" || scheme == "https";
}

// The body switch of the app configuration, as boolValue reads it.
bool bodySwitchIsOn() {
  pf::Plist config = lwnet::internalConfig();
  const pf::Plist* value = config.find(LWConfigDontConvertURLStreamRequestKey);
  // A missing key counts as off, and shouldConvertURLStreamToData negates this result, so body
  // streams are converted to data unless the configuration turns that off.
  return value && value->boolValue();
}

bool canInit(pf::Class* cls, const pf::Id& request) {
  const std::string name = classMethodName(cls, "canInitWithRequest:");
  auto url = rq::URL(request);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Request URL: %@\nRequest header fields: %@", name, lwnet::maskedURL(url),
                      lwnet::maskedHeaderFields(rq::allHTTPHeaderFields(request)));
  if (!isHTTPScheme(url)) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Scheme not http or https. Skipping.", name);
    return false;
  }
  // startLoadingRequest sets this mark on the request it sends through the private session.
  // Without the check the class could accept its own request again and nest sessions without end.
  if (up::propertyForKey(base(), P::markKey(cls), request)) return false;
  // Without an engine the request is declined, which leaves the load to other protocols.
  return lwnet::engine() != nullptr;
}

pf::Id canonical(pf::Class* cls, const pf::Id& request) {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Request: %@, URL: %@", classMethodName(cls, "canonicalRequestForRequest:"),
                      lwnet::maskedRequest(request), lwnet::maskedURL(rq::URL(request)));
  // Work is done on a copy so that the caller's request keeps its mark and its spooling service.
  auto copy = pf::mutableCopyOf(request);
  if (!copy) return request;
  add::setLw_spoolingService(copy, nullptr);
  // With the mark gone, canInit can accept the canonical request as a fresh load. The key holds
  // the class name, so marks of other protocol classes stay in place.
  up::removePropertyForKey(base(), P::markKey(cls), copy);
  return lwnet::systemCanonicalRequest(copy);
}

// The cache policy the load goes by, as the loading system resolves it: the
// request's own, or when left at the default, the app configuration's.
std::uint64_t effectiveCachePolicy(P* self) {
  const std::uint64_t own = rq::cachePolicy(self->request);
  pf::Id configuration = self->configuration();
  // The request's own policy wins unless it is the default one. A default request in a session
  // configured to ignore local caches therefore yields the session's policy, and with no
  // configuration known the default stands.
  if (own != pf::NSURLRequestUseProtocolCachePolicy || !configuration) return own;
  return pf::msg::NSURLSessionConfiguration::requestCachePolicy(configuration);
}

// Looks in three places in order: the entry remembered from an earlier call, the cached response
// the loading system passed at creation, and the cache of the app's configuration. The last is
// asked only under the default protocol policy, because the other policies make their own decision
// about cached data.
pf::Id computeInternalCachedResponse(P* self) {
  if (pf::Id entry = self->internalCached()) return entry;
  pf::Id found = self->cachedResponse;
  pf::Id configuration = self->configuration();
  if (!found && effectiveCachePolicy(self) == pf::NSURLRequestUseProtocolCachePolicy && configuration) {
    pf::Id cache = pf::msg::NSURLSessionConfiguration::URLCache(configuration);
    if (cache) {
      // The key is made by the object's actual class, so a subclass with its own canonical form
      // looks up under that form.
      pf::Id key = up::canonicalRequestForRequest(pf::objectGetClass(self), self->request);
      found = pf::msg::NSURLCache::cachedResponseForRequest(cache, key);
    }
  }
  // Hits are remembered but misses are not, so a later call searches again after a miss.
  if (found) self->setInternalCached(found);
  return found;
}

// Copies the app's cached entry into the private session's cache with an extra marker header. When
// the private session later answers from that cache, isCachedResponse can tell the answer from one
// that came over the network. Nothing is stored when there is no cache, caching is switched off,
// or the entry or its URL is missing.
void storeCachedResponse(P* self, const pf::Id& request, const pf::Id& cache) {
  namespace rs = pf::msg::NSHTTPURLResponse;
  namespace cr = pf::msg::NSCachedURLResponse;
  if (!cache || !lwnet::useCachingForURLRequests()) return;
  pf::Id cached = hp::internalCachedResponse(self);
  if (!cached) return;
  pf::Id response = cr::response(cached);
  auto url = response ? pf::msg::NSURLResponse::URL(response) : std::nullopt;
  if (!url) return;
  // A value of this load alone: a server cannot make a response pass for
  // the seeded entry.
  const std::string marker = pf::msg::NSProcessInfo::globallyUniqueString(
      pf::msg::NSProcessInfo::processInfo(pf::ProcessInfo::runtimeClass()));
  pf::HTTPHeaderFields fields = rs::allHeaderFields(response);
  fields[kLWCachedResponseMarkerHeader] = marker;
  pf::Id seeded = rs::initWithURLStatusCode(pf::msg::NSObject::alloc(pf::HTTPURLResponse::runtimeClass()), *url,
                                            rs::statusCode(response), std::string("HTTP/1.1"), fields);
  // The body is carried over as it is, but the user info is replaced by an empty dictionary and
  // the storage policy is set to allowed whatever the original entry had.
  pf::Id entry =
      cr::initWithResponseDataUserInfo(pf::msg::NSObject::alloc(pf::CachedURLResponse::runtimeClass()), seeded,
                                       cr::data(cached), pf::PlistDictionary{}, pf::NSURLCacheStorageAllowed);
  pf::msg::NSURLCache::storeCachedResponseForRequest(cache, entry, lwnet::systemCanonicalRequest(request));
  // Recorded before the data task is resumed, since startLoadingRequest seeds the cache first; a
  // response callback therefore finds the marker already known.
  self->setSeededMarker(marker);
}

// Reads until the stream reports its end, collecting the whole body in memory. A body of 2500
// bytes can arrive as 1024, 1024 and 452 bytes, followed by a read of 0 that ends the loop;
// shorter reads are appended just the same.
pf::Id readWholeStream(P* self, const pf::Id& stream) {
  namespace is = pf::msg::NSInputStream;
  auto data = pf::make<pf::MutableData>();
  pf::msg::NSStream::open(stream);
  std::uint8_t chunk[1024];
  for (;;) {
    const std::int64_t n = is::read(stream, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      auto error = pf::msg::NSStream::streamError(stream);
      // startLoadingRequest recognises a stream failure by this exception name and turns it into a
      // load error, so the two places must keep the same name.
      throw pf::Exception(kLWStreamErrorException,
                          pf::format("%@", error ? error->description() : std::string("(null)")));
    }
    data->append(pf::ByteView(chunk, static_cast<std::size_t>(n)));
  }
  (void)self;
  return data;
}

// The loader: marks R, converts or spools its body and sends it through a
// new private session.
void startLoadingRequest(P* self, const pf::Id& request) {
  namespace cfg = pf::msg::NSURLSessionConfiguration;
  const std::string name = methodName(self, "startLoadingRequest:");
  // Marked before anything else is done, and on the same request object that the private session
  // later receives, which is what makes canInit refuse it.
  up::setProperty(base(), yes(), P::markKey(pf::objectGetClass(self)), request);

  pf::Id stream = rq::HTTPBodyStream(request);
  // A stream becomes data if the request is flagged as an HTTP body request or if conversion is
  // on. Otherwise it stays a stream and goes through the spooling service below.
  if (stream && (add::lw_isHTTPBodyRequest(request) || hp::shouldConvertURLStreamToData(self))) {
    pf::Id body;
    try {
      body = hp::dataWithInputStream(self, stream);
    } catch (const pf::Exception& e) {
      // Exceptions under another name are not stream failures and go on to the caller.
      if (e.name() != kLWStreamErrorException) throw;
      // The stream's own error ends the load.
      auto error = pf::msg::NSStream::streamError(stream);
      // The client gets the stream's own error when there is one, else an error made from the
      // exception's reason with code -1. The load ends here, before a private session exists.
      cl::didFailWithError(self->client, pf::retain(self),
                           error ? *error : pf::Error::withDescription(kLWStreamErrorException, -1, e.reason()));
      return;
    }
    // A body set as data takes the place of the stream, so the check below finds no stream and
    // skips spooling.
    mrq::setHTTPBody(request, body);
  }

  // The stream is asked for again because the conversion above may have removed it. What remains
  // needs a service that can replay it, found in this order: one attached to the request, one that
  // handed out this very stream, or a new one.
  if (pf::Id remaining = rq::HTTPBodyStream(request)) {
    pf::Id service = add::lw_spoolingService(request);
    // Restarted by a redirect: the canonical form dropped the service, but
    // the body is still a stream it handed out; it replays it whole.
    if (!service && (service = LWInputStreamDiskSpoolingService::serviceOfStream(remaining)))
      add::setLw_spoolingService(request, service);
    if (service) {
      LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Request already has spooling service (%p): %@", name,
                          static_cast<const void*>(service.get()), lwnet::maskedRequest(request));
    } else {
      service = LWInputStreamDiskSpoolingService::make(remaining);
      add::setLw_spoolingService(request, service);
      LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Created spooling service %p for request: %@", name,
                          static_cast<const void*>(service.get()), lwnet::maskedRequest(request));
    }
    // Whether the service is old or new, the request gets a rewound stream from it, so a restarted
    // load sends the body from its first byte.
    mrq::setHTTPBodyStream(request, lw::msg::LWInputStreamDiskSpoolingService::rewindSpooledStream(service));
  }

  // The private session answers from the seeded entry under the policy the
  // app's load goes by: a request left at the default takes the app
  // configuration's, which the private configuration does not carry.
  if (rq::cachePolicy(request) == pf::NSURLRequestUseProtocolCachePolicy)
    mrq::setCachePolicy(request, effectiveCachePolicy(self));
  // An ephemeral configuration has a cache of its own, so the seeded entry with its marker header
  // does not end up in the app's cache.
  pf::Id configuration = cfg::ephemeralSessionConfiguration(pf::URLSessionConfiguration::runtimeClass());
  // Seeding has to come before the task starts, or the private session would look into an empty
  // cache and go to the network.
  hp::storeCachedResponseForRequest(self, request, cfg::URLCache(configuration));

  pf::Id placeholder = self->placeholder();
  // The session keeps a strong reference to its delegate until it is invalidated. Giving it the
  // placeholder lets stopLoading detach this object at once, and linking the two before the
  // session exists means that no early callback is lost.
  lw::msg::LWURLSessionDelegatePlaceholder::setDelegate(placeholder, pf::retain(self));
  pf::Id session = pf::msg::NSURLSession::sessionWithConfigurationDelegate(pf::URLSession::runtimeClass(),
                                                                           configuration, placeholder, nullptr);
  // Stored before resume so that a stopLoading that follows finds a session to cancel.
  hp::setSession(self, session);
  // Data tasks are created suspended and do nothing until resumed.
  pf::msg::NSURLSessionTask::resume(pf::msg::NSURLSession::dataTaskWithRequest(session, request));
}

void stopLoading(P* self) {
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Stop Loading", methodName(self, "stopLoading"));
  pf::Id placeholder = self->placeholder();
  // Takes the session out of the field in one step, so a second stop does not get hold of the same
  // session again.
  pf::Id session = self->takeSession();
  // Detached before the cancel, because cancelling makes the session report a cancellation error
  // that should not reach a load already stopped.
  lw::msg::LWURLSessionDelegatePlaceholder::setDelegate(placeholder, nullptr);
  pf::msg::NSURLSession::invalidateAndCancel(session);
}

}  // namespace

// Puts the class name in front of the suffix, so a subclass has its own key and is not kept out by
// its parent's mark.
std::string LWHTTPURLProtocol::markKey(const pf::Class* cls) {
  return pf::classGetName(cls) + kLWDidProcessRequestSuffix;
}

// Returns a copy of the reference, which keeps the object alive for the caller even if another
// thread replaces the field once the lock is released.
pf::Id LWHTTPURLProtocol::lockedRead(pf::Id LWHTTPURLProtocol::*field) const {
  pf::MutexLock lock(mutex_);
  return this->*field;
}

void LWHTTPURLProtocol::lockedWrite(pf::Id LWHTTPURLProtocol::*field, pf::Id value) {
  pf::MutexLock lock(mutex_);
  this->*field = std::move(value);
}

pf::Id LWHTTPURLProtocol::placeholder() const { return lockedRead(&LWHTTPURLProtocol::placeholder_); }
pf::Id LWHTTPURLProtocol::session() const { return lockedRead(&LWHTTPURLProtocol::session_); }
pf::Id LWHTTPURLProtocol::configuration() const { return lockedRead(&LWHTTPURLProtocol::configuration_); }
pf::Id LWHTTPURLProtocol::internalCached() const { return lockedRead(&LWHTTPURLProtocol::internalCached_); }
void LWHTTPURLProtocol::setSession(pf::Id session) { lockedWrite(&LWHTTPURLProtocol::session_, std::move(session)); }
void LWHTTPURLProtocol::setConfiguration(pf::Id configuration) {
  lockedWrite(&LWHTTPURLProtocol::configuration_, std::move(configuration));
}
void LWHTTPURLProtocol::setPlaceholder(pf::Id placeholder) {
  lockedWrite(&LWHTTPURLProtocol::placeholder_, std::move(placeholder));
}
void LWHTTPURLProtocol::setInternalCached(pf::Id entry) {
  lockedWrite(&LWHTTPURLProtocol::internalCached_, std::move(entry));
}

// Reads and clears under a single lock. Of several callers the first gets the session and the
// others get null, which a separate session() and setSession(nullptr) could not ensure.
pf::Id LWHTTPURLProtocol::takeSession() {
  pf::MutexLock lock(mutex_);
  return std::exchange(session_, nullptr);
}

// Writes both fields under one lock instead of calling setConfiguration, which takes the same
// mutex itself.
void LWHTTPURLProtocol::setConfigurationAndTask(pf::Id configuration, pf::Id task) {
  pf::MutexLock lock(mutex_);
  configuration_ = std::move(configuration);
  this->task = std::move(task);
}

void LWHTTPURLProtocol::setSeededMarker(std::string marker) {
  pf::MutexLock lock(mutex_);
  seededMarker_ = std::move(marker);
}

bool LWHTTPURLProtocol::isSeededMarker(const std::string& value) const {
  pf::MutexLock lock(mutex_);
  // Until an entry is seeded the stored marker is empty; without the first test a response with an
  // empty marker header would match it.
  return !seededMarker_.empty() && value == seededMarker_;
}

pf::Class* LWHTTPURLProtocol::runtimeClass() {
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("LWHTTPURLProtocol", pf::URLProtocol::runtimeClass());
    builder.native<LWHTTPURLProtocol>()
        .protocol(pf::urlSessionDelegateProtocol())
        .protocol(pf::urlSessionTaskDelegateProtocol())
        .protocol(pf::urlSessionDataDelegateProtocol())
        .method(pf::msg::NSObject::initialize,
                [](pf::Class* c, pf::Sel) {
                  // Challenges are handled per task: a session-level handler
                  // would take the private session's challenges away.
                  if (pf::msg::NSObject::instancesRespondToSelector(
                          c, pf::msg::NSURLSessionDelegate::didReceiveChallenge.sel()))
                    throw pf::Exception(
                        "NSInternalInconsistencyException",
                        pf::format(
                            "Please use task level '%@' instead of sesssion level '%@' in order to pervent conflicts",
                            pf::msg::NSURLSessionTaskDelegate::didReceiveChallenge.name(),
                            pf::msg::NSURLSessionDelegate::didReceiveChallenge.name()));
                })
        .method(up::canInitWithRequest,
                [](pf::Class* c, pf::Sel, const pf::Id& request) { return canInit(c, request); })
        .method(up::canonicalRequestForRequest,
                [](pf::Class* c, pf::Sel, const pf::Id& request) { return canonical(c, request); })
        .method(hp::didProcessRequestPropertyKey, [](pf::Class* c, pf::Sel) { return markKey(c); })
        .method(up::initWithRequest,
                [](P* self, pf::Sel, const pf::Id& request, const pf::Id& cached, const pf::Id& client) -> pf::Id {
                  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Request: %@",
                                      methodName(self, "initWithRequest:cachedResponse:client:"),
                                      lwnet::maskedRequest(request));
                  pf::Id made =
                      up::initWithRequest.sendSuper(pf::URLProtocol::runtimeClass(), self, request, cached, client);
                  // The superclass initialiser decides which object comes back, so the fields are
                  // set on that result, and only if it is of this class.
                  if (auto* p = pf::objectAs<LWHTTPURLProtocol>(made.get())) {
                    // A load created without a task gives no way to reach the app's session, so
                    // the default configuration stands in for policy and cache lookups.
                    pf::Id configuration = pf::msg::NSURLSessionConfiguration::defaultSessionConfiguration(
                        pf::URLSessionConfiguration::runtimeClass());
                    pf::Id placeholder = LWURLSessionDelegatePlaceholder::make();
                    p->setConfiguration(configuration);
                    p->setPlaceholder(placeholder);
                  }
                  return made;
                })
        .method(up::initWithTask,
                [](P* self, pf::Sel, const pf::Id& task, const pf::Id& cached, const pf::Id& client) -> pf::Id {
                  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Task: %@",
                                      methodName(self, "initWithTask:cachedResponse:client:"),
                                      task ? pf::msg::NSObject::description(task) : std::string("(null)"));
                  pf::Id made = up::initWithTask.sendSuper(pf::URLProtocol::runtimeClass(), self, task, cached, client);
                  if (auto* p = pf::objectAs<LWHTTPURLProtocol>(made.get())) {
                    // The configuration comes from the session the task is linked to. If there is
                    // none it stays null, and then the request's own cache policy applies and the
                    // configuration's cache is not searched.
                    pf::Id session = lw::msg::NSURLSessionTask_LW::lw_session(task);
                    pf::Id configuration = session ? pf::msg::NSURLSession::configuration(session) : nullptr;
                    p->setConfigurationAndTask(configuration, task);
                  }
                  return made;
                })
        .method(up::startLoading,
                [](P* self, pf::Sel) {
                  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Request: %@", methodName(self, "startLoading"),
                                      lwnet::maskedRequest(self->request));
                  // Mark, body, spooling service and cache policy are all written to this copy.
                  // self->request stays as the loading system gave it and still serves as the key
                  // for the cache lookup.
                  hp::startLoadingRequest(self, pf::mutableCopyOf(self->request));
                })
        .method(up::stopLoading, [](P* self, pf::Sel) { stopLoading(self); })
        .method(hp::startLoadingRequest,
                [](P* self, pf::Sel, const pf::Id& request) { startLoadingRequest(self, request); })
        .method(hp::isCachedResponse,
                [](P* self, pf::Sel, const pf::Id& response) { return lwnet::carriesOwnMarker(self, response); })
        .method(hp::internalCachedResponse, [](P* self, pf::Sel) { return computeInternalCachedResponse(self); })
        .method(hp::storeCachedResponseForRequest,
                [](P* self, pf::Sel, const pf::Id& request, const pf::Id& cache) {
                  storeCachedResponse(self, request, cache);
                })
        .method(hp::dataWithInputStream,
                [](P* self, pf::Sel, const pf::Id& stream) { return readWholeStream(self, stream); })
        .method(hp::shouldConvertURLStreamToData, [](P*, pf::Sel) { return !bodySwitchIsOn(); })
        .method(hp::configuration, [](P* self, pf::Sel) { return self->configuration(); })
        .method(hp::session, [](P* self, pf::Sel) { return self->session(); })
        .method(hp::setSession, [](P* self, pf::Sel, const pf::Id& session) { self->setSession(session); })
        .method(hp::delegatePlaceholder, [](P* self, pf::Sel) { return self->placeholder(); });
    // Adds the session delegate methods while the builder is still open, so they belong to the
    // class that build returns.
    addSessionDelegateMethods(builder);
    return builder.build();
  }();
  return cls;
}

PF_REGISTER_CLASS("LWHTTPURLProtocol", &LWHTTPURLProtocol::runtimeClass);
