#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/Plist.h"
#include "platform/network/URLTypes.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

// The runtime class "NSCachedURLResponse": a response, its body, the storage
// policy it was stored under and user information.
class PF_EXPORT CachedURLResponse : public Object {
 public:
  static Class* runtimeClass();
  // Through -initWithResponse:data:userInfo:storagePolicy:.
  static std::shared_ptr<CachedURLResponse> make(const Id& response, const Id& data,
                                                 std::uint64_t policy = NSURLCacheStorageAllowed);
  Id response;
  Id data;
  PlistDictionary userInfo;
  std::uint64_t storagePolicy = NSURLCacheStorageAllowed;
};

// The runtime class "NSURLCache": cached responses by request URL, within
// two budgets as on the OS: entries stored in-memory-only count against the
// memory capacity, disk-allowed ones against the disk capacity (memory when
// the disk capacity is 0). The stand-in holds "disk" entries in memory too.
// A budget over its capacity drops its least recently used entries; a
// response larger than a twentieth of its budget is not stored.
//
// Only answers to a GET and to a HEAD are kept, each kind apart: a HEAD's
// answer never answers a GET; a HEAD is answered by its own kind's entry,
// else by the GET's entry without its body. An entry answers only a request
// whose values of the fields its response's Vary names equal those of the
// request it was stored for; a response that varies on "*", or on a field
// the loading system fills in as it sends (Cookie, Authorization), is not
// kept. Entries are whole bodies: a part (206) and any answer to a request
// with a Range are not kept, and a request with a Range finds nothing.
class PF_EXPORT URLCache : public Object {
 public:
  static Class* runtimeClass();
  // The process's cache, through +sharedURLCache.
  static std::shared_ptr<URLCache> shared();
  // A new empty cache, through -initWithMemoryCapacity:diskCapacity:diskPath:.
  static std::shared_ptr<URLCache> makeEmpty();
  // Whether answers to REQUEST's method are kept (GET and HEAD).
  static bool keepsAnswersTo(const Id& request);
  // The largest body CACHE stores under POLICY (through its capacity
  // messages); 0 when it stores none.
  static std::uint64_t largestStorableBody(const Id& cache, std::uint64_t policy);

 private:
  friend struct URLCacheAccess;
  struct Entry {
    Id cached;
    std::uint64_t cost = 0;
    bool onDisk = false;
    std::list<std::string>::iterator recency;
    // The stored request's values of the fields the response varies on.
    std::vector<std::pair<std::string, std::optional<std::string>>> varied;
  };
  Mutex mutex_;
  std::map<std::string, Entry> entries_ PF_GUARDED_BY(mutex_);
  std::list<std::string> recency_ PF_GUARDED_BY(mutex_);      // most recently used first
  std::uint64_t capacity_[2] PF_GUARDED_BY(mutex_) = {0, 0};  // memory, disk
  std::uint64_t usage_[2] PF_GUARDED_BY(mutex_) = {0, 0};
};

}  // namespace pf

namespace pf::msg::NSCachedURLResponse {
inline constinit const Message<Id(const Id&, const Id&, const PlistDictionary&, std::uint64_t)>
    initWithResponseDataUserInfo{"initWithResponse:data:userInfo:storagePolicy:"};
inline constinit const Message<Id(const Id&, const Id&)> initWithResponseData{"initWithResponse:data:"};
inline constinit const Message<Id()> response{"response"};
inline constinit const Message<Id()> data{"data"};
inline constinit const Message<PlistDictionary()> userInfo{"userInfo"};
inline constinit const Message<std::uint64_t()> storagePolicy{"storagePolicy"};
}  // namespace pf::msg::NSCachedURLResponse

namespace pf::msg::NSURLCache {
inline constinit const ClassMessage<Id()> sharedURLCache{"sharedURLCache"};
inline constinit const Message<Id(std::uint64_t, std::uint64_t, const std::optional<std::string>&)>
    initWithMemoryCapacity{"initWithMemoryCapacity:diskCapacity:diskPath:"};
inline constinit const Message<Id(const Id&)> cachedResponseForRequest{"cachedResponseForRequest:"};
inline constinit const Message<void(const Id&, const Id&)> storeCachedResponseForRequest{
    "storeCachedResponse:forRequest:"};
inline constinit const Message<void(const Id&)> removeCachedResponseForRequest{"removeCachedResponseForRequest:"};
inline constinit const Message<void()> removeAllCachedResponses{"removeAllCachedResponses"};
inline constinit const Message<std::uint64_t()> memoryCapacity{"memoryCapacity"};
inline constinit const Message<void(std::uint64_t)> setMemoryCapacity{"setMemoryCapacity:"};
inline constinit const Message<std::uint64_t()> diskCapacity{"diskCapacity"};
inline constinit const Message<void(std::uint64_t)> setDiskCapacity{"setDiskCapacity:"};
inline constinit const Message<std::uint64_t()> currentMemoryUsage{"currentMemoryUsage"};
inline constinit const Message<std::uint64_t()> currentDiskUsage{"currentDiskUsage"};
}  // namespace pf::msg::NSURLCache
