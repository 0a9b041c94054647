#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/Error.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

inline constexpr const char* NSItemProviderErrorDomain = "NSItemProviderErrorDomain";
// NSItemProviderErrorCode.
enum class ItemProviderErrorCode : Integer {
  Unknown = -1,
  ItemUnavailable = -1000,
  UnexpectedValueClass = -1100,
  UnavailableCoercion = -1200
};
// NSItemProviderRepresentationVisibility.
enum class ItemProviderVisibility : Integer { All = 0, Team = 1, Group = 2, OwnProcess = 3 };

// The runtime class "NSItemProvider": representations of one item, each
// registered under a type identifier with a loader, in order. Loads run
// the loader on a global queue; completions come on whatever thread the
// loader answers. A load for a type takes the first registration that
// conforms to it (UTTypeConformsTo). Items and data bridge both ways: an
// item loader serves a data request with the item's data (NSData as is,
// strings in UTF-8, a URL's absolute string, an image's PNG), a data
// loader serves an item request with the NSData. Objects are read through
// their class's NSItemProviderReading methods and written through
// NSItemProviderWriting, both sent by selector. Each registration keeps its
// visibility (item loaders and initWithItem: are visible to all); in its own
// process a provider offers everything, and whatever carries it to another
// process (a drag, the pasteboard, an extension request) offers only what
// the receiving app is admitted to.
class PF_EXPORT ItemProvider : public Object {
 public:
  static Class* runtimeClass();
  // alloc + init sent.
  static Id make();

  struct Registration;

 private:
  friend struct ItemProviderAccess;
  Mutex mutex_;
  std::vector<std::shared_ptr<Registration>> registrations_ PF_GUARDED_BY(mutex_);
  std::optional<std::string> suggestedName_ PF_GUARDED_BY(mutex_);
};

}  // namespace pf

namespace pf::msg::NSItemProvider {
using S = const std::string&;
using Types = std::vector<std::string>;
using ItemCompletion = std::function<void(const Id& item, const std::optional<Error>& error)>;
// Given the completion, the class the caller expects (or null) and the options.
using LoadHandler = std::function<void(ItemCompletion, Class* expectedClass, const Id& options)>;
using DataCompletion = std::function<void(const Id& data, const std::optional<Error>& error)>;
// Answers a progress (NSProgress) or nil.
using DataLoadHandler = std::function<Id(DataCompletion)>;
using ObjectCompletion = std::function<void(const Id& object, const std::optional<Error>& error)>;

// The item under TYPE; without a type, the item's own (text, URL or file URL, data, image).
inline constinit const Message<Id(const Id& item, const std::optional<std::string>& type)> initWithItem{
    "initWithItem:typeIdentifier:"};
inline constinit const Message<Id(const Id& object)> initWithObject{"initWithObject:"};
inline constinit const Message<Types()> registeredTypeIdentifiers{"registeredTypeIdentifiers"};
inline constinit const Message<bool(S)> hasItemConformingToTypeIdentifier{"hasItemConformingToTypeIdentifier:"};
inline constinit const Message<bool(S, Integer fileOptions)> hasRepresentationConformingToTypeIdentifier{
    "hasRepresentationConformingToTypeIdentifier:fileOptions:"};
inline constinit const Message<void(S, LoadHandler)> registerItemForTypeIdentifier{
    "registerItemForTypeIdentifier:loadHandler:"};
inline constinit const Message<void(S, const Id& options, ItemCompletion)> loadItemForTypeIdentifier{
    "loadItemForTypeIdentifier:options:completionHandler:"};
inline constinit const Message<void(S, Integer visibility, DataLoadHandler)> registerDataRepresentation{
    "registerDataRepresentationForTypeIdentifier:visibility:loadHandler:"};
inline constinit const Message<Id(S, DataCompletion)> loadDataRepresentation{
    "loadDataRepresentationForTypeIdentifier:completionHandler:"};
inline constinit const Message<void(const Id& object, Integer visibility)> registerObject{"registerObject:visibility:"};
inline constinit const Message<bool(Class*)> canLoadObjectOfClass{"canLoadObjectOfClass:"};
inline constinit const Message<Id(Class*, ObjectCompletion)> loadObjectOfClass{"loadObjectOfClass:completionHandler:"};
inline constinit const Message<std::optional<std::string>()> suggestedName{"suggestedName"};
inline constinit const Message<void(const std::optional<std::string>&)> setSuggestedName{"setSuggestedName:"};
}  // namespace pf::msg::NSItemProvider

// Objects that write themselves into an item provider.
namespace pf::msg::NSItemProviderWriting {
inline constinit const ClassMessage<std::vector<std::string>()> writableTypeIdentifiersForClass{
    "writableTypeIdentifiersForItemProvider"};
inline constinit const Message<std::vector<std::string>()> writableTypeIdentifiers{
    "writableTypeIdentifiersForItemProvider"};
inline constinit const Message<Id(const std::string& type, msg::NSItemProvider::DataCompletion)> loadData{
    "loadDataWithTypeIdentifier:forItemProviderCompletionHandler:"};
}  // namespace pf::msg::NSItemProviderWriting

// Classes whose objects are read from an item provider.
namespace pf::msg::NSItemProviderReading {
inline constinit const ClassMessage<std::vector<std::string>()> readableTypeIdentifiers{
    "readableTypeIdentifiersForItemProvider"};
inline constinit const ClassMessage<Id(const Id& data, const std::string& type, ErrorOut)> objectWithData{
    "objectWithItemProviderData:typeIdentifier:error:"};
}  // namespace pf::msg::NSItemProviderReading
