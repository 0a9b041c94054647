/*
 * Keeps one Selector per distinct text, so that callers can compare selectors by pointer. sel()
 * goes through the shared table, which searches under a reader lock and takes the exclusive lock
 * only to add.
 */
#include "platform/runtime/Selector.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/base/ThreadAnnotations.h"
#include "platform/runtime/Method.h"

namespace pf {

Selector::Selector(std::string name) : name_(std::move(name)) {}

// The process-wide intern table. Never destroyed: selectors are handed out as
// raw pointers and used from static destructors of other libraries.
class SelectorTable {
 public:
  Sel intern(std::string_view name) {
    {
      ReaderLock lock(mutex_);
      if (auto it = table_.find(name); it != table_.end()) return it->second;
    }
    SharedMutexLock lock(mutex_);
    // Another thread may have added the name between the two locks; without this second look, one
    // text could get two selectors.
    if (auto it = table_.find(name); it != table_.end()) return it->second;
    auto* s = new Selector(std::string(name));
    s->missing_ = new Method(s, nullptr, std::string(), true);
    // The key views the selector's own string, not the caller's, which may die after the call. The
    // marker is set before this insertion makes the selector visible to others.
    table_.emplace(std::string_view(s->name_), s);
    return s;
  }

  static SelectorTable& shared() {
    static auto* table = new SelectorTable();
    return *table;
  }

 private:
  SharedMutex mutex_;
  std::unordered_map<std::string_view, Selector*> table_ PF_GUARDED_BY(mutex_);
};

Sel sel(std::string_view name) { return SelectorTable::shared().intern(name); }

const std::string& selName(Sel s) noexcept {
  static const std::string kNull = "(null)";
  return s ? s->name() : kNull;
}

}  // namespace pf
