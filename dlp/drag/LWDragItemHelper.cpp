/*
 * Seals drag items on the way out and opens them on the way in by swapping item providers, so no
 * data is touched until a receiver loads it. An outgoing item's new provider loads from the
 * original and seals the result; an incoming item with a prefixed type is replaced by one whose
 * provider loads the sealed form and opens it. The type prefix links the two directions, and
 * LWDragItemSecureHelper does the sealing. An associated flag on the item keeps it from being
 * wrapped twice.
 */
#include "dlp/drag/LWDragItemHelper.h"

#include "base/LWEngineMessages.h"
#include "base/LWLog.h"
#include "dlp/drag/LWDragItemSecureHelper.h"
#include "engine/interfaces/LanternwayImplMessages.h"
#include "platform/app/Bundle.h"
#include "platform/objects/Data.h"
#include "platform/objects/Number.h"
#include "platform/runtime/Associated.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/LoadCode.h"
#include "platform/uikit/DragDrop.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/Progress.h"
#include "platform/uikit/TypeIdentifiers.h"

namespace {

namespace ip = pf::msg::NSItemProvider;
namespace item = pf::msg::UIDragItem;
namespace dh = lw::msg::LWDragItemHelper;
namespace sh = lw::msg::LWDragItemSecureHelper;
// Receivers are often other apps, so the representations must be visible outside this process.
constexpr pf::Integer kVisibleToAll = static_cast<pf::Integer>(pf::ItemProviderVisibility::All);

// Only the addresses of these two serve, as keys for associated objects; their values are never
// read, but they must stay separate variables.
char kWrappedKey;
char kOriginalProviderKey;

pf::Class* dragItemHelper() { return LWDragItemHelper::runtimeClass(); }

const pf::Data* dataObjectOf(const pf::Id& object) { return pf::objectAs<pf::Data>(object.get()); }

// The error of a refused UTF-16 load: "Drag and Drop is forbidden", as the
// app's own strings table gives it.
pf::Error forbiddenError() {
  // The English text is both the lookup key and the fallback when there is no main bundle.
  std::string text = "Drag and Drop is forbidden";
  if (auto bundle = pf::Bundle::mainBundle())
    text = pf::msg::NSBundle::localizedStringForKey(bundle, text, std::nullopt, std::nullopt);
  pf::PlistDictionary info;
  info.set(pf::NSLocalizedDescriptionKey, text);
  return pf::Error(pf::NSItemProviderErrorDomain, -1000, std::move(info));
}

// A sealed representation that could not be made fails the load.
pf::Error unwrappableError(const std::string& type) {
  pf::PlistDictionary info;
  info.set(pf::NSLocalizedDescriptionKey, "The item of type " + type + " could not be protected for the drop.");
  return pf::Error(pf::NSItemProviderErrorDomain, -1000, std::move(info));
}

// The host app hears of the attempt before the receiver hears of the refusal.
pf::Id refuseData(const ip::DataCompletion& done) {
  if (pf::Id engine = lw::engineInstance()) lw::msg::Lanternway_impl::notifyDragnDropOperationFailed(engine);
  if (done) done(nullptr, forbiddenError());
  // The completion has already run by now, so the progress returned stands for no pending work.
  return pf::Progress::make(0);
}

pf::Id wrappingProvider(const pf::Id& original) {
  pf::Id provider = pf::ItemProvider::make();
  lw::msg::NSItemProvider::setOriginalProvider(provider, original);
  for (const std::string& type : ip::registeredTypeIdentifiers(original)) {
    LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Converting type \"%@\" to lw_", "+[LWDragItemHelper wrappedItem:]",
                        type);
    ip::registerDataRepresentation(
        provider, dh::lwDragTypeFromOriginal(dragItemHelper(), type), kVisibleToAll,
        [original, type](ip::DataCompletion done) {
          return ip::loadDataRepresentation(
              original, type, [done, type](const pf::Id& data, const std::optional<pf::Error>& error) {
                if (!dataObjectOf(data)) {
                  LWLog::lwLogAtLevel(LWLogLevelError, "Error loading item of type %@", type);
                  return done(nullptr, error);
                }
                pf::Id wrapped = sh::wrappedDataFrom(LWDragItemSecureHelper::runtimeClass(), data);
                // The load itself succeeded here, so its error would not explain the missing data;
                // a separate one is made.
                if (!wrapped) return done(nullptr, unwrappableError(type));
                done(wrapped, error);
              });
        });
  }
  // Registered under its plain name, so a receiver that knows nothing of the prefix but asks for
  // UTF-16 text ends in refuseData. It comes last because item providers list types in order of
  // registration, and the sealed ones should be preferred.
  ip::registerDataRepresentation(provider, kUTTypeUTF16PlainText, kVisibleToAll, refuseData);
  return provider;
}

