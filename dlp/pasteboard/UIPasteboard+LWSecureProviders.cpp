// Item providers under the whitelist clipboard policy: each provider (or
// object that writes itself into one) is turned into a payload item by
// loading every type it offers, on the archiving queue, and the payload is
// written as the secure copy item on the main queue; the call returns first.
// Reading answers one provider per payload item. Logs name types, classes
// and sizes, never the content.

#include "dlp/pasteboard/LWSecureCopyUtils.h"
#include "dlp/pasteboard/UIPasteboard+LWMessages.h"
#include "dlp/pasteboard/detail/LWPasteboardObjects.h"
#include "base/LWLog.h"
#include "platform/app/FileManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Sync.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/TypeIdentifiers.h"

namespace {

namespace lm = lw::msg::UIPasteboard;
namespace ip = pf::msg::NSItemProvider;
namespace iw = pf::msg::NSItemProviderWriting;
using namespace lwpb_detail;

// How long one representation may take to load before it counts as not loaded.
constexpr double kLoadLimitSeconds = 10;

void debug(pf::FormatString format, const auto&... args) { LWLog::lwLogAtLevel(LWLogLevelDebug, format, args...); }

std::string className(const pf::Id& object) {
  pf::Class* cls = object ? pf::objectGetClass(object.get()) : nullptr;
  return cls ? cls->name() : "nil";
}

// What a loaded value is, for the log: its class and, for data, its size.
std::string shapeOf(const pf::Id& value) {
  if (const pf::Data* data = dataOf(value))
    return className(value) + " of " + std::to_string(data->length()) + " bytes";
  return className(value);
}

std::string typesText(const std::vector<std::string>& types) {
  std::string text = "(";
  for (std::size_t i = 0; i < types.size(); ++i) text += (i ? ", " : "") + types[i];
  return text + ")";
}

// One load in flight; the completion may come after the wait gave up.
struct Load {
  pf::Mutex mutex;
  pf::Id value PF_GUARDED_BY(mutex);
  pf::Semaphore done{0};
};

// Waits for LOAD; a load past the limit counts as not loaded.
pf::Id awaitLoad(const std::shared_ptr<Load>& load, const std::string& type, const std::string& name) {
  debug("(%s) Waiting for semaphore.", name);
  if (!load->done.waitFor(kLoadLimitSeconds)) {
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Load data for %@ did not complete within %d seconds.", name, type,
                        static_cast<int>(kLoadLimitSeconds));
    return nullptr;
  }
  pf::MutexLock lock(load->mutex);
  return load->value;
}

// A file URL naming an existing file stands for that file's contents.
pf::Id fileContentsOr(const pf::Id& item) {
  const pf::URL* url = pf::urlOf(item);
  if (!url || !url->isFileURL()) return item;
  auto files = pf::FileManager::defaultManager();
  if (!files->fileExists(url->path())) return item;
  pf::Id contents = files->contentsAtPath(url->path());
  return contents ? contents : item;
}

pf::Id dictionaryForItemProvider(const pf::Id& provider) {
  const std::string name = securityCategoryMethod("dictionaryRepresentationForItemProvider:");
  std::vector<std::string> types = ip::registeredTypeIdentifiers(provider);
  debug("(%s) List of registered types: %@", name, typesText(types));
  pf::Id out = pf::makeDictionary();
  auto* dictionary = const_cast<pf::Dictionary*>(pf::dictionaryOf(out));
  for (const std::string& type : types) {
    debug("(%s) Checking for %@", name, type);
    if (!ip::hasItemConformingToTypeIdentifier(provider, type)) continue;
    auto load = std::make_shared<Load>();
    ip::loadItemForTypeIdentifier(provider, type, nullptr,
                                  [load, type, name](const pf::Id& item, const std::optional<pf::Error>& error) {
                                    debug("(%s) Load data for %@ returned with (%@ %@)", name, type, shapeOf(item),
                                          error ? error->description() : std::string("no error"));
                                    {
                                      pf::MutexLock lock(load->mutex);
                                      if (item && !error) load->value = fileContentsOr(item);
                                    }
                                    debug("(%s) Signaling semaphore", name);
                                    load->done.signal();
                                  });
    if (pf::Id value = awaitLoad(load, type, name)) dictionary->put(pf::makeString(type), value);
  }
  return out;
}

