// UIPasteboard(LWMethodSwizzle): the pasteboard factories hand out APP
// proxies, and the proxies send the reading and writing messages to the
// "sb_" bodies below, which apply the clipboard policy to the general
// pasteboard: a refused write is dropped and reported, under the whitelist
// policy writes and reads go to the secure copy item, everything else
// reaches the system unchanged.

#include <atomic>

#include "dlp/pasteboard/LWPasteboardSelectorMap.h"
#include "dlp/pasteboard/LWSecureCopyUtils.h"
#include "dlp/pasteboard/LWUIPasteboardProxy.h"
#include "dlp/pasteboard/UIPasteboard+LWMessages.h"
#include "dlp/pasteboard/detail/LWPasteboardObjects.h"
#include "base/LWLog.h"
#include "engine/hooks/LWMethodSwizzleUtil.h"
#include "platform/foundation/Exception.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/RootMessages.h"

namespace {

namespace lm = lw::msg::UIPasteboard;
namespace pm = pf::msg::UIPasteboard;
using namespace lwpb_detail;
using pf::Object;
using pf::Sel;
using S = const std::string&;
template <class T>
using Many = pm::Many<T>;

// Off until setLWSwizzlingEnabled turns it on. It is read both when a factory result is wrapped
// and when a proxy maps a selector, possibly on different threads, hence the atomic.
std::atomic<bool> gPasteboardSwizzlingEnabled{false};

// --- The four class-method replacements ------------------------------------------

// The system's implementation of PLAIN, seen from a replacement body running
// as CMD: once exchanged it sits under the "lw_original_" name; before the
// exchange (a replacement body reached under its own name) under the plain one.
template <class Sig, pf::MessageKind K>
pf::Message<Sig, K> systemOf(const pf::Message<Sig, K>& plain, const pf::Message<Sig, K>& original, Sel cmd) {
  // After the exchange a call to generalPasteboard runs the replacement with CMD equal to the
  // plain selector, so the system's body is reached under the prefixed name. Before it, the
  // replacement runs under the prefixed name and the plain one is still the system's. Sending
  // CMD's own name again would call the replacement without end.
  return cmd == plain.sel() ? original : plain;
}

// Each constant is the plain message with the prefix put before its name and the signature kept.
// The same name serves to add the replacement body and, once the two are exchanged, to reach the
// system's.
const auto kOriginalGeneral = pf::prefixed(pm::generalPasteboard, LWReplacementPrefix);
const auto kOriginalWithName = pf::prefixed(pm::pasteboardWithName, LWReplacementPrefix);
const auto kOriginalUnique = pf::prefixed(pm::pasteboardWithUniqueName, LWReplacementPrefix);
const auto kOriginalRemove = pf::prefixed(pm::removePasteboardWithName, LWReplacementPrefix);

pf::Id conditionalProxy(pf::Class* cls, const pf::Id& pasteboard) {
  return lm::lw_conditionalProxyForPasteboard(cls, pasteboard);
}

std::string nameOf(const pf::Id& pasteboard) {
  pf::PasteboardName name = pm::name(pasteboard);
  return name ? *name : std::string();
}

// Puts the four replacement bodies under their prefixed names and adds the three helper messages
// that the proxies and library code send to the class. The plain names of the same four are listed
// in the load code below, so a factory added here needs its name there too.
void addClassReplacements(pf::Class* cls) {
  pf::addMethod(cls, kOriginalGeneral, [](pf::Class* self, Sel cmd) {
    return conditionalProxy(self, systemOf(pm::generalPasteboard, kOriginalGeneral, cmd)(self));
  });
  pf::addMethod(cls, kOriginalWithName, [](pf::Class* self, Sel cmd, S name, bool create) {
    pf::Id pasteboard = systemOf(pm::pasteboardWithName, kOriginalWithName, cmd)(self, name, create);
    // The system may answer nil, for instance when CREATE is false and no such pasteboard exists;
    // the log then shows the name that was asked for.
    LWLog::logAtLevel(LWLogLevelDebug, "Creating pasteboard with name %@", pasteboard ? nameOf(pasteboard) : name);
    return conditionalProxy(self, pasteboard);
  });
  pf::addMethod(cls, kOriginalUnique, [](pf::Class* self, Sel cmd) {
    pf::Id pasteboard = systemOf(pm::pasteboardWithUniqueName, kOriginalUnique, cmd)(self);
    LWLog::logAtLevel(LWLogLevelDebug, "Creating Unique Pasteboard with name %@", nameOf(pasteboard));
    return conditionalProxy(self, pasteboard);
  });
  pf::addMethod(cls, kOriginalRemove, [](pf::Class* self, Sel cmd, S name) {
    systemOf(pm::removePasteboardWithName, kOriginalRemove, cmd)(self, name);
    LWLog::logAtLevel(LWLogLevelDebug, "Removing Pasteboard with name %@", name);
  });
  pf::addMethod(cls, lm::lw_conditionalProxyForPasteboard, [](pf::Class*, Sel, const pf::Id& pasteboard) -> pf::Id {
    // The switch is read at each call. A proxy handed out earlier remains in the app's hands after
    // the switch goes off, but alternativeSelectorFor then leaves its selectors alone, so it
    // behaves as a plain forwarder.
    if (!gPasteboardSwizzlingEnabled) return pasteboard;
    return lw::msg::LWUIPasteboardProxy::appProxyForPasteboard(LWUIPasteboardProxy::runtimeClass(), pasteboard);
  });
  // Library code: the real pasteboard, never a proxy.
  pf::addMethod(cls, lm::lw_pasteboardWithName, [](pf::Class* self, Sel, S name, bool create) -> pf::Id {
    // The prefixed names are sent on purpose: after the exchange they reach the system directly,
    // and before it they reach the replacements above, which may wrap the result. Unwrapping at
    // the end makes both cases give the real pasteboard. For the general name CREATE plays no
    // part.
    pf::Id found =
        name == *pf::UIPasteboardNameGeneral() ? kOriginalGeneral(self) : kOriginalWithName(self, name, create);
    return LWUIPasteboardProxy::realPasteboard(found);
  });
  pf::addMethod(cls, lm::alternativeSelectorFor, [](pf::Class* self, Sel, Sel s) -> Sel {
    if (!gPasteboardSwizzlingEnabled) return s;
    const auto& map = LWPasteboardSelectorMap();
    auto it = map.find(pf::selName(s));
    if (it == map.end()) return s;
    Sel mapped = pf::sel(it->second);
    // Both the metaclass and the class are asked, so a mapped name may belong to a class method or
    // an instance method. A map entry with no body in either throws here, before the proxy sends
    // anything, instead of letting the message slip past the policy to the system's method.
    if (!pf::classRespondsToSelector(self->isa(), mapped) && !pf::classRespondsToSelector(self, mapped))
      throw pf::Exception("Logic error",
                          pf::format("Swizzled method %@ not defined in class %@", it->second, self->name()));
    return mapped;
  });
}

// --- Routing --------------------------------------------------------------------------

// The general pasteboard's name is one object: an identity test.
bool isGeneral(Object* pasteboard) { return pm::name(pasteboard) == pf::UIPasteboardNameGeneral(); }

// Where a write ends up: with the system's own method, dropped after a report, or in the secure
// copy item. The writers switch over all three, so a new value needs a branch in each of them.
enum class Route { System, Refused, Secure };

// Where a write of non-nil data goes.
Route writeRoute(Object* self) {
  // Named and unique pasteboards leave before the policy is asked, so writes to them are neither
  // refused nor reported.
  if (!isGeneral(self)) return Route::System;
  // This is also false while the engine is missing or not ready, so an early copy to the general
  // pasteboard is dropped too.
  if (!LWSecureCopyUtils::allowsPasteboard()) {
    LWSecureCopyUtils::reportCopyFailed();
    return Route::Refused;
  }
  // With the engine ready, policy 1 gets here and gives System, policy 2 gives Secure, and any
  // other value has already been refused above.
  return LWSecureCopyUtils::isPasteboardDataOnlyForLanternwayApps() ? Route::Secure : Route::System;
}

// Only the whitelist policy redirects reads. Under any other policy, and while the engine is not
// ready, the general pasteboard is read through the system even though writes may be refused.
bool readsSecure(Object* self) { return isGeneral(self) && LWSecureCopyUtils::isPasteboardDataOnlyForLanternwayApps(); }

template <class Sig>
pf::Message<Sig> sb(const pf::Message<Sig>& plain) {
  // The name setString: becomes sb_setString: with the signature unchanged, which is what lets a
  // proxy switch the selector of an invocation already filled with arguments.
  return pf::Message<Sig>::named("sb_" + plain.name());
}

// A reader: the secure reader on the general pasteboard under the whitelist
// policy, the system's otherwise.
template <class R, class... A>
void addReader(pf::Class* cls, const pf::Message<R(A...)>& plain, const pf::Message<R(A...)>& secure) {
  // The body keeps references to both messages for as long as the method exists, so they must be
  // objects that last for the process, as the message constants are; a temporary would dangle.
  // SELF is the real pasteboard here, and its plain selector is not exchanged, so calling it does
  // not come back to this body.
  pf::addMethod(cls, sb(plain), [&plain, &secure](Object* self, Sel, A... args) -> std::decay_t<R> {
    return readsSecure(self) ? secure(self, args...) : plain(self, args...);
  });
}

// hasStrings and its kin: whether the plural secure reader found anything.
template <class T>
void addPresence(pf::Class* cls, const pf::Message<bool()>& plain, const pf::Message<Many<T>()>& plural) {
  pf::addMethod(cls, sb(plain), [&plain, &plural](Object* self, Sel) -> bool {
    // The system's own answer would describe the general pasteboard's visible content, not what is
    // sealed in the secure item. A reader that finds nothing and one that answers an empty list
    // both count as absent.
    if (!readsSecure(self)) return plain(self);
    Many<T> found = plural(self);
    return found && !found->empty();
  });
}

// A writer of one argument A that is nil when IS_NIL says so; SECURE gets the
// argument on the whitelist road.
template <class A>
void addWriter(pf::Class* cls, const pf::Message<void(const A&)>& plain, bool (*isNil)(const A&),
               void (*secure)(Object*, const A&)) {
  pf::addMethod(cls, sb(plain), [&plain, isNil, secure](Object* self, Sel, const A& value) {
    // Nil goes straight to the system without a policy question, so clearing a value this way
    // works under every policy and reports nothing.
    if (isNil(value)) return plain(self, value);
    switch (writeRoute(self)) {
      case Route::Refused: return;
      case Route::Secure: return secure(self, value);
      case Route::System: return plain(self, value);
    }
  });
}

template <class T>
pf::Id arrayOf(const std::vector<T>& values, pf::Id (*make)(const T&)) {
  std::vector<pf::Id> objects;
  // Values for which no object can be made are left out, so the array can be shorter than the
  // input: three images with one nil give an array of two.
  for (const T& value : values)
    if (pf::Id object = make(value)) objects.push_back(object);
  return pf::makeArray(std::move(objects));
}
pf::Id stringObject(const std::string& s) { return pf::makeString(s); }
pf::Id urlObject(const pf::URL& u) { return pf::makeURL(u); }
pf::Id same(const pf::Id& v) { return v; }

// The items the system's writers take, as the payload's item dictionaries.
pf::Id itemsObject(const pf::PasteboardItems& items) {
  std::vector<pf::Id> out;
  for (const pf::PasteboardItem& item : items) {
    std::vector<pf::Dictionary::Entry> entries;
    // Every value is written as data under its type name, whatever it was before. An item without
    // entries still adds an empty dictionary, so the number of items and their order are kept.
    for (const auto& [type, data] : item.entries()) entries.emplace_back(pf::makeString(type), makeData(data.view()));
    out.push_back(pf::makeDictionary(std::move(entries)));
  }
  return pf::makeArray(std::move(out));
}

// Item providers reach the log by count and class only: their content is
// what the clipboard policy protects.
std::string providersText(const std::vector<pf::Id>& providers) {
  std::string text = std::to_string(providers.size()) + " (";
  for (std::size_t i = 0; i < providers.size(); ++i) {
    if (i) text += ", ";
    // A nil entry is listed instead of skipped, so the count in front matches the names: two
    // providers, the second nil, read as "2 (", the first one's class name, then ", nil)".
    pf::Class* cls = providers[i] ? pf::objectGetClass(providers[i].get()) : nullptr;
    text += cls ? cls->name() : "nil";
  }
  return text + ")";
}

template <class... Rest>
void addProviderWriter(pf::Class* cls, const pf::Message<void(pm::Providers, Rest...)>& plain, const char* name) {
  // NAME is kept as a bare pointer, so it must be a string literal or something else that lives as
  // long as the method. REST holds the local-only flag and expiration date where the system method
  // has them.
  pf::addMethod(cls, sb(plain), [&plain, name](Object* self, Sel, pm::Providers providers, Rest... rest) {
    if (!providers) return plain(self, providers, rest...);
    Route route = writeRoute(self);
    if (route == Route::Refused) return;
    const std::string method = std::string("-[UIPasteboard(LWMethodSwizzle) sb_") + name + "]";
    if (route == Route::Secure) {
      LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Setting secure item providers: %@", method, providersText(*providers));
      // The secure writer takes only the list; the remaining arguments travel on the system road
      // alone.
      return lm::setLwSecureItemProviders(self, *providers);
    }
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Setting item providers: %@", method, providersText(*providers));
    plain(self, providers, rest...);
  });
}

void addReaders(pf::Class* cls) {
  // Both messages of a pair must have the same result and argument types, or the template does not
  // compile. The pairing of names is not checked that way: two readers with like signatures, such
  // as those of image and color, could be swapped unnoticed.
  addReader(cls, pm::color, lm::lwSecureColor);
  addReader(cls, pm::colors, lm::lwSecureColors);
  addReader(cls, pm::containsPasteboardTypes, lm::lwSecureContainsPasteboardTypes);
  addReader(cls, pm::containsPasteboardTypesInItemSet, lm::lwSecureContainsPasteboardTypesInItemSet);
  addReader(cls, pm::dataForPasteboardType, lm::lwSecureDataForPasteboardType);
  addReader(cls, pm::dataForPasteboardTypeInItemSet, lm::lwSecureDataForPasteboardTypeInItemSet);
  addReader(cls, pm::image, lm::lwSecureImage);
  addReader(cls, pm::images, lm::lwSecureImages);
  addReader(cls, pm::itemSetWithPasteboardTypes, lm::lwSecureItemSetWithPasteboardTypes);
  addReader(cls, pm::items, lm::lwSecureItems);
  addReader(cls, pm::numberOfItems, lm::lwSecureNumberOfItems);
  addReader(cls, pm::string, lm::lwSecureString);
  addReader(cls, pm::strings, lm::lwSecureStrings);
  addReader(cls, pm::url, lm::lwSecureURL);
  addReader(cls, pm::urls, lm::lwSecureURLs);
  addReader(cls, pm::valueForPasteboardType, lm::lwSecureValueForPasteboardType);
  addReader(cls, pm::valuesForPasteboardTypeInItemSet, lm::lwSecureValuesForPasteboardTypeInItemSet);
  addPresence(cls, pm::hasStrings, lm::lwSecureStrings);
  addPresence(cls, pm::hasImages, lm::lwSecureImages);
  addPresence(cls, pm::hasURLs, lm::lwSecureURLs);
  addPresence(cls, pm::hasColors, lm::lwSecureColors);
  // Registered by hand because the secure result is also logged, by count and class, before it is
  // returned.
  pf::addMethod(cls, sb(pm::itemProviders), [](Object* self, Sel) {
    if (!readsSecure(self)) return pm::itemProviders(self);
    std::vector<pf::Id> providers = lm::lwSecureItemProviders(self);
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Returning ItemProviders: %@",
                        "-[UIPasteboard(LWMethodSwizzle) sb_itemProviders]", providersText(providers));
    return providers;
  });
}

