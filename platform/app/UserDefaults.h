#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

// The runtime class "NSUserDefaults". Each domain is one binary property list
// in the running app's container ("Library/Preferences/<domain>.plist", mode
// 0600); a suite named after an app group the app belongs to lives in the
// group's container, so every app of the group shares it. A change applies
// in memory at once and reaches the disk, with the changes that follow it,
// half a second later (on the platform's clock), at "synchronize", when the
// app enters the background or terminates, when its app process ends and
// when the OS process exits; each write is one atomic replacement of the
// file under a lock file, laid over what other processes wrote meanwhile
// (see detail/DefaultsDomain.h). Each read notices what other processes
// wrote, so they see a change once it is written ("synchronize" writes it at
// once). A write that fails is reported in the system log and "synchronize"
// answers NO until a later one reaches the disk; the changes stay and go
// with it. A domain file that does not read back is kept and never written
// over, and changes to it are refused. A suite name that is not one plain
// file name (empty, ".", "..", holding '/' or NUL, or "NSGlobalDomain") is
// refused. Needs a running app process. Its messages are below.
class PF_EXPORT UserDefaults : public Object {
 public:
  static Class* runtimeClass();
  // The standard domain's object, through +standardUserDefaults.
  static std::shared_ptr<UserDefaults> standard();
  // A suite (nullptr for an invalid name). The bundle identifier names the
  // standard domain.
  static std::shared_ptr<UserDefaults> suite(const std::string& name);
  // Where a domain of the running app is stored.
  static std::filesystem::path domainFile(const std::string& domainName);

  // C++ entry points; each sends its message through the runtime.
  Plist objectForKey(const std::string& key);
  void setObject(const Plist& value, const std::string& key);
  void removeObject(const std::string& key);
  bool boolForKey(const std::string& key);
  void setBool(bool value, const std::string& key);
  std::optional<std::string> stringForKey(const std::string& key);
  std::int64_t integerForKey(const std::string& key);
  void setInteger(std::int64_t value, const std::string& key);
  bool synchronize();
  void removePersistentDomain(const std::string& domainName);
  PlistDictionary dictionaryRepresentation();

  const std::string& domainName() const { return domain_; }

 private:
  friend struct UserDefaultsAccess;
  std::string domain_;  // empty until initialized
};

}  // namespace pf

namespace pf::msg::NSUserDefaults {
using S = const std::string&;
inline constinit const ClassMessage<Id()> standardUserDefaults{"standardUserDefaults"};
inline constinit const ClassMessage<void()> resetStandardUserDefaults{"resetStandardUserDefaults"};
// Nil for an invalid name; a null name is the standard domain.
inline constinit const Message<Id(const std::optional<std::string>&)> initWithSuiteName{"initWithSuiteName:"};
// Null when absent.
inline constinit const Message<Plist(S)> objectForKey{"objectForKey:"};
// A null value removes the key.
inline constinit const Message<void(const Plist&, S)> setObject{"setObject:forKey:"};
inline constinit const Message<void(S)> removeObjectForKey{"removeObjectForKey:"};
inline constinit const Message<std::optional<std::string>(S)> stringForKey{"stringForKey:"};
inline constinit const Message<bool(S)> boolForKey{"boolForKey:"};
inline constinit const Message<void(bool, S)> setBool{"setBool:forKey:"};
inline constinit const Message<std::int64_t(S)> integerForKey{"integerForKey:"};
inline constinit const Message<void(std::int64_t, S)> setInteger{"setInteger:forKey:"};
inline constinit const Message<double(S)> doubleForKey{"doubleForKey:"};
inline constinit const Message<void(double, S)> setDouble{"setDouble:forKey:"};
inline constinit const Message<std::optional<Bytes>(S)> dataForKey{"dataForKey:"};
inline constinit const Message<std::optional<Plist::Array>(S)> arrayForKey{"arrayForKey:"};
inline constinit const Message<std::optional<PlistDictionary>(S)> dictionaryForKey{"dictionaryForKey:"};
inline constinit const Message<PlistDictionary()> dictionaryRepresentation{"dictionaryRepresentation"};
inline constinit const Message<void(const PlistDictionary&)> registerDefaults{"registerDefaults:"};
inline constinit const Message<bool()> synchronize{"synchronize"};
inline constinit const Message<std::optional<PlistDictionary>(S)> persistentDomainForName{"persistentDomainForName:"};
inline constinit const Message<void(const PlistDictionary&, S)> setPersistentDomain{"setPersistentDomain:forName:"};
inline constinit const Message<void(S)> removePersistentDomainForName{"removePersistentDomainForName:"};
// The names of the app's domains kept in its Preferences folder.
inline constinit const Message<std::vector<std::string>()> persistentDomainNames{"persistentDomainNames"};
}  // namespace pf::msg::NSUserDefaults
