/*
 * Turns the drag-and-drop payload into one atomic number that derive stores and policyType and
 * sameForHost read, and answers a new policy with an internal acknowledgement instead of a call to
 * the host app.
 */
#include "policy/Configurations/LWDragAndDropConfig.h"

#include "policy/detail/LWHostNotice.h"

void LWDragAndDropConfig::derive(const PBLWConfiguration&) {
  const PBLWDragAndDropPolicy policy = dragAndDropPolicy();
  // Presence is tested first, so a payload without a type gives 1 while an explicit 2 is stored as
  // 2.
  policyType_.store(policy->has_policy_type() ? static_cast<std::uint32_t>(policy->policy_type()) : 1u);
}

bool LWDragAndDropConfig::sameForHost(const LWConfiguration& other) const {
  // The cast is unchecked: other must be an LWDragAndDropConfig.
  return static_cast<const LWDragAndDropConfig&>(other).policyType() == policyType();
}

pf::Class* LWDragAndDropConfig::runtimeClass() {
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("LWDragAndDropConfig", LWConfiguration::runtimeClass());
    builder.native<LWDragAndDropConfig>()
        .method(lw::msg::LWDragAndDropConfig::policyType,
                [](LWDragAndDropConfig* self, pf::Sel) { return self->policyType(); })
        .method(lw::msg::LWConfigurationProtocol::notifyInternally,
                [](LWDragAndDropConfig* self, pf::Sel) { lwconfig::acknowledgeInternally(self->shared_from_this()); });
    LWAddConfigurationClassMethods(builder, PBLWDragAndDropPolicy::extension(),
                                   LWDefaultPayload<lw::wire::PBLWDragAndDropPolicy>(), "DragAndDropPolicy");
    return builder.build();
  }();
  return cls;
}

PF_REGISTER_CLASS("LWDragAndDropConfig", &LWDragAndDropConfig::runtimeClass);
