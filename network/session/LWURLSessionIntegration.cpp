/*
 * Exchanges the session factory and the task factories of NSURLSession. The session factory
 * rewrites the configuration's protocol class list and then calls lw_rawSessionWithConfiguration,
 * which reaches the platform's factory and, on older systems, wraps the delegate. The task
 * factories call their original and record the session on the task; two of them first mark a copy
 * of the request. Each replacement is added to the class under a prefixed selector before the two
 * selectors are exchanged, so original() afterwards runs the platform's code.
 */
#include "network/session/LWURLSessionIntegration.h"

#include <algorithm>
#include <mutex>

#include "base/LWLog.h"
#include "engine/hooks/LWSwapkit.h"
#include "network/detail/LWNetworkEngine.h"
#include "network/protocol/LWSDKProtocolClasses.h"
#include "network/protocol/LWURLProtocolAdditions.h"
#include "network/session/LWURLSessionDelegateProxy.h"
#include "platform/foundation/Exception.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/Replacement.h"
#include "platform/runtime/Runtime.h"

namespace {

namespace ses = pf::msg::NSURLSession;
namespace cfg = pf::msg::NSURLSessionConfiguration;
namespace rq = pf::msg::NSURLRequest;

inline constexpr const char* kPrefix = "qvlw_";

const pf::Replacement<pf::Id(const pf::Id&, const pf::Id&, const pf::Id&), pf::MessageKind::Class> kSessionFactory(
    ses::sessionWithConfigurationDelegate, kPrefix);

// The protocol classes of a default configuration, copied at the first
// session creation of the process.
const std::vector<pf::Class*>& classesSnapshot() {
  // A local static is initialised once even when several threads create their first session
  // together; later callers share the same list.
  static const std::vector<pf::Class*> classes =
      cfg::protocolClasses(cfg::defaultSessionConfiguration(pf::URLSessionConfiguration::runtimeClass()));
  return classes;
}

std::string classList(const std::vector<pf::Class*>& classes) {
  std::string text = "(";
  for (std::size_t i = 0; i < classes.size(); ++i) text += (i ? ", " : "") + pf::classGetName(classes[i]);
  return text + ")";
}

// The class list is set on the caller's own configuration object, not on a copy. A configuration
// used for a second session arrives with the SDK classes already in it, which
// lwInsertSDKProtocolClasses allows for.
pf::Id sessionFactory(pf::Class* cls, const pf::Id& given, const pf::Id& delegate, const pf::Id& queue) {
  const auto& system = classesSnapshot();
  pf::Id configuration = given;
  if (!configuration) {
    LWLog::lwLogAtLevel(LWLogLevelError,
                        "Attempting to create NSURLSession with nil sessionConfiguration. Using default.");
    configuration = cfg::defaultSessionConfiguration(pf::URLSessionConfiguration::runtimeClass());
  }
  const auto current = cfg::protocolClasses(configuration);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "NSURLSessionConfiguration(%p) protocolClasses = %@",
                      static_cast<const void*>(configuration.get()), classList(current));
  cfg::setProtocolClasses(configuration, lwInsertSDKProtocolClasses(current, system));
  LWLog::lwLogAtLevel(LWLogLevelDebug, "NSURLSessionConfiguration(%p) Modified protocolClasses = %@",
                      static_cast<const void*>(configuration.get()), classList(cfg::protocolClasses(configuration)));
  // Sent to the raw factory because the public selector now leads back to this function and would
  // recurse.
  return lw::msg::NSURLSession_LWURLProtocol::lw_rawSessionWithConfiguration(cls, configuration, delegate, queue);
}

void recordTask(const pf::Id& task, pf::Object* session) {
  // The original may return nil, and then there is nothing to record.
  if (task) lw::msg::NSURLSessionTask_LW::lw_setSession(task, pf::retain(session));
}

// A task factory whose replacement records the session on the task.
template <class... A>
void exchangeRecording(pf::Class* cls, const pf::Message<pf::Id(A...)>& factory) {
  // Allocated per call and kept for good, since the added method uses the pointer. A local static
  // would not do: factories with the same argument types share one instantiation of this template,
  // and so would share one replacement.
  auto* replacement = new pf::Replacement<pf::Id(A...)>(factory, kPrefix);
  replacement->addTo(cls, [replacement](pf::Object* self, pf::Sel, A... args) -> pf::Id {
    pf::Id task = replacement->original()(self, args...);
    recordTask(task, self);
    return task;
  });
  // Comes after addTo, because both selectors must have a method before they can be exchanged.
  lwSwizzleMethod(cls, factory.sel(), replacement->original().sel());
}

