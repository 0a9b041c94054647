#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Plist.h"
#include "platform/runtime/Object.h"

namespace pf {

// The runtime class "NSUserDefaults". Each domain is one binary property list
// in the running app's container ("Library/Preferences/<domain>.plist", mode
// 0600); a suite named after an app group the app belongs to lives in the
// group's container, so every app of the group shares it. Every change is
// written at once (read-modify-write under a lock file, so that processes
// sharing a suite do not lose each other's keys; see DefaultsDomain.h) and
// each read notices changes made by other processes. A change that does not
// reach the disk is not kept: it is reported in the system log and
// "synchronize" answers NO until a later change reaches it. A domain file
// that does not read back is kept and never written over. A suite name that
// is not one plain file name (empty, ".", "..", holding '/' or NUL, or
// "NSGlobalDomain") is refused. Needs a running app process.
//
// Messages:
//   class "standardUserDefaults"               Id()
//   class "resetStandardUserDefaults"          void()
//   "initWithSuiteName:"                       Id(const std::optional<std::string>&)  (nil for an invalid name)
//   "objectForKey:"                            Plist(const std::string&)   (null when absent)
//   "setObject:forKey:"                        void(const Plist&, const std::string&)  (null removes)
//   "removeObjectForKey:"                      void(const std::string&)
//   "stringForKey:"                            std::optional<std::string>(const std::string&)
//   "boolForKey:" / "setBool:forKey:"          bool(const std::string&) / void(bool, const std::string&)
//   "integerForKey:" / "setInteger:forKey:"    std::int64_t(const std::string&) / void(std::int64_t, const std::string&)
//   "doubleForKey:" / "setDouble:forKey:"      double(const std::string&) / void(double, const std::string&)
//   "dataForKey:"                              std::optional<Bytes>(const std::string&)
//   "arrayForKey:"                             std::optional<Plist::Array>(const std::string&)
//   "dictionaryForKey:"                        std::optional<PlistDictionary>(const std::string&)
//   "dictionaryRepresentation"                 PlistDictionary()
//   "registerDefaults:"                        void(const PlistDictionary&)
//   "synchronize"                              bool()   (whether the domain's values are on disk)
//   "persistentDomainForName:"                 std::optional<PlistDictionary>(const std::string&)
//   "setPersistentDomain:forName:"             void(const PlistDictionary&, const std::string&)
//   "removePersistentDomainForName:"           void(const std::string&)
class UserDefaults : public Object {
 public:
  static Class* runtimeClass();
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
