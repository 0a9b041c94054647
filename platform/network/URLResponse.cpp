/*
 * Builds the runtime classes for a plain URL response and its HTTP subclass, and fills their
 * fields when they are initialised. An HTTP response starts from a status and a set of header
 * fields: the initialiser stores the headers first, then derives the expected length, MIME type
 * and charset from them through header(). The accessor methods just return what the initialiser
 * left behind. HTTPURLResponse::make takes the same route by sending the initialiser message, so
 * C++ callers and message senders get the same checks and derived fields.
 */
#include "platform/network/URLResponse.h"

#include <cstdlib>

#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

namespace {
// MIME type and charset from a Content-Type value ("text/html; charset=utf-8").
void takeContentType(HTTPURLResponse* r) {
  // Without this header both fields stay as they were, which for a new response means empty.
  auto type = r->header("Content-Type");
  if (!type) return;
  std::string value = *type;
  // With no semicolon, find gives npos and substr(0, npos) takes the whole value, so "text/plain"
  // needs no special case here.
  auto semi = value.find(';');
  std::string mime = value.substr(0, semi);
  while (!mime.empty() && mime.back() == ' ') mime.pop_back();
  if (!mime.empty()) r->mimeType = lowercased(mime);
  if (semi == std::string::npos) return;
  // The parameters are lowercased as a whole, so "Charset=UTF-8" is found too, and the stored
  // charset is "utf-8".
  std::string params = lowercased(value.substr(semi + 1));
  auto at = params.find("charset=");
  if (at == std::string::npos) return;
  // 8 is the length of "charset=". For "text/html; charset=utf-8", params is " charset=utf-8", at
  // is 1, and the text from index 9 is "utf-8".
  std::string charset = params.substr(at + 8);
  charset = charset.substr(0, charset.find(';'));
  // Strips quotes: in "\"utf-8\"" the closing quote is at index 6, so 5 characters are taken from
  // index 1. If the closing quote is missing, the rest of the string is kept.
  if (!charset.empty() && charset.front() == '"') charset = charset.substr(1, charset.find('"', 1) - 1);
  r->textEncodingName = charset;
}
}  // namespace

// Tells an absent field (nullopt) from one that is present with an empty value (an empty string).
// The value is returned as a copy, so it stays valid if headerFields changes later.
std::optional<std::string> HTTPURLResponse::header(std::string_view name) const {
  auto it = headerFields.find(name);
  if (it == headerFields.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<HTTPURLResponse> HTTPURLResponse::make(const URL& url, std::int64_t status, const std::string& version,
                                                       const HTTPHeaderFields& fields) {
  // The initialiser answers null for a status it refuses, so callers should check the result
  // before using it.
  return objectAs<HTTPURLResponse>(msg::NSHTTPURLResponse::initWithURLStatusCode(msg::NSObject::alloc(runtimeClass()),
                                                                                 url, status, version, fields));
}

Class* URLResponse::runtimeClass() {
  namespace urlResponse = msg::NSURLResponse;
  // The function-local static builds the class on the first call, once even if threads race, and
  // later calls return the same pointer. copyWithZone hands back the same object retained, so a
  // copy shares its fields with the original and changing one through C++ changes both.
  static Class* cls =
      ClassBuilder("NSURLResponse")
          .native<URLResponse>()
          .method(urlResponse::initWithURLMIMEType,
                  [](URLResponse* self, Sel, const URL& url, const std::optional<std::string>& mime,
                     std::int64_t length, const std::optional<std::string>& encoding) -> Id {
                    self->url = url;
                    self->mimeType = mime;
                    self->expectedContentLength = length;
                    self->textEncodingName = encoding;
                    return retain(self);
                  })
          .method(urlResponse::URL, [](URLResponse* self, Sel) { return self->url; })
          .method(urlResponse::MIMEType, [](URLResponse* self, Sel) { return self->mimeType; })
          .method(urlResponse::expectedContentLength,
                  [](URLResponse* self, Sel) { return self->expectedContentLength; })
          .method(urlResponse::textEncodingName, [](URLResponse* self, Sel) { return self->textEncodingName; })
          .method(msg::NSObject::copyWithZone, [](URLResponse* self, Sel, void*) { return retain(self); })
          .build();
  return cls;
}

Class* HTTPURLResponse::runtimeClass() {
  namespace httpResponse = msg::NSHTTPURLResponse;
  using H = HTTPURLResponse;
  // Asking for the superclass through its own runtimeClass() makes sure it is built first,
  // whichever of the two classes is requested first.
  static Class* cls = ClassBuilder("NSHTTPURLResponse", URLResponse::runtimeClass())
                          .native<HTTPURLResponse>()
                          .method(httpResponse::initWithURLStatusCode,
                                  [](H* self, Sel, const URL& url, std::int64_t status,
                                     const std::optional<std::string>& version, const HTTPHeaderFields& fields) -> Id {
                                    // Checked before any field is written. 100 and 999 are
                                    // accepted, 99 and 1000 give null.
                                    if (status < 100 || status > 999) return nullptr;
                                    self->url = url;
                                    self->statusCode = status;
                                    // Without a version the member's default remains.
                                    if (version) self->httpVersion = *version;
                                    // Must come before the length and content type steps, since
                                    // both read headerFields through header().
                                    self->headerFields = fields;
                                    if (auto length = self->header("Content-Length")) {
                                      char* end = nullptr;
                                      long long n = std::strtoll(length->c_str(), &end, 10);
                                      // The whole value has to be a non-negative number: "120"
                                      // gives 120, while "12a" stops at the 'a' and "-5" is
                                      // negative, so both leave the length at -1.
                                      if (end && *end == '\0' && n >= 0) self->expectedContentLength = n;
                                    }
                                    takeContentType(self);
                                    return retain(self);
                                  })
                          .method(httpResponse::statusCode, [](H* self, Sel) { return self->statusCode; })
                          .method(httpResponse::allHeaderFields, [](H* self, Sel) { return self->headerFields; })
                          .method(httpResponse::valueForHTTPHeaderField,
                                  [](H* self, Sel, const std::string& name) { return self->header(name); })
                          .method(msg::NSObject::description,
                                  [](H* self, Sel) -> std::string {
                                    return "<NSHTTPURLResponse " +
                                           (self->url ? self->url->absoluteString() : std::string()) + " status " +
                                           std::to_string(self->statusCode) + ">";
                                  })
                          .build();
  return cls;
}

PF_REGISTER_CLASS("NSURLResponse", &URLResponse::runtimeClass);
PF_REGISTER_CLASS("NSHTTPURLResponse", &HTTPURLResponse::runtimeClass);

}  // namespace pf
