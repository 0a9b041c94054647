/*
 * Answers the UIPasteboard messages over the device's PasteboardStore: a pasteboard object carries
 * just a key and a name, and its contents are fetched from the store at each call. Replacing
 * writes pass through replaceItemsOf and appending ones through change; both collect the types
 * before and after, and post the changed notification once the store has accepted the write.
 * Method bodies that build on another method send its message instead of calling the C++ function,
 * so a replaced method is honoured. The objects sit in one table per app process behind a mutex,
 * which is held for the table lookup but not during store access or notifications. A store read
 * that fails in an instance method is logged and answered as empty or nil.
 */
#include "platform/uikit/Pasteboard.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <random>

#include "platform/app/AppProcess.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/PerProcess.h"
#include "platform/device/Device.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/uikit/detail/ItemTransfer.h"
#include "platform/uikit/detail/PasteboardMethods.h"

extern "C" {
const char* const UIPasteboardOptionLocalOnly = "com.apple.UIKit.pboard.localOnly";
const char* const UIPasteboardOptionExpirationDate = "com.apple.UIKit.pboard.expirationDate";
}

namespace pf {

// Allocated once and not freed, so the reference stays usable during static destruction. Copies of
// the returned pointer share one string, which keeps a comparison by address meaningful.
const PasteboardName& UIPasteboardNameGeneral() {
  static const auto* name = new PasteboardName(std::make_shared<const std::string>(PasteboardKey::general().name));
  return *name;
}

// The friend through which this file fills the private key and name. Both are set here, before the
// object is handed out, and nothing here changes them later, so key() can be read without a lock.
struct PasteboardAccess {
  static Id make(PasteboardKey key, PasteboardName name) {
    auto pasteboard = pf::make<Pasteboard>();
    pasteboard->key_ = std::move(key);
    pasteboard->name_ = std::move(name);
    return pasteboard;
  }
  static const PasteboardName& name(const Pasteboard* p) { return p->name_; }
};

namespace {

using namespace msg::UIPasteboard;

// The pasteboard objects of this app process: one per pasteboard, as the OS
// answers the same object for the same name.
struct Pasteboards {
  Mutex mutex;
  Id general PF_GUARDED_BY(mutex);
  // Keyed by the bare name: the team half of the key comes from this process's own bundle
  // identifier, so it does not tell two entries apart.
  std::map<std::string, Id> named PF_GUARDED_BY(mutex);
};

// The caller keeps the returned pointer in a local declared before its MutexLock. Locals are
// destroyed in reverse order, so the mutex is released before the table can go away.
std::shared_ptr<Pasteboards> pasteboards() {
  static auto* shared = new PerProcess<Pasteboards>();
  return shared->get([] { return std::make_shared<Pasteboards>(); });
}

// Looked up at each call and not cached, so the store is that of the app process running now.
PasteboardStore& store() { return *PasteboardStore::of(AppProcess::require().device()); }

// Named pasteboards are per team.
std::string team() { return teamOfApp(AppProcess::require().bundleIdentifier()); }

// Two levels of absence: an outer failure means the store could not be read and is logged, while
// an empty inner optional means there is no such pasteboard and silently gives empty content.
PasteboardContent contentOf(const Pasteboard* self) {
  auto content = store().read(self->key());
  if (!content) {
    systemLog(format("UIPasteboard: cannot read %@: %@", self->key().name, content.status().description()));
    return {};
  }
  return content->value_or(PasteboardContent{});
}

// The count and number of items without the items' bytes.
PasteboardSummary summaryOf(const Pasteboard* self) {
  auto summary = store().summary(self->key());
  if (!summary) {
    systemLog(format("UIPasteboard: cannot read %@: %@", self->key().name, summary.status().description()));
    return {};
  }
  return *summary;
}

// Each item's types and sizes, without the items' bytes.
std::vector<PasteboardItemIndex> indexOf(const Pasteboard* self) {
  auto index = store().index(self->key());
  if (!index) {
    systemLog(format("UIPasteboard: cannot read %@: %@", self->key().name, index.status().description()));
    return {};
  }
  return std::move(index->items);
}

// The union of the items' types, each once, in order of first appearance. Items carrying {A, B}
// and {B, C} give A, B, C.
std::vector<std::string> typesOf(const PasteboardItems& items) {
  std::vector<std::string> types;
  for (const PasteboardItem& item : items)
    for (const std::string& type : item.types())
      if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  return types;
}

// The members of THESE that are not in THOSE, in the order of THESE. With before = A, B and after
// = B, C, the call (after, before) yields C as added and (before, after) yields A as removed.
Plist::Array without(const std::vector<std::string>& these, const std::vector<std::string>& those) {
  Plist::Array out;
  for (const std::string& type : these)
    if (std::find(those.begin(), those.end(), type) == those.end()) out.emplace_back(type);
  return out;
}

// Tells this process's observers which types a change added and removed.
void postPasteboardChanged(Pasteboard* self, const std::vector<std::string>& before,
                           const std::vector<std::string>& after) {
  // Both arrays may be empty, as when text replaces text under the same type; the notification is
  // still posted, because the content changed even if its types did not.
  PlistDictionary info{{UIPasteboardChangedTypesAddedKey, without(after, before)},
                       {UIPasteboardChangedTypesRemovedKey, without(before, after)}};
  msg::NSNotificationCenter::postNotificationNameUserInfo(
      NotificationCenter::defaultCenter(), UIPasteboardChangedNotification, self->shared_from_this(), info);
}

// Answers whether observers may be told: after a failed write the caller posts nothing.
bool pasteboardWritten(Pasteboard* self, const Status& status) {
  if (status) return true;
  systemLog(format("UIPasteboard: cannot write %@: %@", self->key().name, status.description()));
  return false;
}

// Applies CHANGE to the stored content and tells this process's observers.
void change(Pasteboard* self, const std::function<void(PasteboardContent&)>& apply) {
  // Both lists are taken inside the update callback, from the very content being changed. A
  // separate read beforehand could miss a write another process makes in between, and the reported
  // difference would be wrong.
  std::vector<std::string> before, after;
  auto updated = store().update(self->key(), [&](PasteboardContent& content) {
    before = typesOf(content.items);
    apply(content);
    after = typesOf(content.items);
  });
  if (pasteboardWritten(self, updated.status())) postPasteboardChanged(self, before, after);
}

// Sets ITEMS anew, with APPLY adjusting the options: the stored items'
// bytes are never read.
void replaceItemsOf(Pasteboard* self, const PasteboardItems& items,
                    const std::function<void(PasteboardContent&)>& apply) {
  // The old types come from the index the store passes to the callback, the new ones from ITEMS
  // itself. APPLY is for the options; the items travel as their own argument.
  std::vector<std::string> before;
  auto updated = store().replace(self->key(), items,
                                 [&](PasteboardContent& content, const std::vector<PasteboardItemIndex>& stored) {
                                   for (const PasteboardItemIndex& item : stored)
                                     for (const std::string& type : item.types())
                                       if (std::find(before.begin(), before.end(), type) == before.end())
                                         before.push_back(type);
                                   apply(content);
                                 });
  if (pasteboardWritten(self, updated.status())) postPasteboardChanged(self, before, typesOf(items));
}

// No set selects every index, whereas a set that is present but empty selects none.
bool selected(const std::optional<IndexSet>& set, std::size_t index) { return !set || set->count(index) > 0; }

bool sharesType(const PasteboardItemIndex& item, const std::vector<std::string>& types) {
  for (const std::string& type : types)
    if (item.contains(type)) return true;
  return false;
}

// The check and the creation share one lock, so two threads asking at the same time get the same
// object.
Id generalPasteboardObject() {
  auto all = pasteboards();
  MutexLock lock(all->mutex);
  if (!all->general) all->general = PasteboardAccess::make(PasteboardKey::general(), UIPasteboardNameGeneral());
  return all->general;
}

// The general name is tested before a team key is formed; otherwise it would name a separate team
// pasteboard. The store is asked before the table, so with CREATE false an object still in the
// table is not answered for a name the store no longer has, for example after another process
// removed it.
Id namedPasteboard(Class* cls, const std::string& name, bool create) {
  if (name.empty()) return nullptr;
  if (name == *UIPasteboardNameGeneral()) return generalPasteboard(cls);
  PasteboardKey key{team(), name};
  if (create) {
    if (auto made = store().create(key); !made) {
      systemLog(format("UIPasteboard: cannot create %@: %@", name, made.status().description()));
      return nullptr;
    }
  } else {
    // A failed read and a missing pasteboard both answer nil here, without a log line.
    auto existing = store().read(key);
    if (!existing || !*existing) return nullptr;
  }
  auto all = pasteboards();
  MutexLock lock(all->mutex);
  // operator[] inserts a null entry for a new name, which the next line fills while the lock is
  // still held. An existing entry is answered as it is, and the new key is dropped.
  Id& object = all->named[name];
  if (!object) object = PasteboardAccess::make(std::move(key), std::make_shared<const std::string>(name));
  return object;
}

// Four 32-bit draws of eight hex digits each give 32 digits after the prefix. The zero padding
// keeps the length fixed: a draw of 255 adds 000000ff. The mutex serializes use of the one
// random_device.
std::string uniqueName() {
  static Mutex mutex;
  static std::random_device device;
  MutexLock lock(mutex);
  std::string name = "pf.pasteboard.unique.";
  for (int i = 0; i < 4; ++i) name += format("%08x", static_cast<unsigned>(device()));
  return name;
}

// An empty name and the general pasteboard's name are ignored. Observers are told only if this
// process had an object for the name, since the notification needs one to carry.
void removeNamed(const std::string& name) {
  if (name.empty() || name == *UIPasteboardNameGeneral()) return;
  if (Status s = store().remove({team(), name}); !s)
    systemLog(format("UIPasteboard: cannot remove %@: %@", name, s.description()));
  // Holds the object beyond its table entry so that it can be posted after the lock is released.
  // An observer may ask for a pasteboard by name, which takes the same mutex and would deadlock if
  // it were still held.
  Id object;
  {
    auto all = pasteboards();
    MutexLock lock(all->mutex);
    if (auto it = all->named.find(name); it != all->named.end()) {
      object = it->second;
      all->named.erase(it);
    }
  }
  if (object)
    msg::NSNotificationCenter::postNotificationName(NotificationCenter::defaultCenter(),
                                                    UIPasteboardRemovedNotification, object);
}

}  // namespace

Id Pasteboard::general() { return generalPasteboard(runtimeClass()); }
Id Pasteboard::withName(const std::string& name, bool create) {
  return pasteboardWithName(runtimeClass(), name, create);
}
Id Pasteboard::withUniqueName() { return pasteboardWithUniqueName(runtimeClass()); }
void Pasteboard::remove(const std::string& name) { removePasteboardWithName(runtimeClass(), name); }

// Builds the class on the first call; the function-local static makes concurrent first calls wait
// for that one build.
Class* Pasteboard::runtimeClass() {
  static Class* cls = [] {
    ClassBuilder builder("UIPasteboard");
    // Lambdas taking a Class* answer class messages, those taking a Pasteboard* instance messages.
    // A unique pasteboard is made by sending pasteboardWithName:create: with a fresh name, so it
    // shares that method's store and table steps.
    builder.native<Pasteboard>()
        .method(generalPasteboard, [](Class*, Sel) { return generalPasteboardObject(); })
        .method(pasteboardWithName, [](Class* c, Sel, S name, bool create) { return namedPasteboard(c, name, create); })
        .method(pasteboardWithUniqueName, [](Class* c, Sel) -> Id { return pasteboardWithName(c, uniqueName(), true); })
        .method(removePasteboardWithName, [](Class*, Sel, S name) { removeNamed(name); })
        .method(name, [](Pasteboard* self, Sel) { return PasteboardAccess::name(self); })
        .method(changeCount, [](Pasteboard* self, Sel) -> Integer { return summaryOf(self).changeCount; })
        .method(numberOfItems,
                [](Pasteboard* self, Sel) -> Integer { return static_cast<Integer>(summaryOf(self).items); })
        // The two primitives every write reaches.
        .method(items, [](Pasteboard* self, Sel) { return contentOf(self).items; })
        .method(setItems, [](Pasteboard* self, Sel, Items items) { setItemsOptions(self, items, PlistDictionary()); })
        .method(setItemsOptions,
                [](Pasteboard* self, Sel, Items items, const PlistDictionary& options) {
                  const Plist* localOnly = options.find(UIPasteboardOptionLocalOnly);
                  const Plist* expiry = options.find(UIPasteboardOptionExpirationDate);
                  // Stands in for nil, so that nil and an empty list take the same path and both
                  // leave no items.
                  static const PasteboardItems kNone;
                  replaceItemsOf(self, items ? *items : kNone, [&](PasteboardContent& content) {
                    // Both options are assigned on each replacement, so none outlives the content
                    // it was written with: a plain setItems: after a local-only write turns the
                    // flag off and drops the expiration date. An expiration value that is not a
                    // date counts as none.
                    content.localOnly = localOnly && localOnly->boolValue();
                    content.expirationDate.reset();
                    if (expiry && expiry->asDate()) content.expirationDate = expiry->asDate()->secondsSince1970;
                  });
                })
        .method(
            writtenOptions,
            [](Pasteboard* self, Sel) {
              PlistDictionary options;
              // Asks the store for the options alone, without the items. An option not in force is
              // left out instead of being stored as false, so the answer can be passed back to
              // setItems:options: unchanged.
              auto held = store().options(self->key());
              if (!held) {
                systemLog(format("UIPasteboard: cannot read %@: %@", self->key().name, held.status().description()));
                return options;
              }
              if (held->localOnly) options.set(UIPasteboardOptionLocalOnly, Plist(true));
              if (held->expirationDate)
                options.set(UIPasteboardOptionExpirationDate,
                            Plist(Date::fromTimeIntervalSince1970(*held->expirationDate)));
              return options;
            })
        .method(addItems,
                [](Pasteboard* self, Sel, Items items) {
                  // Nil returns before the store is touched, so no notification follows. An empty
                  // list does go through change and is announced, with no types added or removed.
                  if (!items) return;
                  // Appends to the stored items and leaves the flag and expiration date in the
                  // content alone, so added items come under the options already there.
                  change(self, [&](PasteboardContent& content) {
                    content.items.insert(content.items.end(), items->begin(), items->end());
                  });
                })
        // Types and item sets: from the index, no item's bytes read.
        .method(pasteboardTypes,
                [](Pasteboard* self, Sel) {
                  const auto all = indexOf(self);
                  // The index is empty for an empty pasteboard and after a failed read; front()
                  // would be undefined then.
                  return all.empty() ? std::vector<std::string>() : all.front().types();
                })
        .method(pasteboardTypesForItemSet,
                [](Pasteboard* self, Sel, ItemSet set) -> Many<std::vector<std::string>> {
                  // Positions in the answer are not item indexes: the set {1, 3} over four items
                  // gives two lists, at 0 and 1. If nothing is selected the answer is an empty
                  // list, not nil.
                  std::vector<std::vector<std::string>> out;
                  const auto all = indexOf(self);
                  for (std::size_t i = 0; i < all.size(); ++i)
                    if (selected(set, i)) out.push_back(all[i].types());
                  return out;
                })
        .method(containsPasteboardTypes,
                [](Pasteboard* self, Sel, Types types) {
                  return containsPasteboardTypesInItemSet(self, types, IndexSet{0});
                })
        .method(containsPasteboardTypesInItemSet,
                [](Pasteboard* self, Sel, Types types, ItemSet set) {
                  const auto all = indexOf(self);
                  for (std::size_t i = 0; i < all.size(); ++i)
                    if (selected(set, i) && sharesType(all[i], types)) return true;
                  return false;
                })
        .method(itemSetWithPasteboardTypes,
                [](Pasteboard* self, Sel, Types types) {
                  IndexSet out;
                  const auto all = indexOf(self);
                  for (std::size_t i = 0; i < all.size(); ++i)
                    if (sharesType(all[i], types)) out.insert(i);
                  return out;
                })
        // Data.
        .method(dataForPasteboardType,
                [](Pasteboard* self, Sel, S type) -> std::optional<Bytes> {
                  auto found = dataForPasteboardTypeInItemSet(self, type, IndexSet{0});
                  // The method below answers nil rather than an empty list, but the message may
                  // reach a replacement that does not, and front() needs an element.
                  if (!found || found->empty()) return std::nullopt;
                  return std::move(found->front());
                })
        .method(dataForPasteboardTypeInItemSet,
                [](Pasteboard* self, Sel, S type, ItemSet set) -> Many<Bytes> {
                  // Only the asked items' bytes are read.
                  auto out = store().data(self->key(), type, [&](std::size_t i) { return selected(set, i); });
                  if (!out) {
                    systemLog(format("UIPasteboard: cannot read %@: %@", self->key().name, out.status().description()));
                    return std::nullopt;
                  }
                  // No selected item carries the type: answered as nil, to keep an empty list from
                  // reaching callers.
                  if (out->empty()) return std::nullopt;
                  return std::move(*out);
                })
        .method(setData, [](Pasteboard* self, Sel, const std::optional<Bytes>& data, S type) {
          // Tested before the nil case, so nil data under an empty type clears nothing.
          if (type.empty()) return;
          if (!data) return setItems(self, std::nullopt);
          // Makes a list of exactly one item holding the one type. As setItems: replaces, the
          // other items and types held before are gone, even when the first item merely lacked
          // this type.
          std::optional<PasteboardItems> items(std::in_place, 1);
          items->front().set(type, *data);  // the one copy of the caller's bytes
          setItems(self, items);
        });
    // Adds the remaining methods to the same builder, so it has to run before build().
    detail::addTypedPasteboardMethods(builder);
    return builder.build();
  }();
  return cls;
}

PF_REGISTER_CLASS("UIPasteboard", &Pasteboard::runtimeClass);

}  // namespace pf
