#pragma once

// One item of a share sheet made inside a document interaction: it asks the
// document-interaction proxy for each activity type the sheet offers the
// item to and hands a refused type nil. Other messages reach the app's item.
//
// Runtime class "_LWActivityItemSource", below NSProxy, adopting
// UIActivityItemSource.

#include "base/LWExport.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace lw::msg::LWActivityItemSource {
inline constinit const pf::Message<pf::Id(const pf::Id& item)> initWithItem{"initWithItem:"};
inline constinit const pf::Message<pf::Id()> originalItem{"originalItem"};
inline constinit const pf::Message<void(const pf::Id&)> setOriginalItem{"setOriginalItem:"};
}  // namespace lw::msg::LWActivityItemSource

class LW_EXPORT LWActivityItemSource : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  static pf::Id make(const pf::Id& item);

  pf::Id originalItem;
};
