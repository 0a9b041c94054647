/*
 * Implements the immutable and mutable request classes over one shared field struct guarded by a
 * mutex in each request. The C++ getters copy single fields out under that mutex, and the runtime
 * getters mostly forward to them. Writes from the initializers and the mutable class's setters go
 * through URLRequestAccess::change, which runs a small function on the fields with the lock held.
 * The mutable class adds only setters and inherits the rest, while the two copy methods decide
 * which class a copy gets.
 */
#include "platform/network/URLRequest.h"

#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

// The friend through which the message handlers below reach a request's private fields and mutex.
struct URLRequestAccess {
  // Copies every field of FROM into TO (a fresh object nobody else sees).
  static void copyFields(const URLRequest& from, URLRequest& to) {
    // Goes through a local so that the two mutexes are never held together. Holding both would
    // need a fixed lock order between requests.
    URLRequestFields fields;
    {
      MutexLock lock(from.mutex_);
      // Object members are copied as references: the copy shares the body, the stream and the
      // property values with the source, but has its own header and property maps.
      fields = from.fields_;
    }
    MutexLock lock(to.mutex_);
    to.fields_ = std::move(fields);
  }
  // F runs with the request's mutex held, so it must work on the fields it is given and not call
  // the request's own getters, which take the same mutex.
  template <class F>
  static void change(URLRequest* r, F&& f) {
    MutexLock lock(r->mutex_);
    f(r->fields_);
  }
};

namespace {
using RequestAccess = URLRequestAccess;
using OptURL = std::optional<URL>;

// Sets only URL, policy and timeout; the other fields keep what they held, which for a new object
// is the struct's defaults.
Id initialized(URLRequest* self, const URL& url, std::uint64_t policy, double timeout) {
  RequestAccess::change(self, [&](URLRequestFields& r) {
    r.url = url;
    r.cachePolicy = policy;
    r.timeout = timeout;
  });
  return retain(self);
}
}  // namespace

// Like the getters that follow, returns a copy made under the lock, so a later setter call doesn't
// alter what the caller holds.
std::optional<URL> URLRequest::url() const {
  MutexLock lock(mutex_);
  return fields_.url;
}
std::string URLRequest::method() const {
  MutexLock lock(mutex_);
  return fields_.method;
}
// Copies the whole map; header() copies just one value.
HTTPHeaderFields URLRequest::headers() const {
  MutexLock lock(mutex_);
  return fields_.headers;
}
// An absent header gives nullopt, which differs from a header that is present with an empty value.
std::optional<std::string> URLRequest::header(std::string_view name) const {
  MutexLock lock(mutex_);
  auto it = fields_.headers.find(name);
  if (it == fields_.headers.end()) return std::nullopt;
  return it->second;
}
// The lock covers the reference only; the data object is the one the request holds, not a copy.
Id URLRequest::body() const {
  MutexLock lock(mutex_);
  return fields_.body;
}
Id URLRequest::bodyStream() const {
  MutexLock lock(mutex_);
  return fields_.bodyStream;
}
std::uint64_t URLRequest::cachePolicy() const {
  MutexLock lock(mutex_);
  return fields_.cachePolicy;
}
double URLRequest::timeoutInterval() const {
  MutexLock lock(mutex_);
  return fields_.timeout;
}
std::optional<URL> URLRequest::mainDocumentURL() const {
  MutexLock lock(mutex_);
  return fields_.mainDocumentURL;
}
bool URLRequest::shouldHandleCookies() const {
  MutexLock lock(mutex_);
  return fields_.shouldHandleCookies;
}
// A missing key gives null.
Id URLRequest::property(const std::string& key) const {
  MutexLock lock(mutex_);
  auto it = fields_.properties.find(key);
  return it == fields_.properties.end() ? nullptr : it->second;
}
// Replaces an earlier value under the same key. The method sits on the base class, so nothing here
// stops a call on an immutable request; the NSURLProtocol handler does that by casting to
// MutableURLRequest first.
void URLRequest::setProperty(const std::string& key, Id value) {
  MutexLock lock(mutex_);
  fields_.properties[key] = std::move(value);
}
// Removing a key that isn't there does nothing.
void URLRequest::removeProperty(const std::string& key) {
  MutexLock lock(mutex_);
  fields_.properties.erase(key);
}

