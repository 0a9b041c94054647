#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/DocumentControllers.h"

namespace pf {
namespace p = msg::UIDocumentPickerViewController;
namespace vc = msg::UIViewController;

struct DocumentPickerAccess {
  // Initializers run the nib initializer of UIViewController first.
  static Id start(DocumentPicker* self, Class* cls) {
    return vc::initWithNibName.sendSuper(cls->superclass(), retain(self), std::nullopt, nullptr);
  }
  static DocumentPicker* of(const Id& made) { return objectAs<DocumentPicker>(made.get()); }

  static Class* build(const char* name) {
    ClassBuilder builder(name, ViewController::runtimeClass());
    Class* cls = builder.cls();
    builder.native<DocumentPicker>()
        .method(p::initWithURL,
                [cls](DocumentPicker* self, Sel, const URL& url, std::uint64_t mode) -> Id {
                  Id made = start(self, cls);
                  if (auto* picker = of(made)) picker->urls_ = {url}, picker->mode_ = mode;
                  return made;
                })
        .method(p::initWithURLs,
                [cls](DocumentPicker* self, Sel, const std::vector<URL>& urls, std::uint64_t mode) -> Id {
                  Id made = start(self, cls);
                  if (auto* picker = of(made)) picker->urls_ = urls, picker->mode_ = mode;
                  return made;
                })
        .method(p::initWithDocumentTypes,
                [cls](DocumentPicker* self, Sel, const std::vector<std::string>& types, std::uint64_t mode) -> Id {
                  Id made = start(self, cls);
                  if (auto* picker = of(made)) picker->types_ = types, picker->mode_ = mode;
                  return made;
                })
        .method(p::initForOpeningFilesWithContentTypes,
                [cls](DocumentPicker* self, Sel, const std::vector<std::string>& types) -> Id {
                  Id made = start(self, cls);
                  if (auto* picker = of(made))
                    picker->types_ = types, picker->mode_ = static_cast<std::uint64_t>(DocumentPickerMode::Open);
                  return made;
                })
        // Own appearance methods (calling UIViewController's), so that an
        // exchange on this class leaves other view controllers alone.
        .method(vc::viewWillAppear,
                [cls](DocumentPicker* self, Sel, bool animated) {
                  vc::viewWillAppear.sendSuper(cls->superclass(), retain(self), animated);
                })
        .method(vc::viewWillDisappear,
                [cls](DocumentPicker* self, Sel, bool animated) {
                  vc::viewWillDisappear.sendSuper(cls->superclass(), retain(self), animated);
                })
        .method(p::documentPickerMode, [](DocumentPicker* self, Sel) { return self->mode_; })
        .method(p::documentURLs, [](DocumentPicker* self, Sel) { return self->urls_; })
        .method(p::delegate, [](DocumentPicker* self, Sel) { return self->delegate_.lock(); })
        .method(p::setDelegate, [](DocumentPicker* self, Sel, const Id& d) { self->delegate_ = d; });
    return builder.build();
  }
};

Class* DocumentPicker::menuClass() {
  static Class* cls = DocumentPickerAccess::build("UIDocumentMenuViewController");
  return cls;
}
Class* DocumentPicker::pickerClass() {
  static Class* cls = DocumentPickerAccess::build("UIDocumentPickerViewController");
  return cls;
}
Class* DocumentPicker::browserClass() {
  static Class* cls = DocumentPickerAccess::build("UIDocumentBrowserViewController");
  return cls;
}

void DocumentPicker::userPicksDocuments(const Id& picker, const std::vector<URL>& picked) {
  auto mode = static_cast<DocumentPickerMode>(p::documentPickerMode(picker));
  bool exporting = mode == DocumentPickerMode::ExportToService || mode == DocumentPickerMode::MoveToService;
  std::vector<URL> urls = exporting ? p::documentURLs(picker) : picked;
  Id delegate = p::delegate(picker);
  if (delegate && respondsToSelector(delegate.get(), p::didPickDocumentsAtURLs))
    p::didPickDocumentsAtURLs(delegate, picker, urls);
  vc::dismissViewController(picker, true, nullptr);
}

PF_REGISTER_CLASS("UIDocumentMenuViewController", &DocumentPicker::menuClass);
PF_REGISTER_CLASS("UIDocumentPickerViewController", &DocumentPicker::pickerClass);
PF_REGISTER_CLASS("UIDocumentBrowserViewController", &DocumentPicker::browserClass);

}  // namespace pf
