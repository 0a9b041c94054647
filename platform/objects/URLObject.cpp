/*
 * Wraps a URL value in the NSURL runtime class. Factory messages parse text or a path and answer
 * nil when parsing fails, while the getters go through withURL, which copes with an instance that
 * holds no URL yet. Equality and relative parsing reach the other object's value through urlOf.
 * Archiving keeps the base and the relative text apart, and decoding parses them together again
 * into a new object.
 */
#include "platform/objects/URLObject.h"

#include <functional>

#include "platform/objects/Coder.h"
#include "platform/objects/String.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {
namespace {

// Runs f on the held URL, or answers the empty value of f's result type when there is none: an
// empty string, a nil object, false or 0. The trailing return type lets one helper serve all these
// getters, and it requires that type to be default-constructible.
template <class F>
auto withURL(URLObject* self, F&& f) -> decltype(f(std::declval<const URL&>())) {
  if (!self->url()) return {};
  return f(*self->url());
}

// Turns a failed parse into nil and a good one into an instance of the class given, so a factory
// message sent to a subclass keeps that class.
Id makeURLOf(Class* cls, std::optional<URL> url) { return url ? Id(makeOf<URLObject>(cls, std::move(*url))) : Id(); }

}  // namespace

URLObject::~URLObject() = default;

Id makeURL(const URL& url) { return make<URLObject>(url); }

// Null also for an NSURL that holds no URL yet. The pointer leads into the object, so the object
// must outlive its use.
const URL* urlOf(const Object* object) {
  const auto* u = objectAs<URLObject>(object);
  return u && u->url() ? &*u->url() : nullptr;
}

Class* URLObject::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSURL")
          .native<URLObject>()
          .protocol(secureCodingProtocol())
          .method(msg::NSURL::URLWithString,
                  [](Class* cls, Sel, const std::string& text) { return makeURLOf(cls, URL::parse(text)); })
          .method(msg::NSURL::URLWithStringRelativeToURL,
                  [](Class* cls, Sel, const std::string& text, const Id& base) {
                    // A base that is nil or not an NSURL is no failure: the text is then parsed on
                    // its own.
                    const URL* baseURL = urlOf(base);
                    return makeURLOf(cls, baseURL ? URL::parse(text, *baseURL) : URL::parse(text));
                  })
          .method(
              msg::NSURL::fileURLWithPath,
              [](Class* cls, Sel, const std::string& path) -> Id { return makeOf<URLObject>(cls, URL::fileURL(path)); })
          .method(msg::NSURL::absoluteString,
                  [](URLObject* self, Sel) { return withURL(self, [](const URL& u) { return u.absoluteString(); }); })
          .method(msg::NSURL::relativeString,
                  [](URLObject* self, Sel) { return withURL(self, [](const URL& u) { return u.relativeString(); }); })
          .method(msg::NSURL::baseURL,
                  [](URLObject* self, Sel) {
                    return withURL(self, [](const URL& u) { return u.baseURL() ? makeURL(*u.baseURL()) : Id(); });
                  })
          .method(msg::NSURL::path,
                  [](URLObject* self, Sel) { return withURL(self, [](const URL& u) { return u.path(); }); })
          .method(
              msg::NSURL::scheme,
              [](URLObject* self, Sel) { return withURL(self, [](const URL& u) { return u.scheme().value_or(""); }); })
          .method(
              msg::NSURL::host,
              [](URLObject* self, Sel) { return withURL(self, [](const URL& u) { return u.host().value_or(""); }); })
          .method(msg::NSURL::isFileURL,
                  [](URLObject* self, Sel) { return withURL(self, [](const URL& u) { return u.isFileURL(); }); })
          .method(msg::NSObject::isEqual,
                  [](URLObject* self, Sel, const Id& other) {
                    // Both sides must hold a URL before their values are compared, which keeps the
                    // dereferences below valid.
                    const URL* mine = urlOf(self);
                    const URL* theirs = urlOf(other);
                    return mine && theirs && *mine == *theirs;
                  })
          .method(msg::NSObject::hash,
                  [](URLObject* self, Sel) -> UInteger {
                    return withURL(
                        self, [](const URL& u) -> UInteger { return std::hash<std::string>{}(u.absoluteString()); });
                  })
          .method(msg::NSObject::description,
                  [](URLObject* self, Sel) { return withURL(self, [](const URL& u) { return u.description(); }); })
          .method(msg::NSObject::copyWithZone, [](URLObject* self, Sel, void*) { return retain(self); })
          .method(msg::NSSecureCoding::supportsSecureCoding, [](Class*, Sel) { return true; })
          .method(msg::NSCoding::encodeWithCoder,
                  [](URLObject* self, Sel, const Id& coder) {
                    // An instance without a URL writes neither key.
                    if (!self->url()) return;
                    const URL& url = *self->url();
                    // The base goes in as an NSURL object of its own, so a base that has a base is
                    // archived the same way. Without one, nil is encoded and the relative string
                    // carries the whole URL.
                    msg::NSCoder::encodeObjectForKey(coder, url.baseURL() ? makeURL(*url.baseURL()) : Id(), "NS.base");
                    msg::NSCoder::encodeObjectForKey(coder, makeString(url.relativeString()), "NS.relative");
                  })
          .method(msg::NSCoding::initWithCoder,
                  [](URLObject* self, Sel, const Id& coder) -> Id {
                    Id base = msg::NSCoder::decodeObjectOfClassForKey(coder, URLObject::runtimeClass(), "NS.base");
                    Id decoded = msg::NSCoder::decodeObjectOfClassForKey(coder, String::runtimeClass(), "NS.relative");
                    const std::string* relative = stringText(decoded);
                    // The error check covers both decodes. Without it, a base that failed to
                    // decode would look like no base at all, and the relative text would be parsed
                    // alone into a different URL.
                    if (!relative || msg::NSCoder::error(coder)) return nullptr;
                    const URL* baseURL = urlOf(base);
                    // The receiver is not filled in: the answer is a new instance of its class, or
                    // nil when the text does not parse.
                    return makeURLOf(classOf(self), baseURL ? URL::parse(*relative, *baseURL) : URL::parse(*relative));
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSURL", &URLObject::runtimeClass);

}  // namespace pf
