// NSArray(Sandbox), NSData(Sandbox), NSDictionary(Sandbox),
// NSFileManager(Sandbox) with NSFileManager(Helpers), NSFileWrapper(Sandbox),
// NSKeyedArchiver(Sandbox), NSPersistentStoreCoordinator(Sandbox),
// NSString(Sandbox) and UIDocument(Sandbox).

#include "platform/app/FileManager.h"
#include "platform/coding/KeyedArchiver.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/foundation/URL.h"
#include "platform/objects/Array.h"
#include "platform/objects/Data.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/FileWrapper.h"
#include "platform/objects/String.h"
#include "platform/runtime/Replacement.h"
#include "platform/uikit/Document.h"
#include "wrapper/Hooks/FileProtectionSandbox.h"
#include "wrapper/SBHookInstaller.h"
#include "wrapper/SBLog.h"

namespace {

namespace fm = pf::msg::NSFileManager;
namespace helpers = cloistra::msg::NSFileManager_Helpers;

// Raises the file protection of items that were just written. A hooked write runs the system's
// implementation first and, when that reports success, sends the path to
// forceFileProtectionForItemAtPath:, which reads the item's attributes and decides whether to set
// a class. The persistent store family instead changes the options before the store is opened.
// Every Init function goes through install, which adds the forcing helper before asking for the
// exchange. The holderOf overloads yield the class that holds a method: an object's class for
// instance methods, the metaclass for class methods.
const pf::Class* holderOf(pf::Object* self) { return pf::objectGetClass(self); }
const pf::Class* holderOf(pf::Class* self) { return self->isa(); }

// The overloads let addWriteBody treat string and URL arguments alike, so one template serves the
// file and URL variants.
std::string pathOf(const std::string& path) { return path; }
std::string pathOf(const pf::URL& url) { return url.path(); }

pf::Id defaultManager() { return fm::defaultManager(pf::FileManager::runtimeClass()); }

void forceFileProtection(pf::Object* manager, const std::string& path) {
  // With no item at the path there is nothing to set, and the function ends without logging.
  if (!fm::fileExistsAtPath(manager, path)) return;
  // A failed read becomes an empty dictionary, which then counts as having no protection class, so
  // the set is still attempted.
  pf::PlistDictionary attributes = fm::attributesOfItemAtPath(manager, path, nullptr).value_or(pf::PlistDictionary{});
  const pf::Plist* current = attributes.find(pf::NSFileProtectionKey);
  // Keeps a stricter class, such as NSFileProtectionComplete, from being lowered. A missing key or
  // a value that is not a string falls through and gets the new class.
  if (current && current->asString() && *current->asString() != pf::NSFileProtectionNone) return;
  // The dictionary just read goes back whole, with only this key changed.
  attributes.set(pf::NSFileProtectionKey, pf::NSFileProtectionCompleteUntilFirstUserAuthentication);
  // The system's setter, so that the NSFileManager family does not force again.
  static const pf::Message sbSetAttributes = pf::prefixed(fm::setAttributesOfItemAtPath, "sb_");
  std::optional<pf::Error> error;
  // A failure here is logged and goes no further: the helper returns nothing, so the write that
  // led here still reports success.
  if (!SBSystemMessage(pf::objectGetClass(manager), fm::setAttributesOfItemAtPath, sbSetAttributes)(manager, attributes,
                                                                                                    path, &error))
    sbLog(SBLogError, "%s: Failed to set file protection attributes for file at %@. Error: %@",
          "-[NSFileManager(Helpers) forceFileProtectionForItemAtPath:]", path, sbErrorArg(error));
}

// Which file manager forces: the default one, or the one that wrote.
enum class Forcer { DefaultManager, Receiver };

// Adds the sb_ body of a write method to CLS: the system's write, then the
// forcing of the path that ARG_INDEX names when it answered YES.
template <std::size_t PathArg, Forcer Who, class Self, pf::MessageKind K, class... A>
SBExchangePair addWriteBody(pf::Class* cls, const pf::Message<bool(A...), K>& plain) {
  const pf::Replacement<bool(A...), K> replacement(plain, "sb_");
  const pf::Message<bool(A...), K> sb = replacement.original();
  // Both messages are captured by value, because the body runs long after this function's locals
  // are gone.
  replacement.addTo(cls, [plain, sb](Self* self, pf::Sel, const std::decay_t<A>&... args) -> bool {
    // The arguments pass on untouched. When the system answers false, the protection of whatever
    // is at the path is left alone.
    const bool written = SBSystemMessage(holderOf(self), plain, sb)(self, args...);
    if (written) {
      // PathArg counts the message's own arguments, without self and the selector. For
      // setAttributesOfItemAtPath these are attributes, path and error, so 1 selects the path; a
      // plain write to a file uses 0.
      const std::string path = pathOf(std::get<PathArg>(std::forward_as_tuple(args...)));
      // The NSFileManager family forces through the very manager that did the work; the other
      // families have no manager at hand and use the default one.
      if constexpr (Who == Forcer::Receiver) {
        helpers::forceFileProtectionForItemAtPath(self, path);
      } else {
        helpers::forceFileProtectionForItemAtPath(defaultManager(), path);
      }
    }
    return written;
  });
  return {plain.sel(), sb.sel()};
}

// Shorthand for instance methods that force through the default manager. The path is the first
// argument unless the caller gives another index.
template <std::size_t PathArg = 0, pf::MessageKind K, class... A>
SBExchangePair instanceWrite(pf::Class* cls, const pf::Message<bool(A...), K>& plain) {
  return addWriteBody<PathArg, Forcer::DefaultManager, pf::Object>(cls, plain);
}

// UIDocument(Sandbox)'s save: the system's save with a completion of its
// own, which forces the saved file's protection when the save succeeded and
// then hands the flag to the caller's completion.
SBExchangePair addDocumentSave(pf::Class* cls) {
  // Static because the lambda captures nothing yet needs the replacement at every save, after this
  // function has returned.
  static const pf::Replacement replacement(pf::msg::UIDocument::saveToURL, "sb_");
  replacement.addTo(cls, [](pf::Object* self, pf::Sel, const pf::URL& url, const std::int64_t& operation,
                            const std::function<void(bool)>& done) {
    // A save reports its outcome through the completion and not through a return value, so the
    // forcing must wait for it. The path is copied out now, since the url reference need not live
    // until the completion runs.
    SBSystemMessage(holderOf(self), pf::msg::UIDocument::saveToURL, replacement.original())(
        self, url, operation, [path = url.path(), done](bool saved) {
          // Forcing comes before the caller's completion, so the caller is told of the save only
          // after the protection step has run.
          if (saved) helpers::forceFileProtectionForItemAtPath(defaultManager(), path);
          // The caller may pass no completion, and calling an empty std::function would throw.
          if (done) done(saved);
        });
  });
  return {pf::msg::UIDocument::saveToURL.sel(), replacement.original().sel()};
}

// NSPersistentStoreCoordinator(Sandbox): a store asked for without
// protection is opened with NSFileProtectionCompleteUntilFirstUserAuthentication.
SBExchangePair addStoreProtection(pf::Class* cls) {
  namespace psc = pf::msg::NSPersistentStoreCoordinator;
  static const pf::Replacement replacement(psc::addPersistentStoreWithType, "sb_");
  replacement.addTo(cls, [](pf::Object* self, pf::Sel, const std::string& type, const std::string& configuration,
                            const pf::URL& url, const pf::PlistDictionary& options, const pf::ErrorOut& error) {
    // The caller's options are const, so the change is made in a copy.
    pf::PlistDictionary forced = options;
    const pf::Plist* asked = options.find(pf::NSPersistentStoreFileProtectionKey);
    // Only an explicit NSFileProtectionNone is replaced. Options without the key, or with another
    // class such as NSFileProtectionComplete, reach the system as given.
    if (asked && asked->asString() && *asked->asString() == pf::NSFileProtectionNone)
      forced.set(pf::NSPersistentStoreFileProtectionKey, pf::NSFileProtectionCompleteUntilFirstUserAuthentication);
    return SBSystemMessage(holderOf(self), psc::addPersistentStoreWithType, replacement.original())(
        self, type, configuration, url, forced, error);
  });
  return {psc::addPersistentStoreWithType.sel(), replacement.original().sel()};
}

// NSFileManager(Helpers), which every family's replacements send.
void addForcingHelper() {
  pf::addMethod(pf::FileManager::runtimeClass(), helpers::forceFileProtectionForItemAtPath,
                [](pf::Object* self, pf::Sel, const std::string& path) { forceFileProtection(self, path); });
}

void install(const char* installer, const char* className, pf::Class* cls, pf::MessageKind kind,
             const std::vector<SBExchangePair>& pairs) {
  // Repeated for each family, so that no family depends on another having been installed first. It
  // precedes the exchange because a hooked write sends this message as soon as it succeeds.
  addForcingHelper();
  SBInstallHookFamily(installer, className, cls, kind, pairs);
}

}  // namespace

