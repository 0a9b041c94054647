/*
 * Keeps an ordered list of typed loaders and answers requests for an item, for data or for an
 * object of a class. Each request picks a registration through ItemProviderAccess::find, then runs
 * its loader on a global queue, converting an item to data where data was asked for. Object loads
 * go through the data path and let the class build the object from the bytes. The mutex covers
 * only the list and the suggested name and is never held while a loader or completion runs, so
 * these may call back into the provider.
 */
#include "platform/uikit/ItemProvider.h"

#include <chrono>
#include <condition_variable>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Format.h"
#include "platform/objects/Data.h"
#include "platform/objects/PlistConversion.h"
#include "platform/objects/String.h"
#include "platform/objects/URLObject.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/Progress.h"
#include "platform/uikit/TypeIdentifiers.h"
#include "platform/uikit/detail/ItemData.h"
#include "platform/uikit/detail/ItemTransfer.h"

namespace pf {
namespace ip = msg::NSItemProvider;
namespace writing = msg::NSItemProviderWriting;
namespace reading = msg::NSItemProviderReading;
namespace root = msg::NSObject;

// Filled in before it is added and not changed afterwards: loads read it on other threads without
// the lock, through a shared pointer that outlives any change to the list. With neither loader
// set, a load would call an empty function, so the registering methods turn empty loaders away.
struct ItemProvider::Registration {
  std::string type;
  Integer visibility = 0;
  ip::LoadHandler itemLoader;  // one of the two
  ip::DataLoadHandler dataLoader;
};

// Tries the direct forms in turn and falls back to a binary property list, which serves items such
// as arrays and dictionaries. Null means the item is null or has no data form; loadData turns that
// into an error.
Id detail::dataOfItem(const Id& item) {
  if (!item) return nullptr;
  if (objectAs<Data>(item.get())) return item;
  if (const std::string* text = stringText(item.get())) return make<Data>(Bytes::fromString(*text));
  if (const URL* url = urlOf(item.get())) {
    std::string text = url->absoluteString();
    return make<Data>(Bytes::fromString(text));
  }
  if (objectAs<Image>(item.get())) return UIImagePNGRepresentation(item);
  return serializedPropertyList(item);
}

Id detail::serializedPropertyList(const Id& item) {
  auto value = item ? plistFromObject(item.get()) : std::nullopt;
  auto bytes = value ? value->write(PlistFormat::Binary) : std::nullopt;
  return bytes ? make<Data>(std::move(*bytes)) : nullptr;
}

// Unlike dataOfItem this has no property list fallback, so an item of another kind has no type of
// its own and must be registered with an explicit one.
std::optional<std::string> detail::typeOfItem(const Id& item) {
  if (!item) return std::nullopt;
  if (objectAs<Data>(item.get())) return std::string(kUTTypeData);
  if (stringText(item.get())) return std::string(kUTTypeUTF8PlainText);
  if (const URL* url = urlOf(item.get())) return std::string(url->isFileURL() ? kUTTypeFileURL : kUTTypeURL);
  if (objectAs<Image>(item.get())) return std::string(kUTTypePNG);
  return std::nullopt;
}

Error detail::itemUnavailable(const std::string& type) {
  return Error::withDescription(NSItemProviderErrorDomain, static_cast<Integer>(ItemProviderErrorCode::ItemUnavailable),
                                format("Cannot load representation of type %@", type));
}

namespace {

// Starts a load with the completion START hands it and waits for the answer.
template <class Start>
detail::LoadedData waitForLoad(const std::string& type, Start start) {
  // Shared with the completion, because an answer may come after the wait has timed out and this
  // function has returned; it then still writes into live memory.
  struct Wait {
    Mutex mutex;
    CondVar done;
    bool finished PF_GUARDED_BY(mutex) = false;
    detail::LoadedData result PF_GUARDED_BY(mutex);
  };
  auto wait = std::make_shared<Wait>();
  // Started before the mutex is taken, so a completion that runs at once on this thread can lock
  // it without deadlock.
  start([wait](const Id& loaded, const std::optional<Error>& error) {
    MutexLock lock(wait->mutex);
    wait->result = detail::LoadedData{loaded, error};
    wait->finished = true;
    wait->done.notify_all();
  });
  MutexLock lock(wait->mutex);
  // The predicate covers both a spurious wakeup and an answer that came before the wait began.
  // After ten seconds without one, the caller gets the item unavailable error.
  if (!wait->done.wait_for(lock, std::chrono::seconds(10), [&]() PF_REQUIRES(wait->mutex) { return wait->finished; }))
    return detail::LoadedData{nullptr, detail::itemUnavailable(type)};
  return wait->result;
}

}  // namespace

// Blocks the calling thread until the answer or the timeout. The request is sent as a message, so
// it reaches whatever implementation the provider's class has.
detail::LoadedData detail::loadDataNow(const Id& provider, const std::string& type) {
  return waitForLoad(type,
                     [&](ip::DataCompletion done) { ip::loadDataRepresentation(provider, type, std::move(done)); });
}

// The blocking form of an item load: the item comes back as its loader gave it, with no conversion
// to data.
detail::LoadedData detail::loadItemNow(const Id& provider, const std::string& type) {
  return waitForLoad(
      type, [&](ip::ItemCompletion done) { ip::loadItemForTypeIdentifier(provider, type, nullptr, std::move(done)); });
}

struct ItemProviderAccess {
  using Reg = std::shared_ptr<ItemProvider::Registration>;

