#pragma once

// The one header a host app includes: the SDK's facade and its delegate
// protocol, the application class, policy values, log calls, secure files
// (with the archived collections, the wrapped keystore and the wrapped
// documents of other managed apps), derived credentials, the crypto
// primitives, the open-in and extension access-control names, and the
// platform headers a host app uses for its own life on the OS (URL sessions,
// the open-in document controller, the share sheet and item providers, the
// app group's container). Installed at the root of the SDK's include folder,
// as it stands here.

#include "base/LWLog.h"
#include "base/LWPolicyValues.h"
#include "base/LanternwayDelegate.h"
#include "dlp/accesscontrol/LWAccessControlConstants.h"
#include "dlp/accesscontrol/LWAccessControlRequest.h"
#include "dlp/openin/LWOpenInConstants.h"
#include "engine/credentials/LWDerivedCredential.h"
#include "engine/credentials/LWDerivedCredentialService.h"
#include "base/LWLogHelper.h"
#include "engine/facade/LanternwayFacade.h"
#include "engine/facade/LanternwayUIApplication.h"
#include "keys/securefile/LWFileHandle.h"
#include "keys/securefile/LWSecureFile.h"
#include "keys/securefile/LWSecureFileArchive.h"
#include "keys/securefile/LWUnwrappedFile.h"
#include "keys/securefile/LWWrappedAppKey.h"
#include "keys/securefile/NSData+LWSecureFile.h"
#include "keys/securefile/NSFileManager+LWSecureFile.h"
#include "keys/Tools/LWCryptoPrimitives.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/FileManager.h"
#include "platform/app/GroupContainers.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Exception.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLResponse.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/objects/Array.h"
#include "platform/objects/Data.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/String.h"
#include "platform/objects/URLObject.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/DocumentControllers.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/Pasteboard.h"
#include "platform/uikit/Sharing.h"
#include "platform/uikit/TypeIdentifiers.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"
