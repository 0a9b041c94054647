#pragma once

// Sealed key material in memory. LWSensitiveDataContainer is a small class
// cluster: containerWithData on the abstract class picks the kind from the
// container-type character of the SDK settings, and each concrete kind keeps
// only a sealed form of the material:
//   LWDummyContainer          a GCM bundle under the per-process key of LWDummyKey;
//   LWSecureEnclaveContainer  ECIES to the public half of the per-process
//                             Secure Enclave key of LWSecureEnclaveKey.
// data() opens the material into a fresh sensitive buffer at every call.
// Containers are immutable once made, so any thread may open them.

#include <functional>
#include <memory>

#include "base/LWExport.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "platform/foundation/Bytes.h"

class LW_EXPORT LWSensitiveDataContainer {
 public:
  virtual ~LWSensitiveDataContainer() = default;
  LWSensitiveDataContainer(const LWSensitiveDataContainer&) = delete;
  LWSensitiveDataContainer& operator=(const LWSensitiveDataContainer&) = delete;

  enum class Kind { Local, SecureEnclave };

  // +containerWithData: on the abstract class: a container of the kind that
  // _classForContainerType(_containerType()) names.
  static std::shared_ptr<LWSensitiveDataContainer> containerWithData(pf::ByteView data);

  // +_containerType: the secure container type of the engine's SDK settings.
  static char _containerType();
  // +_classForContainerType: "e" the Secure Enclave kind when the device
  // supports it (else local, with a Warning), "l" and the unset "X" local,
  // anything else local with an Error line.
  static Kind _classForContainerType(char containerType);

  // Where _containerType reads the settings. The engine installs its source;
  // until then (or after a reset with an empty function) the type is "l".
  using ContainerTypeSource = std::function<char()>;
  static void setContainerTypeSource(ContainerTypeSource source);

  // The material in plain, or null when the container cannot open it.
  virtual std::shared_ptr<LWSensitiveData> data() const = 0;
  virtual Kind kind() const = 0;

 protected:
  LWSensitiveDataContainer() = default;
};
