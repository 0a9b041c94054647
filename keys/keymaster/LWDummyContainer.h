#pragma once

// The local container: the material sealed as a GCM bundle under the
// per-process key of LWDummyKey. Empty material seals to nothing, and such a
// container answers null.

#include <memory>
#include <optional>

#include "base/LWExport.h"
#include "keys/keymaster/LWSensitiveDataContainer.h"
#include "keys/Tools/LWCryptoTypes.h"

class LW_EXPORT LWDummyContainer final : public LWSensitiveDataContainer {
 public:
  static std::shared_ptr<LWDummyContainer> containerWithData(pf::ByteView data);

  std::shared_ptr<LWSensitiveData> data() const override;
  Kind kind() const override { return Kind::Local; }
  // The sealed bytes (no secret).
  const std::optional<LWSealedBytes>& encyptedData() const { return encyptedData_; }

  explicit LWDummyContainer(std::optional<LWSealedBytes> sealed) : encyptedData_(std::move(sealed)) {}

 private:
  std::optional<LWSealedBytes> encyptedData_;
};

// The per-process key of the local containers: 32 random bytes drawn once
// (the first call that finds the random source working) and kept in process
// memory; each call answers a fresh copy, null while none could be drawn.
class LW_EXPORT LWDummyKey {
 public:
  LWDummyKey() = delete;
  static std::shared_ptr<LWSensitiveData> key();
};
