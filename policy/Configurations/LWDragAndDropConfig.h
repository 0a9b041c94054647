#pragma once

// The drag-and-drop policy (type id 113): 1 drag sessions stay inside the
// app (also when the policy carries no type), 2 dragged items are wrapped
// for managed apps, any other value no interference. Acknowledged
// internally.

#include <atomic>

#include "policy/LWConfigurationProtocol.h"

namespace lw::msg::LWDragAndDropConfig {
inline constinit const pf::Message<std::uint32_t()> policyType{"policyType"};
}

class LW_EXPORT LWDragAndDropConfig : public LWConfiguration {
 public:
  static pf::Class* runtimeClass();
  PBLWDragAndDropPolicy dragAndDropPolicy() const {
    return LWConfigurationPayload<lw::wire::PBLWDragAndDropPolicy>(configurationPB());
  }
  std::uint32_t policyType() const { return policyType_.load(); }

 protected:
  void derive(const PBLWConfiguration& envelope) override;
  bool sameForHost(const LWConfiguration& other) const override;
  const char* sourcePath() const override { return "Configurations/LWDragAndDropConfig"; }

 private:
  std::atomic<std::uint32_t> policyType_{1};
};
