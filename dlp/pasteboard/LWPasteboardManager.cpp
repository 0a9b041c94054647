/*
 * Collects data and removals per type in two lists and merges them into the system's general
 * pasteboard on a flush. A flush reads the current items, drops those that carry an affected type,
 * appends the staged data and hands the whole list to one write, after which both lists are
 * emptied. Reads look at the staged data before they ask the pasteboard. The single instance is
 * made through the runtime class, and the staging interface reaches that same instance through a
 * provider registered during static initialization.
 */
#include "dlp/pasteboard/LWPasteboardManager.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>

#include "dlp/pasteboard/UIPasteboard+LWMessages.h"
#include "base/LWLog.h"
#include "engine/hooks/LWMethodSwizzleUtil.h"
#include "platform/app/PerProcess.h"
#include "platform/app/ProcessInfo.h"
#include "platform/foundation/Exception.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace {

namespace pm = pf::msg::UIPasteboard;

constexpr const char* kRead = "-[LWPasteboardManager readDataForPasteboardType:]";
constexpr const char* kFlush = "-[LWPasteboardManager flushToPasteboard]";
constexpr const char* kUpdate = "-[LWPasteboardManager updatePasteboard:withItems:]";

// Fetched by message at each use rather than cached, so no operation depends on a pasteboard
// object from an earlier one.
pf::Id generalPasteboard() {
  return lw::msg::UIPasteboard::lw_pasteboardWithName(pf::Pasteboard::runtimeClass(), *pf::UIPasteboardNameGeneral(),
                                                      false);
}

std::string describeObject(const pf::Id& object) { return object ? pf::msg::NSObject::description(object) : "(null)"; }

// The type lists of the items, for the log.
std::string typeLists(const pf::PasteboardItems& items) {
  // Two items, the first with types a and b and the second with c, give "((a, b), (c))"; no items
  // give "()". Only type names are put in the text, not the data.
  std::string text = "(";
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += i ? ", (" : "(";
    std::vector<std::string> types = items[i].types();
    for (std::size_t t = 0; t < types.size(); ++t) text += (t ? ", " : "") + types[t];
    text += ")";
  }
  return text + ")";
}

// The major number of the system version ("Version 17.4" -> 17).
int systemMajorVersion() {
  const std::string text = pf::msg::NSProcessInfo::operatingSystemVersionString(pf::ProcessInfo::processInfo());
  const std::size_t digits = text.find_first_of("0123456789");
  // atoi stops at the first character that is not a digit, so "17.4" gives 17. Text without digits
  // gives 0, which sends updatePasteboard down the branch without options.
  return digits == std::string::npos ? 0 : std::atoi(text.c_str() + digits);
}

}  // namespace

const char* UIPasteboardOptionLocalOnlyVar(void) {
  const char* name = "localOnly";
  // dlsym returns the address of the exported variable, not the string it points to, hence the
  // extra dereference. A missing symbol or a null variable leaves the default name in place.
  if (void* symbol = dlsym(RTLD_DEFAULT, "UIPasteboardOptionLocalOnly"))
    if (const char* found = *static_cast<const char* const*>(symbol)) name = found;
  LWLog::lwLogAtLevel(LWLogLevelDebug, "UIPasteboardOptionLocalOnlyVar -> %@", name);
  return name;
}

namespace {
namespace mm = lw::msg::LWPasteboardManager;

// Holds the instance for the app process.
struct SharedManager {
  pf::Id instance;
};

pf::Id makeSharedInstance(pf::Class* cls) {
  // The slot is allocated once and not deleted, so static destruction at process exit does not
  // tear the instance down while other code may still use it.
  static auto* slot = new pf::PerProcess<SharedManager>();
  return slot
      ->get(
          [cls] { return std::make_shared<SharedManager>(SharedManager{mm::initPriv(pf::msg::NSObject::alloc(cls))}); })
      ->instance;
}
}  // namespace

