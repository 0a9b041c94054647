/*
 * Adds the item-provider readers and writers to the pasteboard's runtime class at load time.
 * Object writes turn into provider writes, and both shorter setters forward to their longer forms,
 * so a single method does the writing. That method records the providers' representations, derives
 * the items from the record, and keeps the record under the change count the write produced. The
 * reader hands the current count and items back to the records, and builds new providers from the
 * items when no record fits.
 */
#include "platform/uikit/PasteboardItemProviders.h"

#include "platform/objects/Data.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/Pasteboard.h"
#include "platform/uikit/Progress.h"
#include "platform/uikit/detail/PasteboardProviderRecords.h"

namespace pf {
namespace pb = msg::UIPasteboard;
namespace ip = msg::NSItemProvider;
namespace root = msg::NSObject;

namespace {

Id providerOf(const PasteboardItem& item) {
  Id provider = ItemProvider::make();
  for (const auto& [type, bytes] : item.entries()) {
    Id data = make<Data>(Bytes(bytes));
    // The handler holds its own reference to the data, so the bytes are still there whenever the
    // provider is asked for them, and it calls done before it returns.
    ip::registerDataRepresentation(provider, type, static_cast<Integer>(ItemProviderVisibility::All),
                                   [data](ip::DataCompletion done) {
                                     done(data, std::nullopt);
                                     return Progress::make(1);
                                   });
  }
  return provider;
}

}  // namespace

PF_LOAD_CODE(pasteboardItemProviders) {
  Class* cls = Pasteboard::runtimeClass();
  addMethod(cls, pb::itemProviders, [](Object* self, Sel) {
    Id board = retain(self);
    PasteboardItems items = pb::items(board);
    // A list from the records is final even when it is empty; only nullopt leads on to the
    // providers built from the items.
    if (auto* pasteboard = objectAs<Pasteboard>(self))
      if (auto recorded = detail::recordedProviders(pasteboard->key(), pb::changeCount(board), items)) return *recorded;
    std::vector<Id> providers;
    for (const auto& item : items) providers.push_back(providerOf(item));
    return providers;
  });
  addMethod(cls, pb::setItemProviders, [](Object* self, Sel, pb::Providers providers) {
    pb::setItemProvidersLocalOnly(retain(self), providers, false, std::nullopt);
  });
  addMethod(cls, pb::setItemProvidersLocalOnly,
            [](Object* self, Sel, pb::Providers providers, bool localOnly, pb::Expiry expiry) {
              std::vector<Id> given;
              // Null entries are dropped here, and a nil list becomes an empty one, which gives a
              // record without providers and so a write of no items.
              for (const Id& provider : providers.value_or(std::vector<Id>()))
                if (provider) given.push_back(provider);
              Plist record = detail::recordProviders(given);
              PlistDictionary options{{UIPasteboardOptionLocalOnly, localOnly}};
              if (expiry) options.set(UIPasteboardOptionExpirationDate, *expiry);
              Id board = retain(self);
              // Taken before the write because only the difference shows that it took effect: 7
              // then 8 keeps the record under 8, 7 then 7 keeps none.
              Integer before = pb::changeCount(board);
              pb::setItemsOptions(board, detail::itemsOfRecord(record), options);
              Integer after = pb::changeCount(board);
              // A write that a hook refused keeps no record; one it changed
              // is told apart when read (the items differ).
              if (after != before)
                if (auto* pasteboard = objectAs<Pasteboard>(self))
                  detail::keepProviderRecord(pasteboard->key(), record, after);
            });
  addMethod(cls, pb::setObjects, [](Object* self, Sel, pb::Providers objects) {
    pb::setObjectsLocalOnly(retain(self), objects, false, std::nullopt);
  });
  addMethod(cls, pb::setObjectsLocalOnly,
            [](Object* self, Sel, pb::Providers objects, bool localOnly, pb::Expiry expiry) {
              // Stays nullopt for a nil list, so nil and empty remain distinct in the next call;
              // the loop then has no elements and never touches the empty optional.
              std::optional<std::vector<Id>> providers;
              if (objects) providers.emplace();
              for (const Id& object : objects.value_or(std::vector<Id>()))
                if (object) providers->push_back(ip::initWithObject(root::alloc(ItemProvider::runtimeClass()), object));
              pb::setItemProvidersLocalOnly(retain(self), providers, localOnly, expiry);
            });
}

}  // namespace pf
