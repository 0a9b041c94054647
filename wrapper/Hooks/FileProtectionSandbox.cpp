// NSArray(Sandbox), NSData(Sandbox), NSDictionary(Sandbox),
// NSFileManager(Sandbox) with NSFileManager(Helpers), NSKeyedArchiver(Sandbox)
// and NSString(Sandbox); the families of classes the system lacks log their
// caught "HookException" and exchange nothing.

#include "platform/app/FileManager.h"
#include "platform/coding/KeyedArchiver.h"
#include "platform/foundation/URL.h"
#include "platform/objects/Array.h"
#include "platform/objects/Data.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/String.h"
#include "platform/runtime/Replacement.h"
#include "wrapper/Hooks/FileProtectionSandbox.h"
#include "wrapper/SBHookInstaller.h"
#include "wrapper/SBLog.h"

namespace {

namespace fm = pf::msg::NSFileManager;
namespace helpers = cloistra::msg::NSFileManager_Helpers;

const pf::Class* holderOf(pf::Object* self) { return pf::objectGetClass(self); }
const pf::Class* holderOf(pf::Class* self) { return self->isa(); }

std::string pathOf(const std::string& path) { return path; }
std::string pathOf(const pf::URL& url) { return url.path(); }

pf::Id defaultManager() { return fm::defaultManager(pf::FileManager::runtimeClass()); }

void forceFileProtection(pf::Object* manager, const std::string& path) {
  if (!fm::fileExistsAtPath(manager, path)) return;
  pf::PlistDictionary attributes = fm::attributesOfItemAtPath(manager, path, nullptr).value_or(pf::PlistDictionary{});
  const pf::Plist* current = attributes.find(pf::NSFileProtectionKey);
  if (current && current->asString() && *current->asString() != pf::NSFileProtectionNone) return;
  attributes.set(pf::NSFileProtectionKey, pf::NSFileProtectionCompleteUntilFirstUserAuthentication);
  // The system's setter, so that the NSFileManager family does not force again.
  static const pf::Message sbSetAttributes = pf::prefixed(fm::setAttributesOfItemAtPath, "sb_");
  std::optional<pf::Error> error;
  if (!SBSystemMessage(pf::objectGetClass(manager), fm::setAttributesOfItemAtPath, sbSetAttributes)(
          manager, attributes, path, &error))
    sbLog(0, "%s: Failed to set file protection attributes for file at %@. Error: %@",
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
  replacement.addTo(cls, [plain, sb](Self* self, pf::Sel, const std::decay_t<A>&... args) -> bool {
    const bool written = SBSystemMessage(holderOf(self), plain, sb)(self, args...);
    if (written) {
      const std::string path = pathOf(std::get<PathArg>(std::forward_as_tuple(args...)));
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

template <std::size_t PathArg = 0, pf::MessageKind K, class... A>
SBExchangePair instanceWrite(pf::Class* cls, const pf::Message<bool(A...), K>& plain) {
  return addWriteBody<PathArg, Forcer::DefaultManager, pf::Object>(cls, plain);
}

// NSFileManager(Helpers), which every family's replacements send.
void addForcingHelper() {
  pf::addMethod(pf::FileManager::runtimeClass(), helpers::forceFileProtectionForItemAtPath,
                [](pf::Object* self, pf::Sel, const std::string& path) { forceFileProtection(self, path); });
}

void install(const char* installer, const char* className, pf::Class* cls, pf::MessageKind kind,
             const std::vector<SBExchangePair>& pairs) {
  addForcingHelper();
  SBInstallHookFamily(installer, className, cls, kind, pairs);
}

}  // namespace

void NSArraySandboxInit(void) {
  pf::Class* cls = pf::Array::runtimeClass();
  install("NSArraySandboxInit", "NSArray", cls, pf::MessageKind::Instance,
          {instanceWrite(cls, pf::msg::NSArray::writeToFileAtomically),
           instanceWrite(cls, pf::msg::NSArray::writeToURLAtomically)});
}

void NSDataSandboxInit(void) {
  pf::Class* cls = pf::Data::runtimeClass();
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
  install("NSFileManagerSandboxInit", "NSFileManager", cls, pf::MessageKind::Instance,
          {addWriteBody<0, Forcer::Receiver, pf::Object>(cls, fm::createDirectoryAtURL),
           addWriteBody<0, Forcer::Receiver, pf::Object>(cls, fm::createDirectoryAtPath),
           addWriteBody<0, Forcer::Receiver, pf::Object>(cls, fm::createFileAtPath),
           addWriteBody<1, Forcer::Receiver, pf::Object>(cls, fm::setAttributesOfItemAtPath)});
}

void NSFileWrapperSandboxInit(void) {
  install("NSFileWrapperSandboxInit", "NSFileWrapper", pf::lookUpClass("NSFileWrapper"), pf::MessageKind::Instance,
          {{pf::sel("writeToURL:options:originalContentsURL:error:"),
            pf::sel("sb_writeToURL:options:originalContentsURL:error:")}});
}

void NSKeyedArchiverSandboxInit(void) {
  pf::Class* cls = pf::KeyedArchiver::runtimeClass();
  install("NSKeyedArchiverSandboxInit", "NSKeyedArchiver", cls, pf::MessageKind::Class,
          {addWriteBody<1, Forcer::DefaultManager, pf::Class>(cls, pf::msg::NSKeyedArchiver::archiveRootObjectToFile)});
}

void NSPersistentStoreCoordinatorSandboxInit(void) {
  install("NSPersistentStoreCoordinatorSandboxInit", "NSPersistentStoreCoordinator",
          pf::lookUpClass("NSPersistentStoreCoordinator"), pf::MessageKind::Instance,
          {{pf::sel("addPersistentStoreWithType:configuration:URL:options:error:"),
            pf::sel("sb_addPersistentStoreWithType:configuration:URL:options:error:")}});
}

void NSStringSandboxInit(void) {
  pf::Class* cls = pf::String::runtimeClass();
  install("NSStringSandboxInit", "NSString", cls, pf::MessageKind::Instance,
          {instanceWrite(cls, pf::msg::NSString::writeToFileAtomicallyEncoding),
           instanceWrite(cls, pf::msg::NSString::writeToURLAtomicallyEncoding)});
}

void UIDocumentSandboxInit(void) {
  install("UIDocumentSandboxInit", "UIDocument", pf::lookUpClass("UIDocument"), pf::MessageKind::Instance,
          {{pf::sel("saveToURL:forSaveOperation:completionHandler:"),
            pf::sel("sb_saveToURL:forSaveOperation:completionHandler:")}});
}