std::shared_ptr<URLRequest> URLRequest::with(const URL& url) {
  return objectAs<URLRequest>(msg::NSURLRequest::requestWithURL(runtimeClass(), url));
}
std::shared_ptr<MutableURLRequest> MutableURLRequest::with(const URL& url) {
  // runtimeClass() is the mutable class's own here, so the inherited class method allocates a
  // mutable request.
  return objectAs<MutableURLRequest>(msg::NSURLRequest::requestWithURL(runtimeClass(), url));
}
std::shared_ptr<MutableURLRequest> mutableCopyOf(const Id& request) {
  return objectAs<MutableURLRequest>(msg::NSObject::mutableCopy(request));
}

Class* URLRequest::runtimeClass() {
  namespace urlRequest = msg::NSURLRequest;
  // The class methods allocate whatever class receives the message, so the mutable class and other
  // subclasses inherit them and get instances of their own kind.
  static Class* cls =
      ClassBuilder("NSURLRequest")
          .native<URLRequest>()
          .method(urlRequest::requestWithURL,
                  [](Class* c, Sel, const URL& url) { return urlRequest::initWithURL(msg::NSObject::alloc(c), url); })
          .method(urlRequest::requestWithURLCachePolicyTimeout,
                  [](Class* c, Sel, const URL& url, std::uint64_t policy, double timeout) -> Id {
                    // The ordinary initializer runs first, so a subclass's override of it takes
                    // part. Its default policy and timeout are then overwritten by the second
                    // pass; null comes back if the initializer gave no URLRequest.
                    auto r = objectAs<URLRequest>(urlRequest::initWithURL(msg::NSObject::alloc(c), url));
                    return r ? initialized(r.get(), url, policy, timeout) : nullptr;
                  })
          .method(urlRequest::initWithURL,
                  [](URLRequest* self, Sel, const URL& url) {
                    // A request made from a URL alone gets the protocol's cache policy and 60
                    // seconds, the same values as the struct's defaults.
                    return initialized(self, url, NSURLRequestUseProtocolCachePolicy, 60.0);
                  })
          .method(urlRequest::URL, [](URLRequest* self, Sel) { return self->url(); })
          .method(urlRequest::HTTPMethod, [](URLRequest* self, Sel) { return self->method(); })
          .method(urlRequest::allHTTPHeaderFields, [](URLRequest* self, Sel) { return self->headers(); })
          .method(urlRequest::valueForHTTPHeaderField,
                  [](URLRequest* self, Sel, const std::string& name) { return self->header(name); })
          .method(urlRequest::HTTPBody, [](URLRequest* self, Sel) { return self->body(); })
          .method(urlRequest::HTTPBodyStream, [](URLRequest* self, Sel) { return self->bodyStream(); })
          .method(urlRequest::cachePolicy, [](URLRequest* self, Sel) { return self->cachePolicy(); })
          .method(urlRequest::timeoutInterval, [](URLRequest* self, Sel) { return self->timeoutInterval(); })
          .method(urlRequest::mainDocumentURL, [](URLRequest* self, Sel) { return self->mainDocumentURL(); })
          .method(urlRequest::HTTPShouldHandleCookies,
                  [](URLRequest* self, Sel) { return self->shouldHandleCookies(); })
          .method(urlRequest::HTTPShouldUsePipelining,
                  [](URLRequest* self, Sel) {
                    // There is no C++ getter for this flag, so it is read out through change(),
                    // which here alters nothing.
                    bool b = false;
                    RequestAccess::change(self, [&](URLRequestFields& r) { b = r.shouldUsePipelining; });
                    return b;
                  })
          .method(msg::NSObject::copyWithZone,
                  [](URLRequest* self, Sel, void*) -> Id {
                    // A plain NSURLRequest has no setters among its messages, so it can serve as
                    // its own copy. A mutable request or other subclass instead yields a new plain
                    // NSURLRequest, which later setter calls on the source don't reach.
                    if (self->isa() == URLRequest::runtimeClass()) return retain(self);
                    auto copy = make<URLRequest>();
                    RequestAccess::copyFields(*self, *copy);
                    return copy;
                  })
          .method(msg::NSObject::mutableCopyWithZone,
                  [](URLRequest* self, Sel, void*) -> Id {
                    // The result is a plain NSMutableURLRequest whatever the receiver's class, so
                    // a subclass with state of its own has to override this to keep it.
                    auto copy = make<MutableURLRequest>();
                    RequestAccess::copyFields(*self, *copy);
                    return copy;
                  })
          .method(msg::NSObject::description,
                  [](URLRequest* self, Sel) -> std::string {
                    auto url = self->url();
                    // Mutable requests inherit this text, so they too print as NSURLRequest.
                    return "<NSURLRequest " + (url ? url->absoluteString() : std::string("(null)")) + ">";
                  })
          .build();
  return cls;
}