  static void add(ItemProvider* self, Reg reg) {
    MutexLock lock(self->mutex_);
    self->registrations_.push_back(std::move(reg));
  }
  // Returns a copy, so callers walk the list and run loaders without holding the lock.
  static std::vector<Reg> all(ItemProvider* self) {
    MutexLock lock(self->mutex_);
    return self->registrations_;
  }
  // The first registration conforming to TYPE, an exact one first.
  static Reg find(ItemProvider* self, const std::string& type) {
    // Two passes over one snapshot. With public.png registered before public.image, a request for
    // public.image takes the second, though the first conforms as well; without the second it gets
    // the PNG.
    auto regs = all(self);
    for (auto& reg : regs)
      if (UTTypeEqual(reg->type, type)) return reg;
    for (auto& reg : regs)
      if (UTTypeConformsTo(reg->type, type)) return reg;
    return nullptr;
  }

  // The registration is chosen at the call, not when the block runs, so later registrations don't
  // affect a load already under way.
  static void loadItem(ItemProvider* self, const std::string& type, const Id& options, ip::ItemCompletion done) {
    Reg reg = find(self, type);
    Id keep = retain(self);
    Queue::global()->async([keep, reg, type, options, done = std::move(done)] {
      if (!reg) {
        if (done) done(nullptr, detail::itemUnavailable(type));
      } else if (reg->itemLoader) {
        // Item loaders may call their completion unchecked, as the one from initWithItem does, so
        // an empty one is replaced by a function that does nothing.
        reg->itemLoader(done ? done : ip::ItemCompletion([](const Id&, const std::optional<Error>&) {}), nullptr,
                        options);
      } else {
        reg->dataLoader([done](const Id& data, const std::optional<Error>& error) {
          if (done) done(data, error);
        });
      }
    });
  }

  // Both kinds of loader end in finish, which completes the returned progress before it calls the
  // completion, so a caller that looks at the progress there finds it done. The progress a data
  // loader returns itself is dropped.
  static Id loadData(ItemProvider* self, const std::string& type, ip::DataCompletion done) {
    Reg reg = find(self, type);
    Id progress = Progress::make(1);
    Id keep = retain(self);
    auto finish = [progress, done = std::move(done)](const Id& data, const std::optional<Error>& error) {
      msg::NSProgress::setCompletedUnitCount(progress, 1);
      if (done) done(data, error);
    };
    Queue::global()->async([keep, reg, type, finish] {
      if (!reg) return finish(nullptr, detail::itemUnavailable(type));
      if (reg->dataLoader) return void(reg->dataLoader(finish));
      reg->itemLoader(
          [finish, type](const Id& item, const std::optional<Error>& error) {
            Id data = detail::dataOfItem(item);
            // A loader's own error is passed on as it is. Only an item that came without an error
            // but has no data form, a null one included, becomes UnavailableCoercion.
            if (error || data) return finish(data, error);
            finish(nullptr,
                   Error(NSItemProviderErrorDomain, static_cast<Integer>(ItemProviderErrorCode::UnavailableCoercion)));
          },
          Data::runtimeClass(), nullptr);
    });
    return progress;
  }

