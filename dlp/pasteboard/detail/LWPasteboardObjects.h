#pragma once

// Small conversions between the pasteboard's C++ values and the objects a
// payload holds (NSArray, NSDictionary, NSString, NSData, NSURL).

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Bytes.h"
#include "platform/objects/Array.h"
#include "platform/objects/Data.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/String.h"
#include "platform/objects/URLObject.h"
#include "platform/runtime/Object.h"

namespace lwpb_detail {

inline const pf::Data* dataOf(const pf::Id& object) { return dynamic_cast<const pf::Data*>(object.get()); }
inline pf::Id makeData(pf::ByteView bytes) { return pf::make<pf::Data>(pf::Bytes(bytes)); }
inline std::optional<pf::Bytes> bytesOf(const pf::Id& object) {
  const pf::Data* data = dataOf(object);
  if (!data) return std::nullopt;
  return pf::Bytes(data->bytes());
}

// How the log names a method of the pasteboard's security category.
inline std::string securityCategoryMethod(const char* name) {
  return std::string("-[UIPasteboard(LWSecurity) ") + name + "]";
}

// The items of an array object; empty for anything else.
inline std::vector<pf::Id> itemsOf(const pf::Id& array) {
  const std::vector<pf::Id>* items = pf::arrayItems(array);
  return items ? *items : std::vector<pf::Id>{};
}

}  // namespace lwpb_detail
