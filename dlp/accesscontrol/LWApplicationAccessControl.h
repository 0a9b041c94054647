#pragma once

// Extension access control. Once the host app asked for it, the SHA-256
// digest of the administrator's access-control id ("QV_LW_ACCESS_CONTROL_ID"
// of the app configuration) is kept in a keychain item of the access group
// the app shares with its extensions, re-applied at every configuration
// change (an id that goes deletes the item). While a document picker or
// browser is on screen, LWRequestAccessDocumentPicker answers the
// extensions' requests with a signed record on the general pasteboard:
// on the current path each Darwin request notification gets a fresh record
// and a response notification; on the older path (an older Foliomere is
// installed) a 3-second timer keeps a valid record on the pasteboard.
//
// Runtime classes "LWApplicationAccessControl" and
// "LWRequestAccessDocumentPicker", one instance each per app process.

#include <memory>
#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/foundation/Bytes.h"
#include "platform/runtime/Object.h"

class LW_EXPORT LWApplicationAccessControl : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  static std::shared_ptr<LWApplicationAccessControl> sharedInstance();

  void enableAccessControl();
  void updateAccessControlState();
  void initializeAccessControl();

  bool appRequestedAccessControl();
  std::optional<pf::Bytes> currentAccessControlID();
  std::optional<std::string> keychainAccessGroup();

 private:
  bool appRequestedAccessControl_ = false;
  std::optional<pf::Bytes> currentAccessControlID_;
  std::optional<std::string> keychainAccessGroup_;
};

class LW_EXPORT LWRequestAccessDocumentPicker : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  static std::shared_ptr<LWRequestAccessDocumentPicker> sharedInstance();

  void requestAccess();
  void cancelRequest();
  static bool shouldUseOldAndBusted();
  void newHotnessRequestAccess();
  void newHotnessCancelRequest();
  void oldAndBustedRequestAccess();
  void oldAndBustedCancelRequest();
  // The serialized record for ID, or none when no picker wants access or the
  // app is in the background.
  std::optional<pf::Bytes> createRequestWithAccessControlID(const std::string& id);
  bool accessRequested();

  // The Darwin request's answer (lwExtensionAccessRequestNotificationCallBack).
  static void requestNotificationArrived(const std::string& name);

 private:
  void reDoRequest(const std::string& id);
  void didEnterBackground();
  void postOldRecord(const pf::Bytes& record);
  void scheduleRefresh(const std::string& id);

  bool accessRequested_ = false;
  pf::Id refreshTimer_;
  pf::Id backgroundObserver_;
  // The nonce of the record this app last put on the pasteboard (the older path).
  std::optional<std::string> writtenNonce_;
};

// The Darwin-notification callback of the current path.
LW_EXPORT void lwExtensionAccessRequestNotificationCallBack(const std::string& name);
