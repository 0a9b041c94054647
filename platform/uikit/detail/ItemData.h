#pragma once

// How items become data and which type they carry by themselves; shared by
// item providers, their conformances and the pasteboard's provider methods.

#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/runtime/Object.h"

namespace pf::detail {

// NSData as is, a string's UTF-8, a URL's absolute string, an image's PNG,
// any other property-list object (dictionary, array, number, date) as a
// binary property list; nil otherwise.
Id dataOfItem(const Id& item);
// A property-list object graph as a binary property list; nil when ITEM is
// not one (or does not encode).
Id serializedPropertyList(const Id& item);
// public.data, public.utf8-plain-text, public.url / public.file-url, public.png.
std::optional<std::string> typeOfItem(const Id& item);
// NSItemProviderErrorDomain -1000 for a type nothing was registered for.
Error itemUnavailable(const std::string& type);

// Loads the data of TYPE from PROVIDER and waits for it (a loader that never
// answers gives up after ten seconds with the -1000 error). Never call it on
// a queue the loader needs.
struct LoadedData {
  Id data;
  std::optional<Error> error;
};
LoadedData loadDataNow(const Id& provider, const std::string& type);
// The same for the item of TYPE (loadItemForTypeIdentifier:options:completionHandler:).
LoadedData loadItemNow(const Id& provider, const std::string& type);
// Whether the registration that serves TYPE on PROVIDER loads an item (not data).
bool servesItem(const Id& provider, const std::string& type);

}  // namespace pf::detail
