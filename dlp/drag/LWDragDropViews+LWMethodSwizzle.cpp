// UIDragInteraction, UIDropInteraction, UITableView and UICollectionView
// (LWMethodSwizzle): while a category's switch is on, the delegate an
// interaction is made with, and the drag and drop delegates set on a table
// or collection view, are decorated with the drag-and-drop decorators.

#include <atomic>

#include "dlp/detail/LWReplacementCategory.h"
#include "dlp/drag/LWDragAndDropInteractionHelper.h"
#include "engine/hooks/LWDecorator.h"
#include "platform/runtime/LoadCode.h"
#include "platform/uikit/DragDrop.h"

namespace {

using lwdlp::systemOf;
using pf::Object;
using pf::Sel;

// The replacements read these at each call, so a changed switch affects delegates set from then on
// and leaves those already set as they are.
std::atomic<bool> gDragEnabled{false};
std::atomic<bool> gDropEnabled{false};
std::atomic<bool> gTableEnabled{false};
std::atomic<bool> gCollectionEnabled{false};

// A null delegate stays null, so clearing a delegate still clears it.
pf::Id decorated(pf::Class* decorator, const pf::Id& delegate) {
  return delegate ? lw::msg::LWDecorator::decorateObject(decorator, delegate) : nullptr;
}

template <std::atomic<bool>& Flag>
void adoptInteraction(pf::Class* cls) {
  namespace ui = pf::msg::UIInteraction;
  lwdlp::adoptSwizzlingSupport(cls, Flag, [] { return std::vector<std::string>{ui::initWithDelegate.name()}; });
  pf::addMethod(cls, lwdlp::replacementOf(ui::initWithDelegate), [](Object* self, Sel cmd, const pf::Id& delegate) {
    pf::Id given = Flag ? decorated(LWDragAndDropInteractionHelper::interactionDecorator(), delegate) : delegate;
    // The system initializer's result is returned rather than self, since an Objective-C
    // initializer may hand back another object.
    return systemOf(ui::initWithDelegate, cmd)(pf::retain(self), given);
  });
}

// Decorator is a function rather than a class, so the decorator class is asked for when a delegate
// is set with the switch on, not while the code loads.
template <std::atomic<bool>& Flag, pf::Class* (*Decorator)()>
void adoptList(pf::Class* cls) {
  namespace tv = pf::msg::UITableView;
  lwdlp::adoptSwizzlingSupport(cls, Flag, [cls] {
    std::vector<std::string> names;
    // Only the setters the class responds to are named for swizzling, though both replacements are
    // added below.
    for (const auto* setter : {&tv::setDragDelegate, &tv::setDropDelegate})
      if (pf::classRespondsToSelector(cls, setter->sel())) names.push_back(setter->name());
    return names;
  });
  for (const auto* setter : {&tv::setDragDelegate, &tv::setDropDelegate})
    pf::addMethod(cls, lwdlp::replacementOf(*setter), [setter](Object* self, Sel cmd, const pf::Id& delegate) {
      systemOf(*setter, cmd)(pf::retain(self), Flag ? decorated(Decorator(), delegate) : delegate);
    });
}

}  // namespace

// Each class has its own flag, so drag interactions, drop interactions, tables and collections
// switch independently.
PF_LOAD_CODE(LWDragDropViewsLWMethodSwizzle) {
  adoptInteraction<gDragEnabled>(pf::DragInteraction::runtimeClass());
  adoptInteraction<gDropEnabled>(pf::DropInteraction::runtimeClass());
  adoptList<gTableEnabled, &LWDragAndDropInteractionHelper::tableViewDecorator>(pf::ListView::tableViewClass());
  adoptList<gCollectionEnabled, &LWDragAndDropInteractionHelper::collectionViewDecorator>(
      pf::ListView::collectionViewClass());
}
