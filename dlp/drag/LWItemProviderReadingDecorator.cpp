#include "dlp/drag/LWItemProviderReadingDecorator.h"

#include <mutex>

#include "dlp/drag/LWDragItemHelper.h"
#include "dlp/drag/LWDragItemSecureHelper.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/uikit/ItemProvider.h"

namespace {

namespace reading = pf::msg::NSItemProviderReading;

pf::Class* generate(const std::string& name, pf::Class* base) {
  return pf::ClassBuilder(name, base)
      .method(reading::readableTypeIdentifiers,
              [base](pf::Class*, pf::Sel) {
                const std::vector<std::string> own = reading::readableTypeIdentifiers(base);
                std::vector<std::string> types;
                types.reserve(own.size() * 2);
                for (const std::string& type : own) types.push_back(LWDragItemHelper::lwDragTypeFromOriginal(type));
                types.insert(types.end(), own.begin(), own.end());
                return types;
              })
      .method(reading::objectWithData,
              [base](pf::Class*, pf::Sel, const pf::Id& data, const std::string& type, pf::ErrorOut error) -> pf::Id {
                if (!LWDragItemHelper::isLWDragType(type)) return reading::objectWithData(base, data, type, error);
                pf::Id opened = lw::msg::LWDragItemHelper::unwrappedDataFrom(LWDragItemHelper::runtimeClass(), data);
                return reading::objectWithData(base, opened, *LWDragItemHelper::originalTypeFromLWDragType(type), error);
              })
      .build();
}

}  // namespace

pf::Class* LWItemProviderReadingDecorator::decoratedClass(pf::Class* base) {
  if (!base) return nullptr;
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  const std::string name = "LWItemProviderReadingDecorator_" + base->name();
  if (pf::Class* made = pf::lookUpClass(name)) return made;
  return generate(name, base);
}

pf::Class* LWItemProviderReadingDecorator::runtimeClass() {
  static pf::Class* cls = pf::ClassBuilder("LWItemProviderReadingDecorator").build();
  return cls;
}

PF_REGISTER_CLASS("LWItemProviderReadingDecorator", &LWItemProviderReadingDecorator::runtimeClass);