void addWriters(pf::Class* cls) {
  using OptS = std::optional<std::string>;
  using OptURL = std::optional<pf::URL>;
  // The template argument is spelled out because a lambda does not take part in deducing A; it
  // then converts to the plain function pointer the helper expects, which works only while it
  // captures nothing. The secure lambda may dereference the optional since nil has been turned
  // away before it runs.
  addWriter<OptS>(
      cls, pm::setString, [](const OptS& v) { return !v; },
      [](Object* self, const OptS& v) { lm::setLwSecureString(self, pf::makeString(*v)); });
  addWriter<Many<std::string>>(
      cls, pm::setStrings, [](const Many<std::string>& v) { return !v; },
      [](Object* self, const Many<std::string>& v) { lm::setLwSecureStrings(self, arrayOf(*v, stringObject)); });
  addWriter<OptURL>(
      cls, pm::setURL, [](const OptURL& v) { return !v; },
      [](Object* self, const OptURL& v) { lm::setLwSecureURL(self, pf::makeURL(*v)); });
  addWriter<Many<pf::URL>>(
      cls, pm::setURLs, [](const Many<pf::URL>& v) { return !v; },
      [](Object* self, const Many<pf::URL>& v) { lm::setLwSecureURLs(self, arrayOf(*v, urlObject)); });
  addWriter<pf::Id>(
      cls, pm::setImage, [](const pf::Id& v) { return !v; },
      [](Object* self, const pf::Id& v) { lm::setLwSecureImage(self, v); });
  // The list itself may be nil, which passes to the system, or may hold nil entries, which arrayOf
  // drops on the secure road.
  addWriter<Many<pf::Id>>(
      cls, pm::setImages, [](const Many<pf::Id>& v) { return !v; },
      [](Object* self, const Many<pf::Id>& v) { lm::setLwSecureImages(self, arrayOf(*v, same)); });
  addWriter<pf::Id>(
      cls, pm::setColor, [](const pf::Id& v) { return !v; },
      [](Object* self, const pf::Id& v) { lm::setLwSecureColor(self, v); });
  addWriter<Many<pf::Id>>(
      cls, pm::setColors, [](const Many<pf::Id>& v) { return !v; },
      [](Object* self, const Many<pf::Id>& v) { lm::setLwSecureColors(self, arrayOf(*v, same)); });
  // Nil items pass; an empty list is a write like any other.
  using OptItems = std::optional<pf::PasteboardItems>;
  addWriter<OptItems>(
      cls, pm::setItems, [](const OptItems& v) { return !v; },
      [](Object* self, const OptItems& v) { lm::setLwSecureItems(self, itemsObject(*v)); });
  // Unlike the setters, this one has no early exit for nil: a nil list is routed, and may be
  // refused and reported, like any other. On the secure road it becomes an empty array.
  pf::addMethod(cls, sb(pm::addItems), [](Object* self, Sel, pm::Items items) {
    switch (writeRoute(self)) {
      case Route::Refused: return;
      case Route::Secure: return lm::lwSecureAddItems(self, itemsObject(items.value_or(pf::PasteboardItems())));
      case Route::System: return pm::addItems(self, items);
    }
  });
  pf::addMethod(cls, sb(pm::setItemsOptions),
                [](Object* self, Sel, pm::Items items, const pf::PlistDictionary& options) {
                  // Nil items clear through the plain setter, which needs no options, and the
                  // policy is not asked.
                  if (!items) return pm::setItems(self, std::nullopt);
                  switch (writeRoute(self)) {
                    case Route::Refused: return;
                    // The options stay behind here, since the secure writer takes only the items.
                    case Route::Secure: return lm::setLwSecureItems(self, itemsObject(*items));
                    case Route::System: break;
                  }
                  // The proxy has only checked that the sb_ selector exists, and that is true on
                  // every system. Whether the system offers the method with options is tested
                  // here, so its absence ends in a log entry and not in an unknown selector.
                  if (!pf::respondsToSelector(self, pm::setItemsOptions)) {
                    pf::Class* c = pf::objectGetClass(self);
                    LWLog::logAtLevel(LWLogLevelDebug,
                                      "setItems: options: called on object of class %@. But it does not respond to it.",
                                      c ? c->name() : std::string());
                    return;
                  }
                  pm::setItemsOptions(self, items, options);
                });
  pf::addMethod(cls, sb(pm::setData), [](Object* self, Sel, const std::optional<pf::Bytes>& data, S type) {
    if (!data) return pm::setData(self, data, type);
    switch (writeRoute(self)) {
      case Route::Refused: return;
      // The bytes are wrapped as a data object because the secure writer takes objects; an empty
      // but present value is not nil and is routed like other data.
      case Route::Secure: return lm::lwSecureSetData(self, makeData(data->view()), type);
      case Route::System: return pm::setData(self, data, type);
    }
  });
  pf::addMethod(cls, sb(pm::setValue), [](Object* self, Sel, const pf::Id& value, S type) {
    if (!value) return pm::setValue(self, value, type);
    switch (writeRoute(self)) {
      case Route::Refused: return;
      // The value is already an object and is handed over unconverted, whatever its class.
      case Route::Secure: return lm::lwSecureSetValue(self, value, type);
      case Route::System: return pm::setValue(self, value, type);
    }
  });
  // All four share one body and one secure writer, so on the secure road objects and item
  // providers are treated alike. The text names the method in the log and has no part in the
  // routing, but it has to be kept in step with the message beside it.
  addProviderWriter(cls, pm::setItemProviders, "setItemProviders:");
  addProviderWriter(cls, pm::setItemProvidersLocalOnly, "setItemProviders:localOnly:expirationDate:");
  addProviderWriter(cls, pm::setObjects, "setObjects:");
  addProviderWriter(cls, pm::setObjectsLocalOnly, "setObjects:localOnly:expirationDate:");
}

}  // namespace

PF_LOAD_CODE(UIPasteboardLWMethodSwizzle) {
  pf::Class* cls = pf::Pasteboard::runtimeClass();
  // Ties the class to this category's switch and names the four class methods whose replacements
  // are added below under the prefixed names.
  lwAdoptSwizzlingSupport(
      cls, gPasteboardSwizzlingEnabled, {},
      {"pasteboardWithUniqueName", "pasteboardWithName:create:", "generalPasteboard", "removePasteboardWithName:"});
  // Setting the switch builds the selector map first.
  pf::replaceMethod(cls, lw::msg::LWMethodSwizzlingSupport::setLWSwizzlingEnabled, [](pf::Class*, Sel, bool on) {
    // The map is made before the switch is published, so a thread that sees the switch on does not
    // have to build it in the middle of forwarding a message. It is requested on turning off as
    // well, which changes nothing once it exists.
    UIPasteboardMethodCreateMapping();
    gPasteboardSwizzlingEnabled = on;
  });
  addClassReplacements(cls);
  // The readers and writers must cover the selector map: an entry without an sb_ method makes
  // alternativeSelectorFor throw on first use, while an sb_ method without an entry is not reached
  // through a proxy.
  addReaders(cls);
  addWriters(cls);
}
