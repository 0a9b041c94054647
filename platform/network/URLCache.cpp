/*
 * Keeps responses to GET and HEAD requests and hands them to later requests they still answer. A
 * lookup or store arrives as a runtime message, is turned into a key made from the URL and
 * filtered by method and Range, and then reaches URLCacheAccess, which works on the cache's map,
 * recency list and byte counts under one mutex. The map and the list hold the same keys and each
 * count is the sum of its entries' costs, so an entry has to enter or leave all three together.
 * The static helpers send messages instead of touching the fields, so a subclass's overrides take
 * part.
 */
#include "platform/network/URLCache.h"

#include <algorithm>
#include <string_view>

#include "platform/app/PerProcess.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLResponse.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

namespace {
constexpr int kMemory = 0;
constexpr int kDisk = 1;
// A response larger than this share of its budget is not stored, as on the OS.
constexpr std::uint64_t kLargestShareDivisor = 20;

// What an entry costs its budget: its body and response head.
std::uint64_t costOf(const Id& cached) {
  // The body's length is the whole cost unless the response is an HTTP one, where each header
  // field adds its name, its value and 4 more. A 100-byte body with the single field ETag: abc
  // costs 100 + 4 + 3 + 4 = 111.
  std::uint64_t cost = msg::NSData::length(msg::NSCachedURLResponse::data(cached));
  if (auto* http = objectAs<HTTPURLResponse>(msg::NSCachedURLResponse::response(cached).get())) {
    for (const auto& [name, value] : http->headerFields) cost += name.size() + value.size() + 4;
  }
  return cost;
}

// Entries kept for a HEAD live under their URL with this prefix, apart from
// the GET's.
constexpr std::string_view kHeadKeyPrefix = "HEAD ";

// The URL part of REQUEST's keys: its URL without fragment; empty without one.
std::string urlKeyOf(const Id& request) {
  auto url = msg::NSURLRequest::URL(request);
  if (!url) return {};
  std::string key = url->absoluteString();
  // Without a '#', find gives npos and substr keeps the whole string. So page?q=1#top and page?q=1
  // share one key, while another query makes another key.
  return key.substr(0, key.find('#'));
}

bool isHead(const Id& request) { return msg::NSURLRequest::HTTPMethod(request) == "HEAD"; }

// A kept answer answers only a request it covers: entries are whole bodies,
// so a request for a range is never answered from them and its answer (a
// part, or a whole the server sent instead) is never kept, nor is a part.
bool asksForARange(const Id& request) {
  // The field's presence decides, whatever its value.
  return msg::NSURLRequest::valueForHTTPHeaderField(request, "Range").has_value();
}

bool isAPart(const Id& cached) {
  // A response that is not an HTTP one has no status code and counts as whole.
  auto* http = objectAs<HTTPURLResponse>(msg::NSCachedURLResponse::response(cached).get());
  return http && http->statusCode == 206;
}

// Fields the loading system fills in from its stores as it sends the
// request (the cookie storage's cookies, a challenge's credential): the
// request the cache sees never holds the value the load sends, so no entry
// can be matched on them.
bool isFilledInByTheLoad(const std::string& name) {
  // Field names are compared without regard to case, as HTTP defines them, so "cookie" in a Vary
  // list is caught too.
  return equalsIgnoringCase(name, "Cookie") || equalsIgnoringCase(name, "Authorization");
}

// The field names CACHED's response varies on; none for "*", which no
// request matches, nor for a field the load fills in.
std::optional<std::vector<std::string>> variedNames(const Id& cached) {
  std::vector<std::string> names;
  auto* http = objectAs<HTTPURLResponse>(msg::NSCachedURLResponse::response(cached).get());
  // An empty list and nullopt mean opposite things to store(): the first keeps the response for
  // any request with its key, the second keeps it out of the cache.
  if (!http) return names;
  const std::string vary = http->header("Vary").value_or("");
  // Walks the comma-separated pieces. For "Accept, Accept-Language" the first comma is at 6,
  // giving "Accept"; the next piece starts at 7, is trimmed to 8..22, and AT becomes 24, past the
  // size of 23. The <= lets an empty value run once and add nothing.
  for (std::size_t at = 0; at <= vary.size();) {
    std::size_t comma = std::min(vary.find(',', at), vary.size());
    std::size_t first = vary.find_first_not_of(" \t", at);
    std::size_t last = vary.find_last_not_of(" \t", comma - 1);
    // Drops blank pieces. In "a,,b" the middle piece has AT and COMMA both 2, and FIRST finds the
    // comma itself, so FIRST < COMMA fails. The same test covers a leading comma, where COMMA - 1
    // wraps around and LAST is searched from the end of the string.
    if (first < comma && last != std::string::npos && last >= first) {
      std::string name = vary.substr(first, last - first + 1);
      if (name == "*" || isFilledInByTheLoad(name)) return std::nullopt;
      names.push_back(std::move(name));
    }
    at = comma + 1;
  }
  return names;
}

// CACHED without its body: what a HEAD gets.
Id withoutBody(const Id& cached) {
  namespace cr = msg::NSCachedURLResponse;
  // Null and responses that already have no body pass through unchanged. Otherwise a new object is
  // built, because CACHED is the very object the GET's entry holds and emptying it would lose the
  // body for later GETs.
  if (!cached || msg::NSData::length(cr::data(cached)) == 0) return cached;
  return cr::initWithResponseDataUserInfo(msg::NSObject::alloc(CachedURLResponse::runtimeClass()), cr::response(cached),
                                          make<Data>(), cr::userInfo(cached), cr::storagePolicy(cached));
}
}  // namespace