void exchangeAll() {
  pf::Class* cls = pf::URLSession::runtimeClass();
  kSessionFactory.addTo(cls, [](pf::Class* self, pf::Sel, const pf::Id& configuration, const pf::Id& delegate,
                                const pf::Id& queue) { return sessionFactory(self, configuration, delegate, queue); });
  pf::addMethod(cls, lw::msg::NSURLSession_LWURLProtocol::lw_rawSessionWithConfiguration,
                [](pf::Class* self, pf::Sel, const pf::Id& configuration, const pf::Id& delegate, const pf::Id& queue) {
                  pf::Id kept = delegate;
                  // A nil delegate is wrapped too; the proxy then answers challenges with default
                  // handling.
                  if (lwnet::operatingSystemMajorVersion() < 10) kept = LWURLSessionDelegateProxy::make(delegate);
                  return kSessionFactory.original()(self, configuration, kept, queue);
                });
  lwSwizzleClassMethod(cls, ses::sessionWithConfigurationDelegate.sel(), kSessionFactory.original().sel());

  // A POST with body data: the protocols must send that body as data.
  static const pf::Replacement<pf::Id(const pf::Id&, pf::DataTaskCompletion)> kDataTask(
      ses::dataTaskWithRequestCompletion, kPrefix);
  kDataTask.addTo(cls, [](pf::Object* self, pf::Sel, const pf::Id& request, pf::DataTaskCompletion handler) {
    pf::Id used = request;
    // The method is compared without regard to case, so "post" counts. A PUT with a body, or a
    // POST without body data, goes on unmarked and uncopied.
    if (request && pf::equalsIgnoringCase(rq::HTTPMethod(request), "POST") && rq::HTTPBody(request)) {
      // The mark goes on a copy, which leaves the app's request object unchanged.
      auto marked = pf::mutableCopyOf(request);
      lw::msg::NSURLRequest_LW::setLw_isHTTPBodyRequest(marked, true);
      used = marked;
    }
    pf::Id task = kDataTask.original()(self, used, handler);
    recordTask(task, self);
    return task;
  });
  lwSwizzleMethod(cls, ses::dataTaskWithRequestCompletion.sel(), kDataTask.original().sel());

  exchangeRecording(cls, ses::uploadTaskWithRequestFromFile);
  exchangeRecording(cls, ses::uploadTaskWithRequestFromData);

  static const pf::Replacement<pf::Id(const pf::Id&)> kStreamed(ses::uploadTaskWithStreamedRequest, kPrefix);
  kStreamed.addTo(cls, [](pf::Object* self, pf::Sel, const pf::Id& request) {
    auto copy = pf::mutableCopyOf(request);
    if (copy && rq::HTTPBodyStream(copy)) lw::msg::NSURLRequest_LW::setLw_isHTTPBodyRequest(copy, true);
    // The copy is sent even when it has no body stream and so no mark; the app's request is the
    // fallback when no copy could be made.
    pf::Id task = kStreamed.original()(self, copy ? pf::Id(copy) : request);
    recordTask(task, self);
    return task;
  });
  lwSwizzleMethod(cls, ses::uploadTaskWithStreamedRequest.sel(), kStreamed.original().sel());

  exchangeRecording(cls, ses::uploadTaskWithRequestFromDataCompletion);
  exchangeRecording(cls, ses::uploadTaskWithRequestFromFileCompletion);
  exchangeRecording(cls, ses::downloadTaskWithRequest);
  exchangeRecording(cls, ses::downloadTaskWithResumeData);
  exchangeRecording(cls, ses::downloadTaskWithRequestCompletion);
  exchangeRecording(cls, ses::downloadTaskWithResumeDataCompletion);
  exchangeRecording(cls, ses::streamTaskWithHostName);
  exchangeRecording(cls, ses::streamTaskWithNetService);
}

}  // namespace

// An exception skips the rest of the block, but the exchanges made before it stay in force.
// Exceptions of other types pass through to the caller.
void LWSwizzleMethodsWithBlock(const std::string& name, const std::function<void()>& block) {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Swizzling %@", name);
  try {
    block();
  } catch (const pf::Exception& e) {
    LWLog::lwLogAtLevel(LWLogLevelError, "%s: Caught %@: %@", "LWSwizzleMethodsWithBlock", e.name(), e.reason());
  }
}

// Works on a copy and leaves both arguments alone. With classes (App1, Sys1, App2, Sys2), a
// snapshot of (Sys1, Sys2) and SDK classes A to D, the backward scan stops at App2 and sets index
// to 3. The result is (App1, Sys1, App2, A, B, C, D, Sys2). The order matters because a session
// uses the first class that accepts a request.
std::vector<pf::Class*> lwInsertSDKProtocolClasses(const std::vector<pf::Class*>& classes,
                                                   const std::vector<pf::Class*>& snapshot) {
  // SDK classes already in the list are left out first. Otherwise they could be taken for app
  // classes in the scan below, and a reused configuration would collect duplicates.
  const std::vector<pf::Class*> sdk = lwSDKProtocolClasses();
  std::vector<pf::Class*> list;
  for (pf::Class* cls : classes)
    if (std::find(sdk.begin(), sdk.end(), cls) == sdk.end()) list.push_back(cls);
  // Stays 0 when the list is empty or holds system classes alone, which puts the SDK's classes at
  // the very front.
  std::size_t index = 0;
  for (std::size_t i = list.size(); i > 0; --i) {
    if (std::find(snapshot.begin(), snapshot.end(), list[i - 1]) == snapshot.end()) {
      index = i;
      break;
    }
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), sdk.begin(), sdk.end());
  return list;
}

void lwInstallURLSessionExchanges() {
  // A second run would exchange the same selectors again and so put the platform's methods back.
  static std::once_flag once;
  std::call_once(once, [] {
    // The additions go in first, so that they are in place before any replaced factory can run.
    lwInstallURLProtocolAdditions();
    LWSwizzleMethodsWithBlock("NSURLSession", exchangeAll);
  });
}

// The shared session is not asked for here: it is made directly, never
// through the factory, and no app process exists while the library loads.
PF_LOAD_CODE(NSURLSessionLWURLProtocol) { lwInstallURLSessionExchanges(); }