pf::Id dictionaryForWritableProvider(const pf::Id& object) {
  const std::string name = securityCategoryMethod("dictionaryRepresentationForWritableProvider:");
  std::vector<std::string> types = pf::respondsToSelector(object.get(), iw::writableTypeIdentifiers)
                                       ? iw::writableTypeIdentifiers(object)
                                       : iw::writableTypeIdentifiersForClass(pf::objectGetClass(object.get()));
  debug("(%s) List of registered types: %@", name, typesText(types));
  pf::Id out = pf::makeDictionary();
  auto* dictionary = const_cast<pf::Dictionary*>(pf::dictionaryOf(out));
  for (const std::string& type : types) {
    debug("(%s) Checking for %@", name, type);
    auto load = std::make_shared<Load>();
    iw::loadData(object, type, [load, type, name](const pf::Id& data, const std::optional<pf::Error>& error) {
      debug("(%s) Load data for %@ returned with (%@ %@)", name, type, shapeOf(data),
            error ? error->description() : std::string("no error"));
      {
        pf::MutexLock lock(load->mutex);
        if (dataOf(data) && !error) load->value = data;
      }
      debug("(%s) Signaling semaphore", name);
      load->done.signal();
    });
    if (pf::Id value = awaitLoad(load, type, name)) dictionary->put(pf::makeString(type), value);
  }
  return out;
}

pf::Id archivableItemProviders(pf::Object* pasteboard, const std::vector<pf::Id>& providers) {
  const std::string name = securityCategoryMethod("archivableItemProviders:");
  debug("(%s) Started creating archivable item providers.", name);
  pf::Protocol* writing = pf::lookUpProtocol("NSItemProviderWriting");
  std::vector<pf::Id> items;
  for (const pf::Id& element : providers) {
    if (writing && element && pf::conformsToProtocol(element.get(), writing)) {
      items.push_back(lm::dictionaryRepresentationForWritableProvider(pasteboard, element));
    } else if (dynamic_cast<pf::ItemProvider*>(element.get())) {
      debug("(%s) Provider of type %@", name, className(element));
      items.push_back(lm::dictionaryRepresentationForItemProvider(pasteboard, element));
    } else {
      LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Unkown class %@. Unable to archive and add it secure data.", name,
                          className(element));
    }
  }
  debug("(%s) Completed conversion. Returning %@", name, std::to_string(items.size()) + " items");
  return pf::makeArray(std::move(items));
}

// Whether VALUE (a URL, a text) is asked for the data it writes itself as:
// only under a URL or a text type; under another type (an image's, an app's
// own) it is a mismatch. The value answers in the type's own encoding, or
// not at all (a text under a URL type, anything under UTF-16 or RTF): that
// is a mismatch as well.
bool writesItselfAsData(const pf::Id& value, const std::string& type) {
  static pf::Protocol* const writing = pf::lookUpProtocol("NSItemProviderWriting");
  return value && !dataOf(value) && writing && pf::conformsToProtocol(value.get(), writing) &&
         (pf::UTTypeConformsTo(type, kUTTypeURL) || pf::UTTypeConformsTo(type, kUTTypeText));
}