// The locked operations on a cache's state. Methods marked PF_REQUIRES expect the caller to hold
// mutex_; the others take it themselves and so must not be called with it held. Keys arrive ready
// made, and which requests may be served or stored is decided by the message handlers before they
// call in.
struct URLCacheAccess {
  using Entry = URLCache::Entry;
  static int budgetFor(const URLCache& c, std::uint64_t policy) PF_REQUIRES(c.mutex_) {
    // An in-memory-only policy, or a disk capacity of 0, leads to the memory budget. The choice is
    // made once, when storing: the entry's onDisk remembers it, so a later capacity change does
    // not move the entry's cost to the other budget.
    return policy == NSURLCacheStorageAllowed && c.capacity_[kDisk] > 0 ? kDisk : kMemory;
  }
  static void remove(URLCache& c, std::map<std::string, Entry>::iterator it) PF_REQUIRES(c.mutex_) {
    // The map entry goes last, since the cost, the budget and the list position are all read from
    // it.
    c.usage_[it->second.onDisk ? kDisk : kMemory] -= it->second.cost;
    c.recency_.erase(it->second.recency);
    c.entries_.erase(it);
  }
  // Drops the least recently used entries of BUDGET until it fits.
  static void trim(URLCache& c, int budget) PF_REQUIRES(c.mutex_) {
    // Walks from the least recently used end towards the front, passing over entries of the other
    // budget, and stops as soon as usage is no more than capacity. With a capacity of 100, a usage
    // of 130 and costs of 10, 25 and 95 from the back, the first two go and 95 stays. The lookup
    // by key is not checked for a miss because the list and the map hold the same keys.
    for (auto it = c.recency_.end(); c.usage_[budget] > c.capacity_[budget] && it != c.recency_.begin();) {
      --it;
      auto entry = c.entries_.find(*it);
      if ((entry->second.onDisk ? kDisk : kMemory) != budget) continue;
      // Stepping forward first keeps the iterator valid when remove() erases the node; the next
      // --it then lands on the node in front of the erased one.
      it = std::next(it);  // the entry's node goes
      remove(c, entry);
    }
  }
  // The entry under KEY when it answers REQUEST (the varied fields match).
  static Id find(URLCache& c, const std::string& key, const Id& request) {
    MutexLock lock(c.mutex_);
    auto it = c.entries_.find(key);
    if (it == c.entries_.end()) return nullptr;
    // An absent field equals an absent one, but not an empty value. On a mismatch the entry stays,
    // at its old place in the recency order, as it may still answer another request.
    for (const auto& [name, value] : it->second.varied) {
      if (msg::NSURLRequest::valueForHTTPHeaderField(request, name) != value) return nullptr;
    }
    // splice moves the node to the front without copying it, so the iterator held in the entry
    // stays valid.
    c.recency_.splice(c.recency_.begin(), c.recency_, it->second.recency);
    return it->second.cached;
  }
  // Stores CACHED under KEY for REQUEST; OTHER (a key of the URL that this
  // answer makes out of date) goes.
  static void store(URLCache& c, const std::string& key, const std::string& other, const Id& cached, const Id& request,
                    std::uint64_t policy) {
    const std::uint64_t cost = costOf(cached);
    std::optional<std::vector<std::string>> names = variedNames(cached);
    std::vector<std::pair<std::string, std::optional<std::string>>> varied;
    if (names) {
      // Records what the storing request sent for each varied field, including that it sent none,
      // for find() to compare with later requests.
      for (std::string& name : *names) {
        auto value = msg::NSURLRequest::valueForHTTPHeaderField(request, name);
        varied.emplace_back(std::move(name), std::move(value));
      }
    }
    MutexLock lock(c.mutex_);
    // Old entries go before the new response is judged, so one that turns out too large or
    // unmatchable still clears the outdated answer. It also means the key has no node in the list
    // when it is pushed below.
    for (const std::string* gone : {&key, &other}) {
      if (auto old = c.entries_.find(*gone); old != c.entries_.end()) remove(c, old);
    }
    const int budget = budgetFor(c, policy);
    // A cost of exactly a twentieth is accepted. With the default capacities that is 209715 for
    // memory and 1048576 for disk.
    if (!names || cost > c.capacity_[budget] / kLargestShareDivisor) return;
    c.recency_.push_front(key);
    // The key has to be pushed to the list first, as the entry keeps the iterator to that node.
    c.entries_[key] = Entry{cached, cost, budget == kDisk, c.recency_.begin(), std::move(varied)};
    c.usage_[budget] += cost;
    // The new entry survives this: it is at the front and costs at most a twentieth of the
    // capacity, so dropping the others is enough.
    trim(c, budget);
  }
  static void erase(URLCache& c, const std::string& key) {
    MutexLock lock(c.mutex_);
    if (auto it = c.entries_.find(key); it != c.entries_.end()) remove(c, it);
  }
  static void clear(URLCache& c) {
    MutexLock lock(c.mutex_);
    c.entries_.clear();
    c.recency_.clear();
    c.usage_[kMemory] = c.usage_[kDisk] = 0;
  }
  static void setCapacity(URLCache& c, int budget, std::uint64_t capacity) {
    MutexLock lock(c.mutex_);
    // A smaller capacity takes effect at once by dropping entries, and 0 empties the budget of all
    // that cost anything.
    c.capacity_[budget] = capacity;
    trim(c, budget);
  }
  static std::uint64_t capacity(URLCache& c, int budget) {
    MutexLock lock(c.mutex_);
    return c.capacity_[budget];
  }
  static std::uint64_t usage(URLCache& c, int budget) {
    MutexLock lock(c.mutex_);
    return c.usage_[budget];
  }
};