pf::Class* LWPasteboardManager::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWPasteboardManager")
          .native<LWPasteboardManager>()
          .method(mm::sharedInstance, [](pf::Class* self, pf::Sel) { return makeSharedInstance(self); })
          .method(mm::initPriv,
                  [](LWPasteboardManager* self, pf::Sel) -> pf::Id {
                    // Sent to the root class's implementation directly, because this class's own
                    // -init raises. The native initPriv runs only when that succeeded; a nil
                    // result is returned as it is.
                    pf::Id made = pf::msg::NSObject::init.sendSuper(pf::rootClass(), self);
                    if (made) self->initPriv();
                    return made;
                  })
          .method(pf::msg::NSObject::init,
                  [](LWPasteboardManager*, pf::Sel) -> pf::Id {
                    throw pf::Exception(kLWPasteboardManagerException, kLWPasteboardManagerInitReason);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWPasteboardManager", &LWPasteboardManager::runtimeClass);

LWPasteboardManager& LWPasteboardManager::sharedInstance() {
  pf::Id shared = mm::sharedInstance(runtimeClass());
  // The app process holds the instance until it ends.
  return *static_cast<LWPasteboardManager*>(shared.get());
}

void LWPasteboardManager::initPriv() {
  pf::RecursiveMutexLock lock(mutex_);
  entriesToAdd_.clear();
  entriesToRemove_.clear();
}

namespace {
// The bus and the engine reach the manager through the staging interface.
[[maybe_unused]] const bool kRegistered = [] {
  // What gets registered is a function, so registering does not itself need the manager to exist.
  LWPasteboardStaging::registerProvider([]() -> LWPasteboardStaging& { return LWPasteboardManager::sharedInstance(); });
  return true;
}();
}  // namespace

void LWPasteboardManager::updatePasteboardWithData(const std::optional<pf::Bytes>& data, const std::string& type) {
  pf::RecursiveMutexLock lock(mutex_);
  // Absent data is ignored, but data that is present with zero bytes is staged like any other.
  if (!data || type.empty()) return;
  // Keeps at most one entry per type. Replacement happens in place, so staging a, b and then a
  // again leaves the new a still ahead of b.
  auto it = std::find_if(entriesToAdd_.begin(), entriesToAdd_.end(), [&](const auto& e) { return e.first == type; });
  if (it != entriesToAdd_.end()) it->second = *data;
  else entriesToAdd_.emplace_back(type, *data);
}

void LWPasteboardManager::updatePasteboardRemoveType(const std::string& type) {
  pf::RecursiveMutexLock lock(mutex_);
  if (!type.empty()) entriesToRemove_.push_back(type);
}

std::optional<std::vector<pf::Bytes>> LWPasteboardManager::readDataForPasteboardType(const std::string& type) {
  pf::RecursiveMutexLock lock(mutex_);
  // Since a type is staged at most once, the first match is the complete staged answer and the
  // pasteboard is not consulted.
  for (const auto& [staged, data] : entriesToAdd_)
    if (staged == type) return std::vector<pf::Bytes>{data};
  pf::Id pasteboard = generalPasteboard();
  // Limiting the request to the items that carry the type keeps the answer to one element per such
  // item.
  pf::IndexSet set = pm::itemSetWithPasteboardTypes(pasteboard, {type});
  auto answer = pm::dataForPasteboardTypeInItemSet(pasteboard, type, set);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Reading from UIPasteboard: %@. Type: %@", kRead,
                      describeObject(pasteboard), type);
  if (!answer) {
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Pasteboard returned non-array item.", kRead);
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Type: %@ | Item Class: %@", kRead, type, "nil");
  }
  return answer;
}

// Holds the lock while calling updatePasteboard, which takes it again on the same thread; with a
// non-recursive mutex this would deadlock.
void LWPasteboardManager::flushToPasteboard() {
  pf::RecursiveMutexLock lock(mutex_);
  if (entriesToAdd_.empty() && entriesToRemove_.empty()) return;
  pf::Id pasteboard = generalPasteboard();
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Updating item to %@.", kFlush, describeObject(pasteboard));
  // Say the pasteboard holds {a}, {b, c} and {d}, with b staged and a marked for removal. The
  // affected types are b and a, items 0 and 1 go, and the write gets {d} and the new {b}; c leaves
  // together with its item. A type listed twice changes nothing.
  std::vector<std::string> affected;
  for (const auto& [type, data] : entriesToAdd_) affected.push_back(type);
  affected.insert(affected.end(), entriesToRemove_.begin(), entriesToRemove_.end());
  pf::PasteboardItems items = pm::items(pasteboard);
  try {
    pf::IndexSet gone = pm::itemSetWithPasteboardTypes(pasteboard, affected);
    pf::PasteboardItems kept;
    // The positions in gone index the list as it was read, so filtering has to come before
    // anything is appended. The list is replaced only after the loop ends: if the lookup raises,
    // it is still whole and the staged data is added to it.
    for (std::size_t i = 0; i < items.size(); ++i)
      if (!gone.count(i)) kept.push_back(items[i]);
    items = std::move(kept);
  } catch (const pf::Exception& e) {
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Error removing old items from pasteboard: %@", kFlush,
                        e.name() + ": " + e.reason());
  }
  for (const auto& [type, data] : entriesToAdd_) items.push_back(pf::PasteboardItem{{type, data}});
  updatePasteboard(pasteboard, items);
  // Cleared only once the write has returned, so if the write raises, the staged entries remain
  // for the next flush.
  entriesToRemove_.clear();
  entriesToAdd_.clear();
}

void LWPasteboardManager::updatePasteboard(const pf::Id& pasteboard, const pf::PasteboardItems& items) {
  pf::RecursiveMutexLock lock(mutex_);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Writing to: %@", kUpdate, describeObject(pasteboard));
  // Both the version and the selector are checked; if either test fails, the plain setItems:
  // message is used.
  if (systemMajorVersion() >= 10 && pf::respondsToSelector(pasteboard.get(), pm::setItemsOptions)) {
    // Local-only off and no expiry: the SDK's items are for the client app
    // and the extensions and outlive this process, so an expiry that came
    // with the content (another app's short-lived code) is not carried over.
    const pf::PlistDictionary options{{UIPasteboardOptionLocalOnlyVar(), pf::Plist(false)}};
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) We are >= iOS 10. Items: %@", kUpdate, typeLists(items));
    pm::setItemsOptions(pasteboard, items, options);
    // This list is read back from the pasteboard, so the log can be compared with what was handed
    // over above.
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) We are >= iOS 10. Items: %@", kUpdate, typeLists(pm::items(pasteboard)));
  } else {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) We are < iOS 10. Items: %@", kUpdate, typeLists(items));
    pm::setItems(pasteboard, items);
  }
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on staging.
std::vector<std::pair<std::string, pf::Bytes>> LWPasteboardManager::entriesToAdd() {
  pf::RecursiveMutexLock lock(mutex_);
  return entriesToAdd_;
}

std::vector<std::string> LWPasteboardManager::entriesToRemove() {
  pf::RecursiveMutexLock lock(mutex_);
  return entriesToRemove_;
}
