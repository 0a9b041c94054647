/*
 * Collects the results of one share's attachments and tracks the loads that produce them, under
 * two separate locks that are never held together. A load registers when constructed, begins on
 * its completion's thread, reports through attachmentHandled or shareFailed, then finishes. A
 * thread-local pointer links the two halves, so an attachment handled without a path can be named.
 */
#include "share-extension/Classes/ShareState.h"

#include <map>
#include <mutex>

#include "platform/base/ThreadAnnotations.h"

namespace handvelle {
namespace {

struct State {
  pf::Mutex lock;
  std::vector<std::string> arrSites PF_GUARDED_BY(lock);
  std::int32_t counter PF_GUARDED_BY(lock) = 0;
  bool handedOver PF_GUARDED_BY(lock) = false;
  bool failed PF_GUARDED_BY(lock) = false;
  std::vector<std::string> notSaved PF_GUARDED_BY(lock);
};

// The loads in flight, by the order they started.
struct Load {
  std::string attachment;
  bool begun = false;
};
struct Loads {
  pf::Mutex lock;
  std::map<std::uint64_t, Load> inFlight PF_GUARDED_BY(lock);
  std::uint64_t made PF_GUARDED_BY(lock) = 0;
};

State& state() {
  // Never deleted, so a completion on another thread can still use it while the process exits.
  static auto* s = new State();
  return *s;
}

Loads& loads() {
  static auto* l = new Loads();
  return *l;
}

// The load whose completion runs on this thread, from its begin to its finish.
thread_local const LoadInFlight* tCompleting = nullptr;

}  // namespace

void beginShare() {
  State& s = state();
  pf::MutexLock hold(s.lock);
  s.arrSites.clear();
  s.counter = 0;
  s.handedOver = false;
  s.failed = false;
  s.notSaved.clear();
}

Handled attachmentHandled(const std::optional<std::string>& path, std::size_t attachmentCount) {
  State& s = state();
  pf::MutexLock hold(s.lock);
  Handled handled;
  // A file saved after the failure is not listed, yet it still counts as handled below.
  if (path && s.failed) {
    handled.discard = true;
  } else if (path) {
    s.arrSites.push_back(*path);
  } else if (tCompleting) {
    s.notSaved.push_back(tCompleting->attachment_);
  }
  // With three attachments the counter reads 0, 1, 2, so the third call is the last; a count of
  // zero has no last.
  bool last = attachmentCount > 0 && static_cast<std::int64_t>(attachmentCount) - 1 == s.counter;
  s.counter++;
  // A failed share never reaches its count: its failed attachment is not
  // counted. Nothing is handed over for it all the same.
  if (!last || s.failed) return handled;
  s.handedOver = !s.arrSites.empty();  // with nothing saved there is nothing to hand over
  handled.handOver = s.arrSites;
  return handled;
}

std::optional<std::vector<std::string>> shareFailed(const std::optional<std::string>& attachment) {
  State& s = state();
  pf::MutexLock hold(s.lock);
  if (attachment) s.notSaved.push_back(*attachment);
  if (s.handedOver) return std::nullopt;
  s.failed = true;
  std::vector<std::string> saved;
  // The swap empties the list, so a second failure answers an empty list and no path is given out
  // twice.
  saved.swap(s.arrSites);
  return saved;
}

bool shareHasFailed() {
  State& s = state();
  pf::MutexLock hold(s.lock);
  return s.failed;
}

std::vector<std::string> attachmentsNotSaved() {
  State& s = state();
  pf::MutexLock hold(s.lock);
  return s.notSaved;
}

bool handOverBegun() {
  State& s = state();
  pf::MutexLock hold(s.lock);
  return s.handedOver;
}

LoadInFlight::LoadInFlight(std::string attachment) : attachment_(std::move(attachment)) {
  Loads& l = loads();
  pf::MutexLock hold(l.lock);
  // Ids grow from 1, so the map's key order is the order the loads started.
  id_ = ++l.made;
  l.inFlight.emplace(id_, Load{attachment_});
}

LoadInFlight::~LoadInFlight() { finish(); }

bool LoadInFlight::begin() {
  Loads& l = loads();
  pf::MutexLock hold(l.lock);
  auto found = l.inFlight.find(id_);
  if (found == l.inFlight.end()) return false;  // given up
  found->second.begun = true;
  tCompleting = this;
  return true;
}

void LoadInFlight::finish() {
  // Must run on the thread that called begin, or that thread keeps a stale pointer. A repeated
  // call is harmless: the id is already gone.
  if (tCompleting == this) tCompleting = nullptr;
  Loads& l = loads();
  pf::MutexLock hold(l.lock);
  l.inFlight.erase(id_);
}

std::size_t loadsInFlight() {
  Loads& l = loads();
  pf::MutexLock hold(l.lock);
  return l.inFlight.size();
}

std::vector<std::string> giveUpWaiting() {
  Loads& l = loads();
  pf::MutexLock hold(l.lock);
  std::vector<std::string> dropped;
  for (auto load = l.inFlight.begin(); load != l.inFlight.end();) {
    // If loads 1, 2 and 3 are in flight and only 2 has begun, 1 and 3 are dropped and their later
    // begin answers false.
    if (load->second.begun) {
      ++load;
      continue;
    }
    dropped.push_back(load->second.attachment);
    load = l.inFlight.erase(load);
  }
  return dropped;
}

}  // namespace handvelle
