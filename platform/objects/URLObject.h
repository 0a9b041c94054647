#pragma once

#include <optional>
#include <string>

#include "platform/base/Export.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Class;

// The runtime class "NSURL" over pf::URL. An instance made by alloc holds no
// URL until initWithCoder: gives it one.
class PF_EXPORT URLObject : public Object {
 public:
  URLObject() = default;
  explicit URLObject(URL url) : url_(std::move(url)) {}
  ~URLObject() override;

  static Class* runtimeClass();

  const std::optional<URL>& url() const { return url_; }

 private:
  std::optional<URL> url_;
};

// C++ shortcuts: an NSURL for URL; the URL of an NSURL object (null for anything else).
PF_EXPORT Id makeURL(const URL& url);
PF_EXPORT const URL* urlOf(const Object* object);
inline const URL* urlOf(const Id& object) { return urlOf(object.get()); }

}  // namespace pf

namespace pf::msg::NSURL {
// Nil for text that is not a URL.
inline constinit const ClassMessage<Id(const std::string&)> URLWithString{"URLWithString:"};
inline constinit const ClassMessage<Id(const std::string&, const Id&)> URLWithStringRelativeToURL{
    "URLWithString:relativeToURL:"};
inline constinit const ClassMessage<Id(const std::string&)> fileURLWithPath{"fileURLWithPath:"};
inline constinit const Message<std::string()> absoluteString{"absoluteString"};
inline constinit const Message<std::string()> relativeString{"relativeString"};
inline constinit const Message<Id()> baseURL{"baseURL"};
inline constinit const Message<std::string()> path{"path"};
// Empty when the URL has none.
inline constinit const Message<std::string()> scheme{"scheme"};
inline constinit const Message<std::string()> host{"host"};
inline constinit const Message<bool()> isFileURL{"isFileURL"};
}  // namespace pf::msg::NSURL