pf::Id unwrappingProvider(const pf::Id& received) {
  pf::Id provider = pf::ItemProvider::make();
  lw::msg::NSItemProvider::setOriginalProvider(provider, received);
  for (const std::string& type : ip::registeredTypeIdentifiers(received)) {
    // In a wrapped item this is the entry that refuses every load, so it is not offered again.
    // UTF-16 text that the source really had arrives under its prefixed name and is registered as
    // plain text below.
    if (type == kUTTypeUTF16PlainText) continue;
    // By the prefix first: converting an unprefixed type would log it as
    // the wrong type.
    std::optional<std::string> plain;
    if (dh::isLWDragType(dragItemHelper(), type)) plain = dh::originalTypeFromLWDragType(dragItemHelper(), type);
    if (plain) {
      ip::registerDataRepresentation(provider, *plain, kVisibleToAll, [received, type](ip::DataCompletion done) {
        // The load must name the prefixed type, the one the received provider knows, although the
        // result is served under the plain name.
        return ip::loadDataRepresentation(
            received, type, [done, type](const pf::Id& data, const std::optional<pf::Error>& error) {
              const pf::Data* wrapped = dataObjectOf(data);
              if (!wrapped) {
                LWLog::lwLogAtLevel(LWLogLevelError, "Error loading item of type %@", type);
                return done(nullptr, error);
              }
              done(dh::unwrappedDataFrom(dragItemHelper(), data), error);
            });
      });
      continue;
    }
    // A type without the prefix is forwarded as it is, so a provider with mixed types keeps its
    // plain ones.
    ip::registerDataRepresentation(provider, type, kVisibleToAll, [received, type](ip::DataCompletion done) {
      return ip::loadDataRepresentation(received, type, std::move(done));
    });
  }
  return provider;
}

}  // namespace

// An existing prefix is not looked for: applied twice this gives two prefixes, and
// originalTypeFromLWDragType takes off only one.
std::string LWDragItemHelper::lwDragTypeFromOriginal(const std::string& type) { return kLWDragTypePrefix + type; }

// Searching backwards from position 0 can match only at the start, so a prefix further along does
// not count. The bare prefix does count, and its original type is then the empty string.
bool LWDragItemHelper::isLWDragType(const std::string& type) { return type.rfind(kLWDragTypePrefix, 0) == 0; }

std::optional<std::string> LWDragItemHelper::originalTypeFromLWDragType(const std::string& type) {
  if (!isLWDragType(type)) {
    LWLog::lwLogAtLevel(LWLogLevelStatus, "Trying to unwrap wrong type");
    return std::nullopt;
  }
  return type.substr(std::string_view(kLWDragTypePrefix).size());
}

pf::Id LWDragItemHelper::wrappedItem(const pf::Id& dragItem) {
  // Without the flag a second call would seal already sealed data under a doubled prefix.
  if (!dragItem || lw::msg::UIDragItem::wrapped(dragItem)) return dragItem;
  // The caller's own item is changed, and the old provider lives on inside the new one, which
  // loads from it.
  item::setItemProvider(dragItem, wrappingProvider(item::itemProvider(dragItem)));
  lw::msg::UIDragItem::setWrapped(dragItem, true);
  return dragItem;
}

std::vector<pf::Id> LWDragItemHelper::wrappedItemsFromOriginalItems(const std::vector<pf::Id>& items) {
  pf::Id engine = lw::engineInstance();
  // With no engine or an availability of 0 the result is empty rather than the original items, so
  // nothing is offered unsealed.
  if (!engine || lw::msg::Lanternway_impl::secureServicesAvailability(engine) == 0) {
    LWLog::lwLogAtLevel(LWLogLevelWarning, "(%s) Secure services are unavailable. Will not wrap drag items.",
                        "+[LWDragItemHelper wrappedItemsFromOriginalItems:]");
    return {};
  }
  std::vector<pf::Id> wrapped;
  wrapped.reserve(items.size());
  // A null entry comes back as null, so the result matches the input in length and order.
  for (const pf::Id& dragItem : items) wrapped.push_back(dh::wrappedItem(dragItemHelper(), dragItem));
  return wrapped;
}