namespace {
using CacheAccess = URLCacheAccess;

Id sharedCache() {
  // Allocated and not deleted, so it stays usable while static objects are destroyed at exit.
  static auto* shared = new PerProcess<URLCache>();
  return shared->get([] { return URLCache::makeEmpty(); });
}
}  // namespace

bool URLCache::keepsAnswersTo(const Id& request) {
  const std::string method = msg::NSURLRequest::HTTPMethod(request);
  return method == "GET" || method == "HEAD";
}

std::uint64_t URLCache::largestStorableBody(const Id& cache, std::uint64_t policy) {
  if (!cache || policy == NSURLCacheStorageNotAllowed) return 0;
  std::uint64_t disk = msg::NSURLCache::diskCapacity(cache);
  // Makes the same choice as budgetFor(), but asks through messages. The result bounds the body
  // alone, while store() also counts the header fields, so a body of just this size can still be
  // refused.
  std::uint64_t budget = policy == NSURLCacheStorageAllowed && disk > 0 ? disk : msg::NSURLCache::memoryCapacity(cache);
  return budget / kLargestShareDivisor;
}

std::shared_ptr<URLCache> URLCache::shared() {
  return objectAs<URLCache>(msg::NSURLCache::sharedURLCache(runtimeClass()));
}

std::shared_ptr<URLCache> URLCache::makeEmpty() {
  // The capacities are 4 MiB for memory and 20 MiB for disk, with no disk path.
  return objectAs<URLCache>(
      msg::NSURLCache::initWithMemoryCapacity(msg::NSObject::alloc(runtimeClass()), 4u << 20, 20u << 20, std::nullopt));
}

std::shared_ptr<CachedURLResponse> CachedURLResponse::make(const Id& response, const Id& data, std::uint64_t policy) {
  return objectAs<CachedURLResponse>(msg::NSCachedURLResponse::initWithResponseDataUserInfo(
      msg::NSObject::alloc(runtimeClass()), response, data, {}, policy));
}

Class* CachedURLResponse::runtimeClass() {
  namespace cachedResponse = msg::NSCachedURLResponse;
  using C = CachedURLResponse;
  static Class* cls = ClassBuilder("NSCachedURLResponse")
                          .native<CachedURLResponse>()
                          .method(cachedResponse::initWithResponseDataUserInfo,
                                  [](C* self, Sel, const Id& response, const Id& data, const PlistDictionary& info,
                                     std::uint64_t policy) -> Id {
                                    self->response = response;
                                    self->data = data;
                                    self->userInfo = info;
                                    self->storagePolicy = policy;
                                    return retain(self);
                                  })
                          .method(cachedResponse::initWithResponseData,
                                  [](C* self, Sel, const Id& response, const Id& data) {
                                    // Passes on to the full initializer with empty user
                                    // information and the policy that allows disk storage.
                                    return cachedResponse::initWithResponseDataUserInfo(self, response, data, {},
                                                                                        NSURLCacheStorageAllowed);
                                  })
                          .method(cachedResponse::response, [](C* self, Sel) { return self->response; })
                          .method(cachedResponse::data, [](C* self, Sel) { return self->data; })
                          .method(cachedResponse::userInfo, [](C* self, Sel) { return self->userInfo; })
                          .method(cachedResponse::storagePolicy, [](C* self, Sel) { return self->storagePolicy; })
                          .build();
  return cls;
}

