#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Export.h"
#include "platform/runtime/Imp.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Selector.h"

namespace pf {

// One method a protocol declares.
struct PF_EXPORT MethodDescription {
  Sel name = nullptr;
  std::string types;
  bool required = true;
  bool instanceMethod = true;
};

// A named protocol: declared methods (required or optional, instance or
// class) and the protocols it adopts. Immutable once registered; never freed.
class PF_EXPORT Protocol {
 public:
  Protocol(const Protocol&) = delete;
  Protocol& operator=(const Protocol&) = delete;

  const std::string& name() const noexcept { return name_; }
  // This protocol is OTHER or adopts it (directly or further up).
  bool conformsTo(const Protocol* other) const noexcept;
  // The description of S declared here or in an adopted protocol.
  std::optional<MethodDescription> methodDescription(Sel s, bool required, bool instanceMethod) const;
  // The methods declared by this protocol itself, in declaration order.
  std::vector<MethodDescription> methodDescriptions(bool required, bool instanceMethod) const;
  const std::vector<Protocol*>& adoptedProtocols() const noexcept { return adopted_; }

 private:
  friend class ProtocolBuilder;
  explicit Protocol(std::string name) : name_(std::move(name)) {}
  std::string name_;
  std::vector<Protocol*> adopted_;
  std::vector<MethodDescription> methods_;
};

PF_EXPORT Protocol* lookUpProtocol(std::string_view name);

// Declares a protocol from its messages (Message.h):
//   pf::ProtocolBuilder("LWMethodSwizzlingSupport")
//       .adopt("NSObject")
//       .method(msg::LWMethodSwizzlingSupport::setLWSwizzlingEnabled, true)         // a ClassMessage
//       .method(msg::LWMethodSwizzlingSupport::lwInstanceSelectorsToSwizzle, false)
//       .build();
// build() registers it, or answers the registered protocol of that name.
class PF_EXPORT ProtocolBuilder {
 public:
  explicit ProtocolBuilder(std::string_view name);
  ~ProtocolBuilder();
  ProtocolBuilder(const ProtocolBuilder&) = delete;
  ProtocolBuilder& operator=(const ProtocolBuilder&) = delete;

  ProtocolBuilder& adopt(Protocol* p);
  // Throws NSInvalidArgumentException for an unknown protocol name.
  ProtocolBuilder& adopt(std::string_view name);
  ProtocolBuilder& method(std::string_view selector, std::string types, bool required, bool instanceMethod);
  // Declares MESSAGE (an instance or class method by its kind).
  template <class Sig, MessageKind K>
  ProtocolBuilder& method(const Message<Sig, K>& message, bool required = true) {
    return method(message.name(), encodingOf(static_cast<Sig*>(nullptr)), required, K == MessageKind::Instance);
  }
  // The by-name path, for selectors built at run time.
  template <class Sig>
  ProtocolBuilder& instanceMethod(std::string_view selector, bool required = true) {
    return method(selector, encodingOf(static_cast<Sig*>(nullptr)), required, true);
  }
  template <class Sig>
  ProtocolBuilder& classMethod(std::string_view selector, bool required = true) {
    return method(selector, encodingOf(static_cast<Sig*>(nullptr)), required, false);
  }
  Protocol* build();

 private:
  template <class R, class... A>
  static std::string encodingOf(R (*)(A...)) {
    return methodTypeEncoding<R, A...>();
  }
  Protocol* protocol_;
  bool built_ = false;
};

}  // namespace pf
