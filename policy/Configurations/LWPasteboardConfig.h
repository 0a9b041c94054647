#pragma once

// The pasteboard policy (type id 101) and the secure pasteboard keys of the
// managed apps that may read the secure copy item, each sealed in memory.

#include <map>
#include <memory>
#include <string>

#include "keys/sensitive/LWSensitiveData.h"
#include "keys/keymaster/LWSensitiveDataContainer.h"
#include "base/LWPolicyValues.h"
#include "policy/LWConfigurationProtocol.h"

namespace lw::msg::LWPasteboardConfig {
inline constinit const pf::Message<std::int64_t()> pasteboardPolicy{"pasteboardPolicy"};
}

class LW_EXPORT LWPasteboardConfig : public LWConfiguration {
 public:
  using Keys = std::map<std::string, std::shared_ptr<LWSensitiveDataContainer>>;

  static pf::Class* runtimeClass();
  PBLWClipboardPolicy clipboardPolicy() const {
    return LWConfigurationPayload<lw::wire::PBLWClipboardPolicy>(configurationPB());
  }
  std::int64_t pasteboardPolicy() const;
  // Name -> key bytes, opened from the sealed containers; empty for none.
  std::map<std::string, std::shared_ptr<LWSensitiveData>> securePasteboardKeysDict() const;

 protected:
  void derive(const PBLWConfiguration& envelope) override;
  bool sameForHost(const LWConfiguration& other) const override;
  const char* sourcePath() const override { return "Configurations/LWPasteboardConfig"; }

 private:
  // Replaced whole, so a reader outside the engine lock sees old or new.
  std::shared_ptr<const Keys> keys_ = std::make_shared<Keys>();
};
