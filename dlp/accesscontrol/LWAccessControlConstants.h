#pragma once

// The names the extension access control shares with managed apps'
// document-provider extensions: Info.plist and keychain keys, the
// pasteboard type of the request, the Darwin notifications, the record's
// version and algorithm. Installed with the public headers.

#include "base/LWExport.h"

inline constexpr const char* LWAccessControlIDKey = "QV_LW_ACCESS_CONTROL_ID";
inline constexpr const char* kLWKeychainAccessGroupKey = "QV_LW_KEYCHAIN_ACCESS_GROUP";
inline constexpr const char* kAccessConstolService = "com.quorvane.lanternway";
inline constexpr const char* kAccessControlAccount = "com.quorvane.lanternway.access.control.id";
inline constexpr const char* kLWPasteboardAccessControlKey = "com.quorvane.lanternway.extension.access.control";
inline constexpr const char* kLWRequestAccessNotification = "com.lanternway.extension.access.control.request";
inline constexpr const char* kLWResponseAccessNotification = "com.lanternway.extension.access.control.response";
inline constexpr const char* kLWEAccessControlObserverId = "com.lanternway.access.control";
inline constexpr const char* kLWExtensionAccessControlVersion = "v1";
inline constexpr const char* kLWExtensionAccessControlCryptoAlgorithm = "hmac-sha256";
inline constexpr const char* kLWUserInfoAccessControlID = "kLWUserInfoAccessControlID";
inline constexpr const char* kAccessControlException = "LWApplicaionAccessControl";
inline constexpr const char* kAccessControlExceptionReason =
    "Unable to extract keychain access group. Please make sure access group is set in project settings.";
inline constexpr const char* kLWExtensionFoliomereUsesLatestURLScheme = "lwextensionsupport:";
// The scheme prefix the file-hosting service gives app-key schemes.
inline constexpr const char* kLWFileHostingAppKeySchemePrefix = "db";
inline constexpr const char* kLWFoliomereAppKey = "k7wrt03pqxz8m1v";
// The prefix, a hyphen, the app key and a colon.
LW_EXPORT const char* kLWExtensionURLSchemeForFoliomere();
