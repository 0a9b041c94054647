/*
 * Chooses how key material is sealed in memory and makes the container for it. containerWithData
 * asks _containerType for the settings character, _classForContainerType turns it into a kind, and
 * the material goes to the enclave or the local container. The installed source function is the
 * one piece of shared state here, guarded by sourceMutex.
 */
#include "keys/keymaster/LWSensitiveDataContainer.h"

#include <mutex>

#include "base/LWLog.h"
#include "keys/keymaster/LWDummyContainer.h"
#include "keys/keymaster/LWSecureEnclaveContainer.h"

namespace {

constexpr const char* kClassForTypeName = "+[LWSensitiveDataContainer _classForContainerType:]";

pf::Mutex& sourceMutex() {
  static pf::Mutex m;
  return m;
}
LWSensitiveDataContainer::ContainerTypeSource& source() PF_REQUIRES(sourceMutex()) {
  static LWSensitiveDataContainer::ContainerTypeSource s;
  return s;
}

}  // namespace

void LWSensitiveDataContainer::setContainerTypeSource(ContainerTypeSource newSource) {
  pf::MutexLock lock(sourceMutex());
  source() = std::move(newSource);
}

char LWSensitiveDataContainer::_containerType() {
  ContainerTypeSource current;
  {
    pf::MutexLock lock(sourceMutex());
    // The source is copied under the lock and called after it is released, so a source that itself
    // calls setContainerTypeSource does not deadlock.
    current = source();
  }
  return current ? current() : 'l';
}

LWSensitiveDataContainer::Kind LWSensitiveDataContainer::_classForContainerType(char containerType) {
  switch (containerType) {
    case 'e':
      // Support is asked for each time 'e' is resolved; nothing is cached here.
      if (LWSecureEnclaveContainer::isSupported()) return Kind::SecureEnclave;
      LWLog::lwLogAtLevel(LWLogLevelWarning,
                          "(%s) Secure Enclave container is not supported on this device, defaulting to local",
                          kClassForTypeName);
      return Kind::Local;
    case 'l':
    case 'X': return Kind::Local;
    default:
      // Matching is by exact character, so 'E' ends here and not in the enclave case.
      LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Unsupported container type '%c', defaulting to local",
                          kClassForTypeName, containerType);
      return Kind::Local;
  }
}

std::shared_ptr<LWSensitiveDataContainer> LWSensitiveDataContainer::containerWithData(pf::ByteView data) {
  if (_classForContainerType(_containerType()) == Kind::SecureEnclave) {
    // A failure of the enclave is logged where it happens; the material is
    // then kept in a local container rather than lost.
    if (auto sealed = LWSecureEnclaveContainer::containerWithData(data)) return sealed;
  }
  return LWDummyContainer::containerWithData(data);
}
