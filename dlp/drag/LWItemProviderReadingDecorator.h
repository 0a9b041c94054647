#pragma once

// Reading classes that read wrapped drag types: for a reading class C, one
// generated subclass "LWItemProviderReadingDecorator_<C>" per process whose
// readable types are C's wrapped types first and then C's own, and whose
// object from a wrapped type is C's object from the unwrapped data. The two
// class methods are the decorator's "lw_replace_" methods, which
// +addClassMethods: copies into each generated class without the prefix.

#include <string>
#include <vector>

#include "base/LWExport.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/ItemProvider.h"

namespace lw::msg::LWItemProviderReadingDecorator {
// The generated reading class of a class adopting NSItemProviderReading,
// made on first request; nil for nil.
inline constinit const pf::ClassMessage<pf::Class*(pf::Class* reading)> decoratedClass{"decoratedClass:"};
// Copies the "lw_replace_" class methods of the receiver (and its
// superclasses below NSObject) into GENERATED, without the prefix.
inline constinit const pf::ClassMessage<void(pf::Class* generated)> addClassMethods{"addClassMethods:"};
// Sent to a generated class: the wrapped type of each of its reading class's
// types, in order, then those types themselves.
inline constinit const pf::ClassMessage<std::vector<std::string>()> lw_replace_readableTypeIdentifiersForItemProvider{
    "lw_replace_readableTypeIdentifiersForItemProvider"};
// Sent to a generated class: the reading class's object, from the unwrapped
// data (nil when it does not open) and the plain type for a wrapped type.
inline constinit const pf::ClassMessage<pf::Id(const pf::Id& data, const std::string& type, pf::ErrorOut)>
    lw_replace_objectWithItemProviderData{"lw_replace_objectWithItemProviderData:typeIdentifier:error:"};
}  // namespace lw::msg::LWItemProviderReadingDecorator

class LW_EXPORT LWItemProviderReadingDecorator {
 public:
  LWItemProviderReadingDecorator() = delete;
  static pf::Class* runtimeClass();
  // The generated class of READING, made on first request.
  static pf::Class* decoratedClass(pf::Class* reading);
};
