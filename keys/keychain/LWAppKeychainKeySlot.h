#pragma once

// A store key kept in the keychain (account: the main bundle identifier),
// replaced in two steps: a new key is parked under "<service>.pending" until
// the file written under it is in place, then moved to "<service>". So the
// item under the service always opens the file that is on disk.

#include <memory>
#include <string>

#include "base/LWExport.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "platform/foundation/Bytes.h"

class LW_EXPORT LWKeychainKeySlot {
 public:
  explicit LWKeychainKeySlot(std::string service);

  const std::string& service() const { return service_; }
  std::shared_ptr<LWSensitiveData> key() const;
  std::shared_ptr<LWSensitiveData> pendingKey() const;
  // Parks KEY as pending; false when the keychain refuses it.
  bool park(pf::ByteView key);
  void commit();
  void discard();
  // Both items go.
  void remove();

 private:
  std::string pendingService() const { return service_ + ".pending"; }

  std::string service_;
};

// The main bundle's identifier, the account of every SDK keychain item.
LW_EXPORT std::string lwKeychainAccount();
