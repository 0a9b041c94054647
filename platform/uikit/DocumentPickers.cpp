/*
 * Builds three document view controller classes from one implementation; they differ in name but
 * share fields and methods. An initializer runs the inherited one first, then stores the URLs or
 * types and the mode on the object that came back. A simulated pick later reads the mode, URLs and
 * delegate back by message, so replaced getters are respected, and finishes by dismissing the
 * picker.
 */
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/DocumentControllers.h"

namespace pf {
namespace picker = msg::UIDocumentPickerViewController;
namespace vc = msg::UIViewController;

struct DocumentPickerAccess {
  // Initializers run the nib initializer of UIViewController first.
  static Id start(DocumentPicker* self, Class* cls) {
    // Starts from the superclass of the class being built, not of the object's own class. For an
    // instance of a subclass the latter would be this class again, and the initializer would call
    // itself without end.
    return vc::initWithNibName.sendSuper(cls->superclass(), retain(self), std::nullopt, nullptr);
  }
  static DocumentPicker* of(const Id& made) { return objectAs<DocumentPicker>(made.get()); }

  // Creates one class under the given name. The class pointer is taken before the methods are
  // added because their lambdas capture it for the calls to super.
  static Class* build(const char* name) {
    ClassBuilder builder(name, ViewController::runtimeClass());
    Class* cls = builder.cls();
    builder.native<DocumentPicker>()
        .method(picker::initWithURL,
                [cls](DocumentPicker* self, Sel, const URL& url, std::uint64_t mode) -> Id {
                  Id made = start(self, cls);
                  // Stored on the returned object, which need not be the receiver; nothing is
                  // stored if the inherited initializer gives back no picker. A single URL becomes
                  // a list of one.
                  if (auto* picker = of(made)) picker->urls_ = {url}, picker->mode_ = mode;
                  return made;
                })
        .method(picker::initWithURLs,
                [cls](DocumentPicker* self, Sel, const std::vector<URL>& urls, std::uint64_t mode) -> Id {
                  Id made = start(self, cls);
                  if (auto* picker = of(made)) picker->urls_ = urls, picker->mode_ = mode;
                  return made;
                })
        .method(picker::initWithDocumentTypes,
                [cls](DocumentPicker* self, Sel, const std::vector<std::string>& types, std::uint64_t mode) -> Id {
                  // Pickers made from types keep no URLs, so their list of document URLs stays
                  // empty.
                  Id made = start(self, cls);
                  if (auto* picker = of(made)) picker->types_ = types, picker->mode_ = mode;
                  return made;
                })
        .method(picker::initForOpeningFilesWithContentTypes,
                [cls](DocumentPicker* self, Sel, const std::vector<std::string>& types) -> Id {
                  // This initializer takes no mode, so the picker is set to Open, and reports 1 as
                  // its mode.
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
        .method(picker::documentPickerMode, [](DocumentPicker* self, Sel) { return self->mode_; })
        .method(picker::documentURLs, [](DocumentPicker* self, Sel) { return self->urls_; })
        .method(picker::delegate, [](DocumentPicker* self, Sel) { return self->delegate_.lock(); })
        .method(picker::setDelegate, [](DocumentPicker* self, Sel, const Id& d) { self->delegate_ = d; });
    return builder.build();
  }
};

// Built on the first call and kept; later calls return the same class.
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

// Plays the user's choice and closes the picker. The dismissal comes after the delegate message
// and happens even when no delegate takes it.
void DocumentPicker::userPicksDocuments(const Id& picker, const std::vector<URL>& picked) {
  auto mode = static_cast<DocumentPickerMode>(picker::documentPickerMode(picker));
  bool exporting = mode == DocumentPickerMode::ExportToService || mode == DocumentPickerMode::MoveToService;
  // When exporting, the user chooses a destination, so the picker's own URLs are reported and the
  // argument is ignored. Modes 2 and 3 take this path; with 0 or 1 the delegate gets the picked
  // URLs, which may be an empty list.
  std::vector<URL> urls = exporting ? picker::documentURLs(picker) : picked;
  Id delegate = picker::delegate(picker);
  if (delegate && respondsToSelector(delegate.get(), picker::didPickDocumentsAtURLs))
    picker::didPickDocumentsAtURLs(delegate, picker, urls);
  vc::dismissViewController(picker, true, nullptr);
}

PF_REGISTER_CLASS("UIDocumentMenuViewController", &DocumentPicker::menuClass);
PF_REGISTER_CLASS("UIDocumentPickerViewController", &DocumentPicker::pickerClass);
PF_REGISTER_CLASS("UIDocumentBrowserViewController", &DocumentPicker::browserClass);

}  // namespace pf
