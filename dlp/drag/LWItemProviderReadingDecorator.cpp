/*
 * Builds, on request, a subclass of a given reading class and gives it class methods that read
 * wrapped drag types. The generated class keeps no fields: its methods find the reading class as
 * their receiver's superclass and pass every request on to it. The replacement methods are
 * registered on the decorator under prefixed names, then copied into each generated class without
 * the prefix, where they shadow the inherited ones. The class registry serves as the cache, looked
 * up by name under a lock.
 */
#include "dlp/drag/LWItemProviderReadingDecorator.h"

#include <mutex>
#include <vector>

#include "dlp/drag/LWDragItemHelper.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Method.h"
#include "platform/uikit/ItemProvider.h"

namespace {

namespace reading = pf::msg::NSItemProviderReading;
namespace deco = lw::msg::LWItemProviderReadingDecorator;
namespace dh = lw::msg::LWDragItemHelper;

constexpr std::string_view kReplacePrefix = "lw_replace_";

// The reading class a generated class stands for: its superclass.
pf::Class* readingClassOf(pf::Class* generated) { return generated ? generated->superclass() : nullptr; }

std::vector<std::string> readableTypes(pf::Class* self) {
  // Asks the superclass, because the same message sent to self would come back here. With own
  // types a and b the result is wrapped a, wrapped b, a, b.
  const std::vector<std::string> own = reading::readableTypeIdentifiers(readingClassOf(self));
  std::vector<std::string> types;
  types.reserve(own.size() * 2);
  for (const std::string& type : own)
    types.push_back(dh::lwDragTypeFromOriginal(LWDragItemHelper::runtimeClass(), type));
  types.insert(types.end(), own.begin(), own.end());
  return types;
}

pf::Id objectWithData(pf::Class* self, const pf::Id& data, const std::string& type, pf::ErrorOut error) {
  pf::Class* base = readingClassOf(self);
  pf::Class* helper = LWDragItemHelper::runtimeClass();
  // A plain type goes to the reading class with its data untouched.
  if (!dh::isLWDragType(helper, type)) return reading::objectWithData(base, data, type, error);
  const std::optional<std::string> plain = dh::originalTypeFromLWDragType(helper, type);
  // If the helper gives no original for a wrapped type, the wrapped identifier itself is passed
  // on.
  return reading::objectWithData(base, dh::unwrappedDataFrom(helper, data), plain.value_or(type), error);
}

// Copies the "lw_replace_" class methods of the decorator and its
// superclasses below NSObject, root-most first, into the generated class's
// metaclass under their names without the prefix; a name already there keeps
// its first method.
void addClassMethods(pf::Class* decorator, pf::Class* generated) {
  if (!generated) return;
  std::vector<pf::Class*> chain;
  // Inserting at the front puts superclasses first, so for a name defined twice the superclass's
  // method is the one kept.
  for (pf::Class* c = decorator; c && c != pf::rootClass(); c = c->superclass()) chain.insert(chain.begin(), c);
  for (pf::Class* c : chain) {
    for (pf::Method* method : pf::classCopyMethodList(c->isa())) {
      const std::string& name = pf::selName(method->name());
      if (name.compare(0, kReplacePrefix.size(), kReplacePrefix) != 0) continue;
      pf::classAddMethod(generated->isa(), pf::sel(name.substr(kReplacePrefix.size())), method->implementation());
    }
  }
}

}  // namespace

pf::Class* LWItemProviderReadingDecorator::decoratedClass(pf::Class* base) {
  if (!base) return nullptr;
  static pf::Mutex lock;
  // The lookup and the build share one lock, so two threads asking for the same base cannot both
  // generate its class.
  pf::MutexLock guard(lock);
  const std::string name = "LWItemProviderReadingDecorator_" + base->name();
  if (pf::Class* made = pf::lookUpClass(name)) return made;
  pf::ClassBuilder generated(name, base);
  deco::addClassMethods(runtimeClass(), generated.cls());
  return generated.build();
}

pf::Class* LWItemProviderReadingDecorator::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWItemProviderReadingDecorator")
          .method(deco::decoratedClass, [](pf::Class*, pf::Sel, pf::Class* reading) { return decoratedClass(reading); })
          .method(deco::addClassMethods,
                  [](pf::Class* self, pf::Sel, pf::Class* generated) { addClassMethods(self, generated); })
          .method(deco::lw_replace_readableTypeIdentifiersForItemProvider,
                  [](pf::Class* self, pf::Sel) { return readableTypes(self); })
          .method(deco::lw_replace_objectWithItemProviderData,
                  [](pf::Class* self, pf::Sel, const pf::Id& data, const std::string& type, pf::ErrorOut error) {
                    return objectWithData(self, data, type, error);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWItemProviderReadingDecorator", &LWItemProviderReadingDecorator::runtimeClass);
