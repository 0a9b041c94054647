/*
 * Builds protocols and keeps them in one process-wide registry by name. A builder owns its
 * protocol while methods and adopted protocols are added; build hands it to the registry, after
 * which lookups share it by pointer. Readers and writers of the map are kept apart by a shared
 * mutex.
 */
#include "platform/runtime/Protocol.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/base/ThreadAnnotations.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Exception.h"

namespace pf {

namespace {

struct ProtocolRegistry {
  SharedMutex mutex;
  std::unordered_map<std::string, Protocol*> byName PF_GUARDED_BY(mutex);
};

ProtocolRegistry& protocolRegistry() {
  static auto* r = new ProtocolRegistry();
  return *r;
}

Protocol* find(std::string_view name) {
  ProtocolRegistry& r = protocolRegistry();
  ReaderLock lock(r.mutex);
  auto it = r.byName.find(std::string(name));
  return it == r.byName.end() ? nullptr : it->second;
}

}  // namespace

bool Protocol::conformsTo(const Protocol* other) const noexcept {
  if (!other) return false;
  // Protocols are compared by pointer, which works because the registry keeps one per name.
  if (this == other) return true;
  for (const Protocol* p : adopted_)
    if (p->conformsTo(other)) return true;
  return false;
}

// All three properties must match, so a method declared optional is not found when asking for a
// required one. Own declarations win over adopted ones, which are searched depth first in the
// order of adoption.
std::optional<MethodDescription> Protocol::methodDescription(Sel s, bool required, bool instanceMethod) const {
  for (const auto& m : methods_)
    if (m.name == s && m.required == required && m.instanceMethod == instanceMethod) return m;
  for (const Protocol* p : adopted_)
    if (auto m = p->methodDescription(s, required, instanceMethod)) return m;
  return std::nullopt;
}

std::vector<MethodDescription> Protocol::methodDescriptions(bool required, bool instanceMethod) const {
  std::vector<MethodDescription> out;
  for (const auto& m : methods_)
    if (m.required == required && m.instanceMethod == instanceMethod) out.push_back(m);
  return out;
}

Protocol* lookUpProtocol(std::string_view name) {
  rootClass();  // the root protocol "NSObject" is made with the root classes
  return find(name);
}

ProtocolBuilder::ProtocolBuilder(std::string_view name) : protocol_(new Protocol(std::string(name))) {}

// Covers a builder dropped before build, for instance when adopt throws in the middle of a chain.
ProtocolBuilder::~ProtocolBuilder() {
  if (!built_) delete protocol_;
}

ProtocolBuilder& ProtocolBuilder::adopt(Protocol* p) {
  if (!p) throw Exception(NSInvalidArgumentException, "protocol " + protocol_->name_ + " cannot adopt nil");
  protocol_->adopted_.push_back(p);
  return *this;
}

ProtocolBuilder& ProtocolBuilder::adopt(std::string_view name) {
  // The adopted protocol must already be registered, so build it first.
  Protocol* p = lookUpProtocol(name);
  if (!p) throw Exception(NSInvalidArgumentException, "no protocol named " + std::string(name));
  return adopt(p);
}

ProtocolBuilder& ProtocolBuilder::method(std::string_view selector, std::string types, bool required,
                                         bool instanceMethod) {
  protocol_->methods_.push_back({sel(selector), std::move(types), required, instanceMethod});
  return *this;
}

Protocol* ProtocolBuilder::build() {
  if (built_) return protocol_;
  ProtocolRegistry& r = protocolRegistry();
  SharedMutexLock lock(r.mutex);
  // The first registration of a name wins. A later builder's protocol is deleted, whatever it
  // declares, and protocol_ then points to the registered one. Finish all adopt and method calls
  // before build, since afterwards they would change the shared protocol.
  auto [it, inserted] = r.byName.emplace(protocol_->name_, protocol_);
  if (!inserted) {
    delete protocol_;
    protocol_ = it->second;
  }
  built_ = true;
  return protocol_;
}

}  // namespace pf
