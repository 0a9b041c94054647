/*
 * Adds methods to the loading system's request, task and protocol classes when the library loads.
 * Values on a request are kept as URL-protocol properties, and values on a task as associated
 * objects. The two questions about the system's protocols are answered on first use and the
 * answers kept for the process; the HTTP protocol is picked from the list of system classes.
 */
#include "network/protocol/LWURLProtocolAdditions.h"

#include <mutex>
#include <string>

#include "platform/app/Bundle.h"
#include "platform/app/FileManager.h"
#include "platform/app/PerProcess.h"
#include "platform/app/SearchPaths.h"
#include "platform/network/URLProtocol.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/network/URLSessionTask.h"
#include "platform/objects/Number.h"
#include "platform/runtime/Associated.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/Runtime.h"

namespace {

namespace lwRequest = lw::msg::NSURLRequest_LW;
namespace tk = lw::msg::NSURLSessionTask_LW;
namespace sp = lw::msg::NSURLProtocol_LWNetworking;
namespace up = pf::msg::NSURLProtocol;

// Process-unique keys of the two associated objects of a task.
const char kSessionKey = 0;
// Only the addresses of the two keys count, so they must remain separate objects; their equal
// values play no part.
const char kChallengeKey = 0;

pf::Class* protocolClass() { return pf::URLProtocol::runtimeClass(); }

// An empty prefix matches nothing; otherwise one empty folder name would turn every class into a
// system class. A text shorter than the prefix does not match either.
bool hasPrefix(const std::string& text, const std::string& prefix) {
  return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

// Keeps those protocol classes of the default configuration whose bundle lies in a local or system
// Library folder, in the configuration's order. A class from "/System/Library/Frameworks" passes,
// one from the app's own bundle does not.
std::vector<pf::Class*> computeSystemProtocolClasses() {
  std::vector<std::string> folders = pf::NSSearchPathForDirectoriesInDomains(
      pf::SearchPathDirectory::Library, pf::NSLocalDomainMask | pf::NSSystemDomainMask, true);
  std::vector<pf::Class*> system;
  pf::Id configuration =
      pf::msg::NSURLSessionConfiguration::defaultSessionConfiguration(pf::URLSessionConfiguration::runtimeClass());
  for (pf::Class* cls : pf::msg::NSURLSessionConfiguration::protocolClasses(configuration)) {
    pf::Id bundle = pf::msg::NSBundle::bundleForClass(pf::Bundle::runtimeClass(), cls);
    // A class without a bundle gets an empty path, matches no folder and is left out.
    const std::string path = bundle ? pf::msg::NSBundle::bundlePath(bundle) : std::string();
    for (const std::string& folder : folders) {
      if (hasPrefix(path, folder)) {
        system.push_back(cls);
        // One match is enough; going on could add the same class twice.
        break;
      }
    }
  }
  return system;
}

// Returns the first system class that accepts a plain HTTP request, or null if none does. The
// probe is only offered to the classes and never loaded.
pf::Class* computeSystemHTTPProtocol(pf::Class* receiver) {
  pf::Id probe =
      pf::msg::NSURLRequest::requestWithURL(pf::URLRequest::runtimeClass(), *pf::URL::parse("http://localhost/"));
  for (pf::Class* cls : sp::lw_systemProtocolClasses(receiver))
    if (up::canInitWithRequest(cls, probe)) return cls;
  return nullptr;
}

void installProtocolAdditions() {
  pf::Class* request = pf::URLRequest::runtimeClass();
  pf::Class* mutableRequest = pf::MutableURLRequest::runtimeClass();
  pf::addMethod(request, lwRequest::lw_isHTTPBodyRequest, [](pf::Object* self, pf::Sel) {
    pf::Id value = up::propertyForKey(protocolClass(), kLWIsHTTPBodyRequestPropertyKey, pf::retain(self));
    // A request on which the property was never set reads as false.
    return value && pf::msg::NSNumber::boolValue(value);
  });
  // The setters go on the mutable class only, as a property can be set only on a mutable request.
  pf::addMethod(mutableRequest, lwRequest::setLw_isHTTPBodyRequest, [](pf::Object* self, pf::Sel, bool on) {
    if (on) {
      up::setProperty(protocolClass(), pf::msg::NSNumber::numberWithBool(pf::Number::runtimeClass(), true),
                      kLWIsHTTPBodyRequestPropertyKey, pf::retain(self));
    } else {
      // Turning the flag off removes the property instead of storing false, which leaves the
      // request as if it had never been set.
      up::removePropertyForKey(protocolClass(), kLWIsHTTPBodyRequestPropertyKey, pf::retain(self));
    }
  });
  pf::addMethod(request, lwRequest::lw_spoolingService, [](pf::Object* self, pf::Sel) {
    return up::propertyForKey(protocolClass(), kLWSpoolingServicePropertyKey, pf::retain(self));
  });
  pf::addMethod(mutableRequest, lwRequest::setLw_spoolingService, [](pf::Object* self, pf::Sel, const pf::Id& service) {
    if (service) {
      up::setProperty(protocolClass(), service, kLWSpoolingServicePropertyKey, pf::retain(self));
    } else {
      // A null service clears the property, so the getter returns null again.
      up::removePropertyForKey(protocolClass(), kLWSpoolingServicePropertyKey, pf::retain(self));
    }
  });

  pf::Class* task = pf::URLSessionTask::runtimeClass();
  pf::addMethod(task, tk::lw_session,
                [](pf::Object* self, pf::Sel) { return pf::getAssociatedObject(self, &kSessionKey); });
  pf::addMethod(task, tk::lw_setSession, [](pf::Object* self, pf::Sel, const pf::Id& session) {
    // The task holds a strong reference to the session until another value replaces it or the task
    // goes away.
    pf::setAssociatedObject(self, &kSessionKey, session, pf::AssociationPolicy::Retain);
  });
  pf::addMethod(task, tk::lw_currentChallenge,
                [](pf::Object* self, pf::Sel) { return pf::getAssociatedObject(self, &kChallengeKey); });
  pf::addMethod(task, tk::setLw_currentChallenge, [](pf::Object* self, pf::Sel, const pf::Id& challenge) {
    pf::setAssociatedObject(self, &kChallengeKey, challenge, pf::AssociationPolicy::Retain);
  });

  // Computed once per app process (the device's Library folders belong to it).
  pf::addMethod(protocolClass(), sp::lw_systemProtocolClasses, [](pf::Class*, pf::Sel) {
    // The slot is never destroyed, so a call late in the process's exit still finds it.
    static auto* slot = new pf::PerProcess<const std::vector<pf::Class*>>();
    return *slot->get([] { return std::make_shared<const std::vector<pf::Class*>>(computeSystemProtocolClasses()); });
  });
  pf::addMethod(protocolClass(), sp::lw_systemHTTPProtocol, [](pf::Class* self, pf::Sel) {
    // The wrapper lets "no such class" be kept as an answer: the stored object exists even when
    // cls is null.
    struct Found {
      pf::Class* cls;
    };
    static auto* slot = new pf::PerProcess<const Found>();
    // The receiver of the first call is the one asked for the system classes; later calls get the
    // kept answer whatever their receiver.
    return slot->get([self] { return std::make_shared<const Found>(Found{computeSystemHTTPProtocol(self)}); })->cls;
  });
}

}  // namespace

void lwInstallURLProtocolAdditions() {
  static std::once_flag once;
  // A second caller on another thread waits here until the methods are in place.
  std::call_once(once, installProtocolAdditions);
}

PF_LOAD_CODE(LWURLProtocolAdditions) { lwInstallURLProtocolAdditions(); }