Class* URLCache::runtimeClass() {
  namespace urlCache = msg::NSURLCache;
  static Class* cls =
      ClassBuilder("NSURLCache")
          .native<URLCache>()
          .method(urlCache::sharedURLCache, [](Class*, Sel) { return sharedCache(); })
          .method(urlCache::initWithMemoryCapacity,
                  [](URLCache* self, Sel, std::uint64_t memory, std::uint64_t disk, const std::optional<std::string>&) {
                    // Both capacities are 0 until set here. The disk path is accepted and not
                    // used.
                    CacheAccess::setCapacity(*self, kMemory, memory);
                    CacheAccess::setCapacity(*self, kDisk, disk);
                    return retain(self);
                  })
          .method(urlCache::cachedResponseForRequest,
                  [](URLCache* self, Sel, const Id& request) -> Id {
                    const std::string url = urlKeyOf(request);
                    // An empty key would be shared by all requests without a URL, so they are
                    // turned away here and in the store handler.
                    if (url.empty() || !keepsAnswersTo(request) || asksForARange(request)) return nullptr;
                    if (!isHead(request)) return CacheAccess::find(*self, url, request);
                    // The HEAD's own entry is tried first. If it is missing, or its varied fields
                    // do not match, the GET's entry is tried under the plain URL and loses its
                    // body.
                    Id found = CacheAccess::find(*self, std::string(kHeadKeyPrefix) + url, request);
                    return withoutBody(found ? found : CacheAccess::find(*self, url, request));
                  })
          .method(urlCache::storeCachedResponseForRequest,
                  [](URLCache* self, Sel, const Id& cached, const Id& request) {
                    const std::string url = urlKeyOf(request);
                    // The class check comes before isAPart(), which sends CACHED a message that
                    // other objects need not answer.
                    if (url.empty() || !keepsAnswersTo(request) || !objectAs<CachedURLResponse>(cached.get()) ||
                        asksForARange(request) || isAPart(cached))
                      return;
                    std::uint64_t policy = msg::NSCachedURLResponse::storagePolicy(cached);
                    if (policy == NSURLCacheStorageNotAllowed) return;
                    // A GET's newer answer serves HEADs too; a HEAD's leaves
                    // the GET's entry alone.
                    const std::string head = std::string(kHeadKeyPrefix) + url;
                    if (isHead(request)) {
                      // Passing the same key twice makes the second removal in store() find
                      // nothing, which is how the GET's entry is left in place.
                      CacheAccess::store(*self, head, head, cached, request, policy);
                    } else {
                      CacheAccess::store(*self, url, head, cached, request, policy);
                    }
                  })
          .method(urlCache::removeCachedResponseForRequest,
                  [](URLCache* self, Sel, const Id& request) {
                    // Removes both kinds whatever REQUEST's method is. Without a URL the two keys
                    // are "" and the bare prefix, under which the store handler puts nothing.
                    const std::string url = urlKeyOf(request);
                    CacheAccess::erase(*self, url);
                    CacheAccess::erase(*self, std::string(kHeadKeyPrefix) + url);
                  })
          .method(urlCache::removeAllCachedResponses, [](URLCache* self, Sel) { CacheAccess::clear(*self); })
          .method(urlCache::memoryCapacity, [](URLCache* self, Sel) { return CacheAccess::capacity(*self, kMemory); })
          .method(urlCache::setMemoryCapacity,
                  [](URLCache* self, Sel, std::uint64_t bytes) { CacheAccess::setCapacity(*self, kMemory, bytes); })
          .method(urlCache::diskCapacity, [](URLCache* self, Sel) { return CacheAccess::capacity(*self, kDisk); })
          .method(urlCache::setDiskCapacity,
                  [](URLCache* self, Sel, std::uint64_t bytes) { CacheAccess::setCapacity(*self, kDisk, bytes); })
          .method(urlCache::currentMemoryUsage, [](URLCache* self, Sel) { return CacheAccess::usage(*self, kMemory); })
          .method(urlCache::currentDiskUsage, [](URLCache* self, Sel) { return CacheAccess::usage(*self, kDisk); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSCachedURLResponse", &CachedURLResponse::runtimeClass);
PF_REGISTER_CLASS("NSURLCache", &URLCache::runtimeClass);

}  // namespace pf