  // The first of the class's readable types that a registration serves.
  static std::optional<std::string> readableType(ItemProvider* self, Class* cls) {
    // Asks whether the class has the method before sending it, so a class that can't be read from
    // a provider, or a null one, gives no type. The order of the class's list decides, not the
    // order of registration.
    if (!cls || !classGetClassMethod(cls, reading::readableTypeIdentifiers.sel())) return std::nullopt;
    for (const auto& type : reading::readableTypeIdentifiers(cls))
      if (find(self, type)) return type;
    return std::nullopt;
  }

  static void registerObject(ItemProvider* self, const Id& object, Integer visibility) {
    if (!object || !root::respondsToSelector(object, writing::loadData.sel())) return;
    // The object's own list wins over its class's, so an instance can offer types that depend on
    // its content.
    std::vector<std::string> types = root::respondsToSelector(object, writing::writableTypeIdentifiers.sel())
                                         ? writing::writableTypeIdentifiers(object)
                                         : writing::writableTypeIdentifiersForClass(root::class_(object));
    for (const auto& type : types) {
      auto reg = std::make_shared<ItemProvider::Registration>();
      reg->type = type;
      reg->visibility = visibility;
      // The closure holds the object, which therefore lives as long as the registration. Nothing
      // is written until a load asks for this type.
      reg->dataLoader = [object, type](ip::DataCompletion done) { return writing::loadData(object, type, done); };
      add(self, reg);
    }
  }

