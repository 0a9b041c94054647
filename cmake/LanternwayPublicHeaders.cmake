# What a host app includes: the facade and its delegate protocols, the
# values and constants it reads, the application class, the log calls, the
# secure-file C interface and its Foundation categories, the wrapped
# keystore and wrapped documents shared with other managed apps, the derived
# credentials, the exported crypto primitives, and the names of the open-in
# rules and the extension access control with the access request's reader,
# for a managed app's document-provider extension (paths from the source root).
set(LW_PUBLIC_HEADERS
    engine/facade/LanternwayFacade.h
    engine/interfaces/LanternwayValues.h
    base/LanternwayDelegate.h
    engine/facade/LanternwayUIApplication.h
    base/LWPolicyValues.h
    base/LWExport.h
    base/LWLog.h
    base/LWLogHelper.h
    engine/credentials/LWDerivedCredential.h
    engine/credentials/LWDerivedCredentialService.h
    keys/securefile/LWSecureFile.h
    keys/securefile/LWSecureFileTypes.h
    keys/securefile/NSData+LWSecureFile.h
    keys/securefile/NSFileManager+LWSecureFile.h
    keys/securefile/LWSecureFileArchive.h
    keys/securefile/LWFileHandle.h
    keys/securefile/LWWrappedAppKey.h
    keys/securefile/LWUnwrappedFile.h
    keys/Tools/LWCryptoPrimitives.h
    dlp/openin/LWOpenInConstants.h
    dlp/accesscontrol/LWAccessControlConstants.h
    dlp/accesscontrol/LWAccessControlRequest.h)

# The platform headers a host app uses for its own life on the OS (its
# process, application object, defaults, main queue, runtime classes, the
# strings, arrays and dictionaries it keeps in secure files and the SDK
# answers (a wrapped keystore's keys), the pasteboard it copies to and pastes
# from, the URL sessions it loads pages with, the document interaction
# controller it offers documents with, the share sheet, item providers,
# windows and view controllers it shares files with, the file URLs and
# folders, and the app group's container where a share extension leaves
# them).
set(LW_PUBLIC_PLATFORM_HEADERS
    platform/app/AppProcess.h
    platform/app/Application.h
    platform/app/Bundle.h
    platform/app/FileManager.h
    platform/app/GroupContainers.h
    platform/app/UserDefaults.h
    platform/device/Device.h
    platform/dispatch/Queue.h
    platform/foundation/Exception.h
    platform/network/URLRequest.h
    platform/network/URLResponse.h
    platform/network/URLSession.h
    platform/network/URLSessionConfiguration.h
    platform/objects/Array.h
    platform/objects/Data.h
    platform/objects/Dictionary.h
    platform/objects/String.h
    platform/objects/URLObject.h
    platform/runtime/ClassBuilder.h
    platform/runtime/RootMessages.h
    platform/uikit/DocumentControllers.h
    platform/uikit/ItemProvider.h
    platform/uikit/Pasteboard.h
    platform/uikit/Sharing.h
    platform/uikit/TypeIdentifiers.h
    platform/uikit/ViewController.h
    platform/uikit/Window.h)
