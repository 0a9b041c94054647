#pragma once

// Trust policies: what an evaluation checks besides the chain to an anchor
// and the validity dates. A runtime object ("SecPolicy").
//
//   pf::SecPolicyCreateBasicX509()                    chain and dates only
//   pf::SecPolicyCreateSSL(true, "api.example.com")   a TLS server for that name
//   pf::SecPolicyCreateSSL(false, std::nullopt)        a TLS client

#include <memory>
#include <optional>
#include <string>

#include "platform/base/Export.h"
#include "platform/runtime/Object.h"

namespace pf {

class Class;

class PF_EXPORT SecPolicy : public Object {
 public:
  enum class Kind { BasicX509, SSLServer, SSLClient };

  SecPolicy(Kind kind, std::optional<std::string> hostname) : kind_(kind), hostname_(std::move(hostname)) {}

  static Class* runtimeClass();

  Kind kind() const { return kind_; }
  // The name the leaf must carry; none for the basic policy or when not given.
  const std::optional<std::string>& hostname() const { return hostname_; }

 private:
  Kind kind_;
  std::optional<std::string> hostname_;
};

using SecPolicyRef = std::shared_ptr<SecPolicy>;

PF_EXPORT SecPolicyRef SecPolicyCreateBasicX509();
// A server policy checks the leaf's names against the host (DNS names with
// wildcards, or an IP address) and its purpose; an empty host is no host.
PF_EXPORT SecPolicyRef SecPolicyCreateSSL(bool server, std::optional<std::string> hostname);

}  // namespace pf