void NSArraySandboxInit(void) {
  pf::Class* cls = pf::Array::runtimeClass();
  // The braced list is evaluated before install runs, so the sb_ bodies are already on the class
  // when the exchange is requested. The other families rely on the same order.
  install("NSArraySandboxInit", "NSArray", cls, pf::MessageKind::Instance,
          {instanceWrite(cls, pf::msg::NSArray::writeToFileAtomically),
           instanceWrite(cls, pf::msg::NSArray::writeToURLAtomically)});
}

void NSDataSandboxInit(void) {
  pf::Class* cls = pf::Data::runtimeClass();
  // A protection class requested through the options variants shows up in the written item's
  // attributes, so the helper finds it there and keeps it.
  install("NSDataSandboxInit", "NSData", cls, pf::MessageKind::Instance,
          {instanceWrite(cls, pf::msg::NSData::writeToFileAtomically),
           instanceWrite(cls, pf::msg::NSData::writeToURLAtomically),
           instanceWrite(cls, pf::msg::NSData::writeToFileOptions),
           instanceWrite(cls, pf::msg::NSData::writeToURLOptions)});
}

void NSDictionarySandboxInit(void) {
  pf::Class* cls = pf::Dictionary::runtimeClass();
  install("NSDictionarySandboxInit", "NSDictionary", cls, pf::MessageKind::Instance,
          {instanceWrite(cls, pf::msg::NSDictionary::writeToFileAtomically),
           instanceWrite(cls, pf::msg::NSDictionary::writeToURLAtomically)});
}