pf::Id itemProviderFor(const pf::Id& item) {
  const pf::Dictionary* dictionary = pf::dictionaryOf(item);
  if (!dictionary) return item;
  const std::string name = securityCategoryMethod("itemProviderForDictionaryRepresentation:");
  std::vector<std::string> types;
  for (const auto& [key, value] : dictionary->entries())
    if (const std::string* type = pf::stringText(key)) types.push_back(*type);
  debug("(%s) Creating NSItemProvider for %@", name, typesText(types));
  pf::Id provider = pf::ItemProvider::make();
  for (const auto& [key, value] : dictionary->entries()) {
    const std::string* type = pf::stringText(key);
    if (!type) continue;
    debug("(%s) Registering %@ with item provider.", name, *type);
    ip::registerItemForTypeIdentifier(
        provider, *type,
        [value = value, type = *type, name](ip::ItemCompletion completion, pf::Class* expected, const pf::Id&) {
          auto mismatch = [value, expected, name](const ip::ItemCompletion& completion) {
            pf::Class* actual = value ? pf::objectGetClass(value.get()) : nullptr;
            LWLog::lwLogAtLevel(LWLogLevelError,
                                "(%s) Value type mismatch. Expected value of type: %@, Current value of type: %@", name,
                                expected->name(), actual ? actual->name() : "nil");
            completion(nullptr, pf::Error(pf::NSItemProviderErrorDomain,
                                          static_cast<std::int64_t>(pf::ItemProviderErrorCode::UnexpectedValueClass)));
          };
          // Asked for data, a value that writes itself as data (a URL, a
          // text) answers that data, as the system's provider of it would.
          if (expected == pf::Data::runtimeClass() && writesItselfAsData(value, type)) {
            iw::loadData(value, type,
                         [completion = std::move(completion), mismatch](const pf::Id& data,
                                                                        const std::optional<pf::Error>& error) {
                           if (data && !error) return completion(data, error);
                           mismatch(completion);
                         });
            return;
          }
          if (expected && (!value || !pf::msg::NSObject::isKindOfClass(value, expected))) return mismatch(completion);
          completion(value, std::nullopt);
        });
  }
  return provider;
}

pf::QueueRef archivingQueue() {
  static const auto* queue = new pf::QueueRef(pf::Queue::makeConcurrent("com.lanternway.dispatch.queue.UIPasteboard"));
  return *queue;
}

void addArchivingMembers(pf::Class* cls) {
  pf::addMethod(cls, lm::archivableItemProviders, [](pf::Object* self, pf::Sel, const std::vector<pf::Id>& providers) {
    return archivableItemProviders(self, providers);
  });
  pf::addMethod(cls, lm::dictionaryRepresentationForItemProvider,
                [](pf::Object*, pf::Sel, const pf::Id& provider) { return dictionaryForItemProvider(provider); });
  pf::addMethod(cls, lm::dictionaryRepresentationForWritableProvider,
                [](pf::Object*, pf::Sel, const pf::Id& object) { return dictionaryForWritableProvider(object); });
  pf::addMethod(cls, lm::itemProviderForDictionaryRepresentation,
                [](pf::Object*, pf::Sel, const pf::Id& item) { return itemProviderFor(item); });
  pf::addMethod(cls, lm::lw_pasteboardDispatchQueue, [](pf::Class*, pf::Sel) { return archivingQueue(); });
}

}  // namespace

PF_LOAD_CODE(UIPasteboardLWSecureProviders) {
  pf::Class* cls = pf::Pasteboard::runtimeClass();
  addArchivingMembers(cls);
  pf::addMethod(cls, lm::setLwSecureItemProviders, [](pf::Object* self, pf::Sel, const std::vector<pf::Id>& providers) {
    if (!LWSecureCopyUtils::secureServicesAvailable()) {
      LWLog::lwLogAtLevel(LWLogLevelWarning, "(%s) Secure services are unavailable. Will not write to the pasteboard.",
                          securityCategoryMethod("setLwSecureItemProviders:"));
      return;
    }
    pf::Id pasteboard = pf::retain(self);
    lm::lw_pasteboardDispatchQueue(pf::Pasteboard::runtimeClass())->async([pasteboard, providers] {
      pf::Id payload = lm::archivableItemProviders(pasteboard, providers);
      pf::Queue::main()->async([pasteboard, payload] { lm::savePayloadToPasteboard(pasteboard, payload); });
    });
  });
  pf::addMethod(cls, lm::lwSecureItemProviders, [](pf::Object* self, pf::Sel) -> std::vector<pf::Id> {
    std::vector<pf::Id> payload =
        LWSecureCopyUtils::secureServicesAvailable() ? itemsOf(lm::payloadArray(self)) : std::vector<pf::Id>{};
    if (payload.empty()) return pf::msg::UIPasteboard::itemProviders(self);
    std::vector<pf::Id> providers;
    for (const pf::Id& item : payload) providers.push_back(lm::itemProviderForDictionaryRepresentation(self, item));
    return providers;
  });
}
