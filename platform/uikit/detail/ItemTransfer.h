#pragma once

// Item providers crossing from one app process to another (the input of an
// extension request, the pasteboard): each representation travels as its
// data, file or property list (or its load error) loaded when it leaves, with the visibility it was
// registered under, and reaches only the receivers that visibility admits.
// A representation visible to its own process never leaves it. A drag's
// representations travel only when a drop asks for them (detail/DragLoads.h).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/device/Device.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/Status.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/TypeEncoding.h"
#include "platform/uikit/detail/ItemData.h"

namespace pf::detail {

// The visibility TYPE was registered under on PROVIDER (its first
// registration of exactly that type); All when nothing says otherwise.
Integer visibilityOf(const Id& provider, const std::string& type);

// Whether a representation of VISIBILITY, registered in an app process of
// SOURCE, may be offered to RECEIVER running in another process: all apps;
// the apps of SOURCE's team; the apps sharing an app group with SOURCE;
// never for the own process.
bool crossingAdmits(Device& device, Integer visibility, const std::string& source, const std::string& receiver);

// An error as records keep it ("errorDomain", "errorCode", "errorInfo"), and back.
void recordError(PlistDictionary& into, const Error& error);
PF_EXPORT Error recordedError(const Plist& record);

using Admits = std::function<bool(Integer visibility)>;

// Any representation but an own-process one, for records that leave the
// process before their receiver is known.
bool mayLeaveProcess(Integer visibility);

// Where a record's files go when they travel beside it rather than inside
// it (an extension request or answer): FOLDER, each file named by the next
// number. A record that only one receiver takes hands its files over this
// way, so that a file of any size crosses without its bytes in the record.
struct FileHandOver {
  std::filesystem::path folder;
  int next = 0;
};

// The receiving side of such a record: FOLDER, where its files wait, and the
// folders of the receiver's temporary directory that they were moved into
// (RECEIVED), which hold the receiver's copies until it removes them.
struct FileHandIn {
  std::filesystem::path folder;
  std::vector<std::filesystem::path> received{};
};

// One representation of PROVIDER loaded now into ENTRY: a file URL item as
// the file ("fileRef", its name in HAND_OVER's folder, when there is one,
// else "file", its contents; with "fileName"), a property-list item other
// than data or text as a serialized binary property list ("propertyList"),
// otherwise its data ("data") or the load's error.
PF_EXPORT void recordRepresentation(const Id& provider, const std::string& type, PlistDictionary& entry,
                                    FileHandOver* handOver = nullptr);
// What a receiver gets of such an entry (files inline only): a file URL to
// its own copy of the file, the property-list object, the data, or the
// recorded error (-1000 when none is recorded or the property list does not
// read).
PF_EXPORT LoadedData replayedRepresentation(const Plist& entry, const std::string& type);

// The representations of PROVIDER (registeredTypeIdentifiers, sent) that
// ADMITS lets through, loaded now, in order; files handed over to HAND_OVER
// when given.
Plist recordProvider(const Id& provider, const Admits& admits, FileHandOver* handOver = nullptr);
// The visibility of one recorded representation (own process when unsaid).
PF_EXPORT Integer recordedVisibility(const Plist& representation);
// A new provider serving the recorded representations that ADMITS lets
// through, each under its recorded visibility. A file handed over in
// HAND_IN's folder is moved into a new folder of the receiver's temporary
// directory now (listed in HAND_IN's received ones); one that cannot be
// (gone, or no hand-in given) loads as an error.
Id replayProvider(const Plist& record, const Admits& admits, FileHandIn* handIn = nullptr);

// Records handed between app processes below the device: CONTENT written to
// FILE atomically as a binary plist (folders 0700); a record that does not
// encode fails as "<WHAT> does not encode".
PF_EXPORT Status keepRecord(const std::filesystem::path& file, const Plist& content, const std::string& what);
// Reads FILE and removes it; only one taker wins (the rename is atomic).
// Nothing when it is gone, or when what was taken does not read as a
// dictionary (UNREADABLE is then called).
PF_EXPORT std::optional<Plist> takeRecord(const std::filesystem::path& file,
                                          const std::function<void()>& unreadable = {});

}  // namespace pf::detail