void NSFileManagerSandboxInit(void) {
  pf::Class* cls = pf::FileManager::runtimeClass();
  // Setting attributes is hooked along with creation, so a caller that sets NSFileProtectionNone
  // on an existing item has it raised straight afterwards.
  install("NSFileManagerSandboxInit", "NSFileManager", cls, pf::MessageKind::Instance,
          {addWriteBody<0, Forcer::Receiver, pf::Object>(cls, fm::createDirectoryAtURL),
           addWriteBody<0, Forcer::Receiver, pf::Object>(cls, fm::createDirectoryAtPath),
           addWriteBody<0, Forcer::Receiver, pf::Object>(cls, fm::createFileAtPath),
           addWriteBody<1, Forcer::Receiver, pf::Object>(cls, fm::setAttributesOfItemAtPath)});
}

void NSFileWrapperSandboxInit(void) {
  pf::Class* cls = pf::FileWrapper::runtimeClass();
  install("NSFileWrapperSandboxInit", "NSFileWrapper", cls, pf::MessageKind::Instance,
          {instanceWrite(cls, pf::msg::NSFileWrapper::writeToURLOptionsOriginalContentsURL)});
}

void NSKeyedArchiverSandboxInit(void) {
  pf::Class* cls = pf::KeyedArchiver::runtimeClass();
  // The archiving call is a class method, hence pf::Class as Self and MessageKind::Class. Its
  // first argument is the object to archive, so the path has index 1.
  install("NSKeyedArchiverSandboxInit", "NSKeyedArchiver", cls, pf::MessageKind::Class,
          {addWriteBody<1, Forcer::DefaultManager, pf::Class>(cls, pf::msg::NSKeyedArchiver::archiveRootObjectToFile)});
}

void NSPersistentStoreCoordinatorSandboxInit(void) {
  pf::Class* cls = pf::PersistentStoreCoordinator::runtimeClass();
  install("NSPersistentStoreCoordinatorSandboxInit", "NSPersistentStoreCoordinator", cls, pf::MessageKind::Instance,
          {addStoreProtection(cls)});
}

void NSStringSandboxInit(void) {
  pf::Class* cls = pf::String::runtimeClass();
  // The encoding and error arguments follow the path, so the default index 0 still selects it.
  install("NSStringSandboxInit", "NSString", cls, pf::MessageKind::Instance,
          {instanceWrite(cls, pf::msg::NSString::writeToFileAtomicallyEncoding),
           instanceWrite(cls, pf::msg::NSString::writeToURLAtomicallyEncoding)});
}

void UIDocumentSandboxInit(void) {
  pf::Class* cls = pf::Document::runtimeClass();
  // The safe write takes contents and attributes before its URL, which puts the URL at index 2;
  // the plain write takes only contents before it, which gives 1.
  install("UIDocumentSandboxInit", "UIDocument", cls, pf::MessageKind::Instance,
          {addDocumentSave(cls), instanceWrite<2>(cls, pf::msg::UIDocument::writeContentsAndAttributesSafelyToURL),
           instanceWrite<1>(cls, pf::msg::UIDocument::writeContentsToURL)});
}
