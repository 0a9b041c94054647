/*
 * Defines the runtime class for locales, whose objects carry just an identifier. The class
 * messages make them through localeOf(), and the C++ side's current() sends the same currentLocale
 * message, so both get their answer from one place.
 */
#include "platform/i18n/Locale.h"

#include "platform/app/AppProcess.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {
namespace {

namespace lc = msg::NSLocale;

// Takes the class the message was sent to and passes it on to makeOf(), instead of naming a fixed
// one. The identifier is not checked.
Id localeOf(Class* cls, std::string identifier) { return makeOf<Locale>(cls, std::move(identifier)); }

}  // namespace

std::shared_ptr<Locale> Locale::current() { return objectAs<Locale>(lc::currentLocale(runtimeClass())); }

Class* Locale::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSLocale")
          .native<Locale>()
          .method(lc::currentLocale,
                  [](Class* cls, Sel) {
                    // Asked at each message, so a new object carries the device's setting of that
                    // moment, while one made earlier keeps its identifier.
                    AppProcess* app = AppProcess::current();
                    return localeOf(cls, app ? app->device().localeIdentifier() : "en_US");
                  })
          .method(lc::autoupdatingCurrentLocale, [](Class* cls, Sel) { return lc::currentLocale(cls); })
          .method(lc::systemLocale, [](Class* cls, Sel) { return localeOf(cls, ""); })
          .method(lc::localeWithLocaleIdentifier,
                  [](Class* cls, Sel, const std::string& identifier) { return localeOf(cls, identifier); })
          .method(lc::localeIdentifier, [](Locale* self, Sel) { return self->identifier(); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSLocale", &Locale::runtimeClass);

}  // namespace pf
