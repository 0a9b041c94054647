#pragma once

// Wrapped drag items. Wrapping replaces an item's provider by one that
// offers each representation under its wrapped type ("com.quorvane.lanternway_"
// + the type), sealed for managed apps when a receiver loads it, and then a
// UTF-16 text representation that refuses every load and reports it to the
// host app. Unwrapping makes a new item whose provider serves the plain
// types of a received wrapped item; other items come back as they are.
//
// Runtime class "LWDragItemHelper" (class methods); the categories
// UIDragItem(LWWrapped) (`wrapped`) and NSItemProvider(LWLanternway)
// (`originalProvider`) are kept as associated objects.

#include <optional>
#include <string>
#include <vector>

#include "base/LWExport.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

inline constexpr const char* kLWDragTypePrefix = "com.quorvane.lanternway_";

namespace lw::msg::UIDragItem {
inline constinit const pf::Message<bool()> wrapped{"wrapped"};
inline constinit const pf::Message<void(bool)> setWrapped{"setWrapped:"};
}  // namespace lw::msg::UIDragItem

namespace lw::msg::NSItemProvider {
inline constinit const pf::Message<pf::Id()> originalProvider{"originalProvider"};
inline constinit const pf::Message<void(const pf::Id&)> setOriginalProvider{"setOriginalProvider:"};
}  // namespace lw::msg::NSItemProvider

namespace lw::msg::LWDragItemHelper {
using Items = std::vector<pf::Id>;
// The same UIDragItem, wrapped in place (an item wrapped already as it is).
inline constinit const pf::ClassMessage<pf::Id(const pf::Id& item)> wrappedItem{"wrappedItem:"};
// A new array of the items wrapped, in order; empty while secure services
// are unavailable.
inline constinit const pf::ClassMessage<Items(const Items& items)> wrappedItemsFromOriginalItems{
    "wrappedItemsFromOriginalItems:"};
// The item itself when it carries no wrapped type, else a new UIDragItem
// over an unwrapping provider.
inline constinit const pf::ClassMessage<pf::Id(const pf::Id& item)> unwrappedItemFrom{"unwrappedItemFrom:"};
// unwrappedItemFrom: of each item, in order; empty for nil.
inline constinit const pf::ClassMessage<Items(const std::optional<Items>& items)> unwrappedItemsFrom{
    "unwrappedItemsFrom:"};
// The wrapped type of TYPE: the prefix, then the type.
inline constinit const pf::ClassMessage<std::string(const std::string& type)> lwDragTypeFromOriginal{
    "lwDragTypeFromOriginal:"};
// Whether TYPE begins with the prefix.
inline constinit const pf::ClassMessage<bool(const std::string& type)> isLWDragType{"isLWDragType:"};
// The plain type of a wrapped type; nil (with a Status line) for any other.
inline constinit const pf::ClassMessage<std::optional<std::string>(const std::string& type)> originalTypeFromLWDragType{
    "originalTypeFromLWDragType:"};
// The plain data of a wrapped drag representation (LWSensitiveMutableData),
// or nil when it does not open.
inline constinit const pf::ClassMessage<pf::Id(const pf::Id& data)> unwrappedDataFrom{"unwrappedDataFrom:"};
}  // namespace lw::msg::LWDragItemHelper

class LW_EXPORT LWDragItemHelper {
 public:
  LWDragItemHelper() = delete;
  static pf::Class* runtimeClass();

  // The same item, wrapped in place (an item wrapped already as it is).
  static pf::Id wrappedItem(const pf::Id& item);
  // Each item wrapped; none at all while secure services are unavailable.
  static std::vector<pf::Id> wrappedItemsFromOriginalItems(const std::vector<pf::Id>& items);
  static pf::Id unwrappedItemFrom(const pf::Id& item);
  static std::vector<pf::Id> unwrappedItemsFrom(const std::optional<std::vector<pf::Id>>& items);
  static std::string lwDragTypeFromOriginal(const std::string& type);
  static bool isLWDragType(const std::string& type);
  static std::optional<std::string> originalTypeFromLWDragType(const std::string& type);
};