pf::Id LWDragItemHelper::unwrappedItemFrom(const pf::Id& dragItem) {
  pf::Id provider = dragItem ? item::itemProvider(dragItem) : nullptr;
  if (!provider) return dragItem;
  const auto types = ip::registeredTypeIdentifiers(provider);
  // One prefixed type is enough to call for an unwrapping provider, which deals with the remaining
  // types one by one. The received item is left unchanged, unlike in wrappedItem.
  if (std::none_of(types.begin(), types.end(),
                   [](const std::string& t) { return dh::isLWDragType(dragItemHelper(), t); }))
    return dragItem;
  return pf::DragItem::make(unwrappingProvider(provider));
}

std::vector<pf::Id> LWDragItemHelper::unwrappedItemsFrom(const std::optional<std::vector<pf::Id>>& items) {
  std::vector<pf::Id> out;
  if (!items) return out;
  out.reserve(items->size());
  for (const pf::Id& dragItem : *items) out.push_back(dh::unwrappedItemFrom(dragItemHelper(), dragItem));
  return out;
}

pf::Class* LWDragItemHelper::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWDragItemHelper")
          .method(dh::wrappedItem, [](pf::Class*, pf::Sel, const pf::Id& i) { return wrappedItem(i); })
          .method(dh::wrappedItemsFromOriginalItems,
                  [](pf::Class*, pf::Sel, const dh::Items& items) { return wrappedItemsFromOriginalItems(items); })
          .method(dh::unwrappedItemFrom, [](pf::Class*, pf::Sel, const pf::Id& i) { return unwrappedItemFrom(i); })
          .method(dh::unwrappedItemsFrom,
                  [](pf::Class*, pf::Sel, const std::optional<dh::Items>& items) { return unwrappedItemsFrom(items); })
          .method(dh::lwDragTypeFromOriginal,
                  [](pf::Class*, pf::Sel, const std::string& type) { return lwDragTypeFromOriginal(type); })
          .method(dh::isLWDragType, [](pf::Class*, pf::Sel, const std::string& type) { return isLWDragType(type); })
          .method(dh::originalTypeFromLWDragType,
                  [](pf::Class*, pf::Sel, const std::string& type) { return originalTypeFromLWDragType(type); })
          .method(dh::unwrappedDataFrom,
                  [](pf::Class*, pf::Sel, const pf::Id& data) {
                    // Goes straight to the secure helper; there is no static C++ counterpart in
                    // this class.
                    return sh::unwrappedDataFrom(LWDragItemSecureHelper::runtimeClass(), data);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWDragItemHelper", &LWDragItemHelper::runtimeClass);

// UIDragItem(LWWrapped) and NSItemProvider(LWLanternway).
PF_LOAD_CODE(LWDragItemCategories) {
  pf::addMethod(pf::DragItem::runtimeClass(), lw::msg::UIDragItem::wrapped, [](pf::Object* self, pf::Sel) {
    // An item never marked has no associated number and reads as not wrapped.
    const auto* flag = pf::objectAs<pf::Number>(pf::getAssociatedObject(self, &kWrappedKey).get());
    return flag && flag->boolValue();
  });
  pf::addMethod(pf::DragItem::runtimeClass(), lw::msg::UIDragItem::setWrapped, [](pf::Object* self, pf::Sel, bool on) {
    pf::setAssociatedObject(self, &kWrappedKey, pf::Number::ofBool(on), pf::AssociationPolicy::RetainNonatomic);
  });
  pf::addMethod(pf::ItemProvider::runtimeClass(), lw::msg::NSItemProvider::originalProvider,
                [](pf::Object* self, pf::Sel) { return pf::getAssociatedObject(self, &kOriginalProviderKey); });
  pf::addMethod(pf::ItemProvider::runtimeClass(), lw::msg::NSItemProvider::setOriginalProvider,
                [](pf::Object* self, pf::Sel, const pf::Id& provider) {
                  // The association retains the original, so it lives at least as long as the
                  // provider that refers to it.
                  pf::setAssociatedObject(self, &kOriginalProviderKey, provider,
                                          pf::AssociationPolicy::RetainNonatomic);
                });
}
