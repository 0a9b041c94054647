/*
 * Maps the clipboard payload to a pasteboard policy and holds the secure pasteboard keys in sealed
 * containers. derive parses the keys from a property list into a new map and swaps it in with one
 * atomic store; securePasteboardKeysDict loads that map and opens the containers for its caller.
 * The policy value is read from the payload on request and goes to the host app through the shared
 * callback notice.
 */
#include "policy/Configurations/LWPasteboardConfig.h"

#include <atomic>

#include "base/LWLog.h"
#include "platform/foundation/Plist.h"
#include "policy/detail/LWHostNotice.h"

std::int64_t LWPasteboardConfig::pasteboardPolicy() const {
  switch (clipboardPolicy()->policy_type()) {
    case lw::wire::PBLWClipboardPolicy::ClipboardAllowed: return LWPASTEBOARDPOLICY_AUTHORIZED;
    case lw::wire::PBLWClipboardPolicy::ClipboardSecureCopy: return LWPASTEBOARDPOLICY_WHITELIST;
    // Secure copy is reported as a whitelist above; types outside the two cases count as
    // unauthorized.
    default: return LWPASTEBOARDPOLICY_UNAUTHORIZED;
  }
}

void LWPasteboardConfig::derive(const PBLWConfiguration&) {
  auto keys = std::make_shared<Keys>();
  const PBLWClipboardPolicy policy = clipboardPolicy();
  if (policy->has_secure_pasteboard_keys()) {
    const std::string& bytes = policy->secure_pasteboard_keys();
    std::optional<pf::Plist> list = pf::Plist::read(pf::ByteView(bytes));
    // Bytes that do not parse and a list whose root is not a dictionary both leave entries null.
    const pf::PlistDictionary* entries = list ? list->asDictionary() : nullptr;
    if (!entries) {
      LWLog::lwLogAtLevel(LWLogLevelError, "Unable to extract secure pasteboard keys from clipboard policy.");
    } else {
      // Entries that are not name -> data carry no usable key: skipped.
      for (const auto& [name, value] : *entries)
        if (const pf::Bytes* data = value.asData()) (*keys)[name] = LWSensitiveDataContainer::containerWithData(*data);
    }
  }
  // Reached after a failed parse too, so the keys of an earlier policy are replaced by an empty
  // map instead of staying in use.
  std::atomic_store(&keys_, std::shared_ptr<const Keys>(std::move(keys)));
}

std::map<std::string, std::shared_ptr<LWSensitiveData>> LWPasteboardConfig::securePasteboardKeysDict() const {
  std::map<std::string, std::shared_ptr<LWSensitiveData>> out;
  std::shared_ptr<const Keys> keys = std::atomic_load(&keys_);
  // The pointer is not null here: keys_ starts as an empty map and derive stores a map on both
  // outcomes. A container that yields no data is left out, so the result can have fewer names than
  // the map.
  for (const auto& [name, container] : *keys)
    if (auto data = container->data()) out[name] = data;
  return out;
}

bool LWPasteboardConfig::sameForHost(const LWConfiguration& other) const {
  // The keys take no part: the host app is given the policy value alone.
  return static_cast<const LWPasteboardConfig&>(other).pasteboardPolicy() == pasteboardPolicy();
}

pf::Class* LWPasteboardConfig::runtimeClass() {
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("LWPasteboardConfig", LWConfiguration::runtimeClass());
    builder.native<LWPasteboardConfig>()
        .method(lw::msg::LWPasteboardConfig::pasteboardPolicy,
                [](LWPasteboardConfig* self, pf::Sel) { return self->pasteboardPolicy(); })
        .method(lw::msg::LWConfigurationProtocol::notifyApp, [](LWPasteboardConfig* self, pf::Sel) {
          static const lwconfig::CallbackNotice notice{
              "Notifying app of new pasteboard policy",
              "Pasteboard policy is now %@",
              "Received a new pasteboard policy, but the app does not support this policy",
              "Lanternway will enforce ClipboardPolicy (%i) for %@",
              &lw::msg::Lanternway_impl::pasteboardPolicyApplied,
              &lw::msg::LanternwayDelegate::pasteboardPolicyChanged};
          lwconfig::notifyWithCallback(
              notice, lw::msg::LWConfigurationProtocol::typeID(self), self->shared_from_this(),
              [](const pf::Id& c) { return lw::msg::LWPasteboardConfig::pasteboardPolicy(c); });
        });
    LWAddConfigurationClassMethods(builder, PBLWClipboardPolicy::extension(),
                                   LWDefaultPayload<lw::wire::PBLWClipboardPolicy>(), "ClipboardPolicy");
    return builder.build();
  }();
  return cls;
}

PF_REGISTER_CLASS("LWPasteboardConfig", &LWPasteboardConfig::runtimeClass);