  // Leaves visibility at its default of 0, which is All.
  static void registerItem(ItemProvider* self, const std::string& type, ip::LoadHandler loader) {
    auto reg = std::make_shared<ItemProvider::Registration>();
    reg->type = type;
    reg->itemLoader = std::move(loader);
    add(self, reg);
  }
};

// Compares identifiers as plain strings, with no conformance, and the first match wins. A type not
// registered, or a provider of another class, counts as visible to all.
Integer detail::visibilityOf(const Id& provider, const std::string& type) {
  if (auto* self = objectAs<ItemProvider>(provider.get()))
    for (auto& reg : ItemProviderAccess::all(self))
      if (reg->type == type) return reg->visibility;
  return static_cast<Integer>(ItemProviderVisibility::All);
}

Class* ItemProvider::runtimeClass() {
  using A = ItemProviderAccess;
  static Class* cls =
      ClassBuilder("NSItemProvider", "NSObject")
          .native<ItemProvider>()
          .method(ip::initWithItem,
                  [](ItemProvider* self, Sel, const Id& item, const std::optional<std::string>& type) -> Id {
                    // An explicit type wins over the one derived from the item. A null item, or
                    // one with no type from either source, leaves a valid provider with no
                    // registrations.
                    auto chosen = type ? type : detail::typeOfItem(item);
                    if (item && chosen)
                      A::registerItem(self, *chosen,
                                      [item](ip::ItemCompletion done, Class*, const Id&) { done(item, std::nullopt); });
                    return retain(self);
                  })
          .method(ip::initWithObject,
                  [](ItemProvider* self, Sel, const Id& object) -> Id {
                    // Sent as a message rather than calling the helper, so a subclass's override
                    // of registerObject takes part.
                    ip::registerObject(retain(self), object, static_cast<Integer>(ItemProviderVisibility::All));
                    return retain(self);
                  })
          .method(ip::registeredTypeIdentifiers,
                  [](ItemProvider* self, Sel) {
                    ip::Types types;
                    // Keeps registration order and repeats a type that was registered twice.
                    for (auto& reg : A::all(self)) types.push_back(reg->type);
                    return types;
                  })
          .method(ip::hasItemConformingToTypeIdentifier,
                  [](ItemProvider* self, Sel, const std::string& type) { return A::find(self, type) != nullptr; })
          .method(
              ip::hasRepresentationConformingToTypeIdentifier,
              [](ItemProvider* self, Sel, const std::string& type, Integer) { return A::find(self, type) != nullptr; })
          .method(ip::registerItemForTypeIdentifier,
                  [](ItemProvider* self, Sel, const std::string& type, ip::LoadHandler loader) {
                    if (loader) A::registerItem(self, type, std::move(loader));
                  })
          .method(ip::loadItemForTypeIdentifier,
                  [](ItemProvider* self, Sel, const std::string& type, const Id& options, ip::ItemCompletion done) {
                    A::loadItem(self, type, options, std::move(done));
                  })
          .method(ip::registerDataRepresentation,
                  [](ItemProvider* self, Sel, const std::string& type, Integer visibility, ip::DataLoadHandler loader) {
                    if (!loader) return;
                    auto reg = std::make_shared<Registration>();
                    reg->type = type;
                    reg->visibility = visibility;
                    reg->dataLoader = std::move(loader);
                    A::add(self, reg);
                  })
          .method(ip::loadDataRepresentation,
                  [](ItemProvider* self, Sel, const std::string& type, ip::DataCompletion done) {
                    return A::loadData(self, type, std::move(done));
                  })
          .method(ip::registerObject, [](ItemProvider* self, Sel, const Id& object,
                                         Integer visibility) { A::registerObject(self, object, visibility); })
          .method(ip::canLoadObjectOfClass,
                  [](ItemProvider* self, Sel, Class* cls) { return A::readableType(self, cls).has_value(); })
          .method(ip::loadObjectOfClass,
                  [](ItemProvider* self, Sel, Class* cls, ip::ObjectCompletion done) -> Id {
                    auto type = A::readableType(self, cls);
                    if (!type) {
                      // The failure is also answered from the queue, so the completion doesn't run
                      // inside this call.
                      Queue::global()->async([done] {
                        if (done)
                          done(nullptr, Error(NSItemProviderErrorDomain,
                                              static_cast<Integer>(ItemProviderErrorCode::UnavailableCoercion)));
                      });
                      return Progress::make(1);
                    }
                    // The type passed on is the one the class listed, even when the data came from
                    // a registration that merely conforms to it.
                    return A::loadData(self, *type,
                                       [cls, type = *type, done](const Id& data, const std::optional<Error>& error) {
                                         if (!data) {
                                           if (done) done(nullptr, error);
                                           return;
                                         }
                                         std::optional<Error> readError;
                                         Id object = reading::objectWithData(cls, data, type, &readError);
                                         // The read error is reported only when no object was
                                         // made, so an object never arrives together with an
                                         // error.
                                         if (done) done(object, object ? std::nullopt : readError);
                                       });
                  })
          .method(ip::suggestedName,
                  [](ItemProvider* self, Sel) {
                    MutexLock lock(self->mutex_);
                    return self->suggestedName_;
                  })
          .method(ip::setSuggestedName,
                  [](ItemProvider* self, Sel, const std::optional<std::string>& name) {
                    MutexLock lock(self->mutex_);
                    self->suggestedName_ = name;
                  })
          .build();
  return cls;
}

Id ItemProvider::make() { return root::init(root::alloc(runtimeClass())); }

// Looks only at the registration a load would choose: an exact data registration gives false even
// if an item loader for a conforming type is also there.
bool detail::servesItem(const Id& provider, const std::string& type) {
  auto* self = objectAs<ItemProvider>(provider.get());
  if (!self) return false;
  auto reg = ItemProviderAccess::find(self, type);
  return reg && reg->itemLoader;
}

PF_REGISTER_CLASS("NSItemProvider", &ItemProvider::runtimeClass);

}  // namespace pf