Class* MutableURLRequest::runtimeClass() {
  namespace mutableRequest = msg::NSMutableURLRequest;
  using R = URLRequest;
  // Naming the parent through its runtimeClass() builds the parent first if need be, so either
  // class can be asked for first.
  static Class* cls =
      ClassBuilder("NSMutableURLRequest", URLRequest::runtimeClass())
          .native<MutableURLRequest>()
          .method(mutableRequest::setURL,
                  [](R* self, Sel, const OptURL& url) {
                    RequestAccess::change(self, [&](URLRequestFields& r) { r.url = url; });
                  })
          .method(mutableRequest::setHTTPMethod,
                  [](R* self, Sel, const std::string& method) {
                    // An empty method name falls back to GET, so this setter never stores an empty
                    // one.
                    RequestAccess::change(self,
                                          [&](URLRequestFields& r) { r.method = method.empty() ? "GET" : method; });
                  })
          .method(mutableRequest::setValueForHTTPHeaderField,
                  [](R* self, Sel, const std::optional<std::string>& value, const std::string& name) {
                    RequestAccess::change(self, [&](URLRequestFields& r) {
                      if (value) {
                        // Erasing before inserting makes the entry take its key from this call.
                        // Assigning to the old entry would keep the old key, and emplace alone
                        // would leave the old value in place.
                        r.headers.erase(name);
                        r.headers.emplace(name, *value);
                      } else {
                        r.headers.erase(name);
                      }
                    });
                  })
          .method(mutableRequest::addValueForHTTPHeaderField,
                  [](R* self, Sel, const std::string& value, const std::string& name) {
                    RequestAccess::change(self, [&](URLRequestFields& r) {
                      // emplace leaves an existing entry alone and reports it, and the new value
                      // is then appended after a comma without a space: adding "a" and then "b"
                      // gives "a,b".
                      auto [it, added] = r.headers.emplace(name, value);
                      if (!added) it->second += "," + value;
                    });
                  })
          .method(mutableRequest::setAllHTTPHeaderFields,
                  [](R* self, Sel, const HTTPHeaderFields& fields) {
                    // Replaces the whole set; headers missing from FIELDS are dropped, not merged.
                    RequestAccess::change(self, [&](URLRequestFields& r) { r.headers = fields; });
                  })
          .method(mutableRequest::setHTTPBody,
                  [](R* self, Sel, const Id& body) {
                    RequestAccess::change(self, [&](URLRequestFields& r) {
                      r.body = body;
                      // Only a non-null body clears the stream: setting the body to null on a
                      // request that has a stream leaves the stream in place.
                      if (body) r.bodyStream = nullptr;  // one body at a time, as on the OS
                    });
                  })
          .method(mutableRequest::setHTTPBodyStream,
                  [](R* self, Sel, const Id& stream) {
                    RequestAccess::change(self, [&](URLRequestFields& r) {
                      r.bodyStream = stream;
                      // The mirror of setHTTPBody: a non-null stream drops the data, a null one
                      // leaves it.
                      if (stream) r.body = nullptr;
                    });
                  })
          .method(mutableRequest::setCachePolicy,
                  [](R* self, Sel, std::uint64_t policy) {
                    RequestAccess::change(self, [&](URLRequestFields& r) { r.cachePolicy = policy; });
                  })
          .method(mutableRequest::setTimeoutInterval,
                  [](R* self, Sel, double seconds) {
                    RequestAccess::change(self, [&](URLRequestFields& r) { r.timeout = seconds; });
                  })
          .method(mutableRequest::setMainDocumentURL,
                  [](R* self, Sel, const OptURL& url) {
                    RequestAccess::change(self, [&](URLRequestFields& r) { r.mainDocumentURL = url; });
                  })
          .method(mutableRequest::setHTTPShouldHandleCookies,
                  [](R* self, Sel, bool b) {
                    RequestAccess::change(self, [&](URLRequestFields& r) { r.shouldHandleCookies = b; });
                  })
          .method(mutableRequest::setHTTPShouldUsePipelining,
                  [](R* self, Sel, bool b) {
                    RequestAccess::change(self, [&](URLRequestFields& r) { r.shouldUsePipelining = b; });
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSURLRequest", &URLRequest::runtimeClass);
PF_REGISTER_CLASS("NSMutableURLRequest", &MutableURLRequest::runtimeClass);

}  // namespace pf
