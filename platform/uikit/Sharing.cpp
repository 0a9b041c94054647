/*
 * Builds the runtime classes behind the share sheet and the calls that stand in for a user's taps
 * on it. When the sheet is about to appear it takes a snapshot of the targets on offer, and a
 * later pick looks only in that snapshot. A pick gathers the items for the target, then either
 * starts an extension's request or prepares and performs the activity, and ends with the
 * completion handler and the dismissal. The steps mostly go as messages rather than direct calls,
 * so a subclass or an exchanged method can step in at each of those points. A metadata slot shared
 * by all sheets carries the chosen app from the driver to the perform step.
 */
#include "platform/uikit/Sharing.h"

#include <algorithm>
#include <utility>

#include "platform/app/AppProcess.h"
#include "platform/dispatch/Queue.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/String.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/Constants.h"
#include "platform/uikit/DocumentControllers.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/ShareServices.h"

namespace pf {
namespace uiActivity = msg::UIActivity;
namespace src = msg::UIActivityItemSource;
namespace prov = msg::UIActivityItemProvider;
namespace activityVC = msg::UIActivityViewController;
namespace vc = msg::UIViewController;
namespace root = msg::NSObject;

struct ActivityAccess {
  static Activity* of(const Id& a) { return objectAs<Activity>(a.get()); }
};

// The static local builds the class on the first call and later calls return the same one. The
// methods here are the defaults that an app's subclass overrides: any items are accepted and the
// finish message does nothing.
Class* Activity::runtimeClass() {
  static Class* cls =
      ClassBuilder("UIActivity", "NSObject")
          .native<Activity>()
          .method(uiActivity::activityType, [](Activity* self, Sel) { return self->type_; })
          .method(uiActivity::activityTitle, [](Activity* self, Sel) { return self->title_; })
          .method(uiActivity::canPerformWithActivityItems, [](Activity*, Sel, const std::vector<Id>&) { return true; })
          .method(uiActivity::prepareWithActivityItems,
                  [](Activity* self, Sel, const std::vector<Id>& items) { self->prepared_ = items; })
          .method(uiActivity::performActivity,
                  [](Activity* self, Sel) {
                    // Preparing alone leaves the performed items as they were; only a perform
                    // copies them over. A subclass that overrides this method without calling
                    // super therefore leaves performedItems() empty.
                    self->performed_ = self->prepared_;
                    // Sent as a message, so a subclass that overrides only the finish step still
                    // hears of it.
                    uiActivity::activityDidFinish(retain(self), true);
                  })
          .method(uiActivity::activityDidFinish, [](Activity*, Sel, bool) {})
          .build();
  return cls;
}

Class* ActivityItemProvider::runtimeClass() {
  static Class* cls =
      ClassBuilder("UIActivityItemProvider", "NSObject")
          .native<ActivityItemProvider>()
          .method(prov::initWithPlaceholderItem,
                  [](ActivityItemProvider* self, Sel, const Id& placeholder) -> Id {
                    // The placeholder is also the final answer for a provider whose subclass
                    // doesn't override `item`.
                    self->placeholder_ = placeholder;
                    return retain(self);
                  })
          .method(prov::placeholderItem, [](ActivityItemProvider* self, Sel) { return self->placeholder_; })
          .method(prov::item, [](ActivityItemProvider* self, Sel) { return self->placeholder_; })
          .method(prov::activityType, [](ActivityItemProvider* self, Sel) { return self->activityType_; })
          .method(src::placeholderItem, [](ActivityItemProvider* self, Sel, const Id&) { return self->placeholder_; })
          .method(src::itemForActivityType,
                  [](ActivityItemProvider* self, Sel, const Id&, const std::optional<std::string>& type) {
                    // The type has to be stored before `item` is sent, because an override of
                    // `item` can read activityType to decide what to make. It keeps the last type
                    // asked for, and is empty until the first request.
                    self->activityType_ = type;
                    // Going through the message, not the field, is what lets a subclass's `item`
                    // supply the real content.
                    return prov::item(retain(self));
                  })
          .build();
  return cls;
}

// Gives the request's two values getters by selector, so a receiver of the will-perform message
// can read them from the plain object it is handed.
Class* ShareServiceDataRequest::runtimeClass() {
  namespace shareRequest = msg::ShareServiceDataRequest;
  static Class* cls =
      ClassBuilder("_UIShareServiceDataRequest", "NSObject")
          .native<ShareServiceDataRequest>()
          .method(shareRequest::activityType, [](ShareServiceDataRequest* self, Sel) { return self->type_; })
          .method(shareRequest::activitySpecificMetadata,
                  [](ShareServiceDataRequest* self, Sel) { return self->metadata_; })
          .build();
  return cls;
}

// Holds the sheet's working steps. Sharing.h names it a friend, which is how these functions reach
// the controller's private fields.
struct ShareSheetAccess {
  static ActivityViewController* of(const Id& c) { return objectAs<ActivityViewController>(c.get()); }

  static Id activity(const std::string& type, const std::string& title) { return make<Activity>(type, title); }

  // The system's own targets, then the device's share extensions.
  static std::vector<Id> systemActivities() {
    std::vector<Id> out;
    // The order here is the order shown. Printing is the one target with a condition, asked each
    // time the list is built, so a changed answer counts from the next list on. These targets use
    // their type as their title too.
    for (const char* type :
         {UIActivityTypeMessage, UIActivityTypeMail, UIActivityTypePrint, UIActivityTypeCopyToPasteboard,
          UIActivityTypeAssignToContact, UIActivityTypeSaveToCameraRoll, UIActivityTypeAddToReadingList,
          UIActivityTypeAirDrop, UIActivityTypeRemoteOpenInApplicationByCopy})
      if (type != std::string(UIActivityTypePrint) ||
          msg::UIPrintInteractionController::isPrintingAvailable(PrintInteractionController::runtimeClass()))
        out.push_back(activity(type, type));
    ShareServices services = shareServices();
    // Without a current app process there is no device to ask, so the list ends with the system's
    // targets. An extension's identifier becomes its activity's type, and isShareExtension later
    // recognises the target by that string.
    if (AppProcess* app = AppProcess::current(); app && services.installed)
      for (const auto& service : services.installed(app->device()))
        out.push_back(activity(service.identifier, service.displayName));
    return out;
  }

  // Opening in another app by copy counts as an extension here although it starts none, so that it
  // too passes through the will-perform message with its metadata. perform tells the two apart
  // again.
  static bool isShareExtension(const std::string& type) {
    AppProcess* app = AppProcess::current();
    ShareServices services = shareServices();
    return type == UIActivityTypeRemoteOpenInApplicationByCopy ||
           (app && services.isInstalled && services.isInstalled(app->device(), type));
  }

  // Each item as the target of TYPE gets it; nil items are left out.
  static std::vector<Id> itemsFor(const Id& controller, const std::optional<std::string>& type) {
    // The items are read through the getter, so an override of activityItems decides what is
    // shared. With a string, an item source that answers nil and an image, the target gets two
    // items, the string and the image, in that order.
    std::vector<Id> out;
    for (const Id& item : activityVC::activityItems(controller)) {
      // The selector check covers item providers as well as an app's own item sources. An item
      // that doesn't implement it goes to the target unchanged.
      Id given = respondsToSelector(item.get(), src::itemForActivityType)
                     ? src::itemForActivityType(item, controller, type)
                     : item;
      if (given) out.push_back(given);
    }
    return out;
  }

  // The common end of a pick: the handler runs first, while the sheet has not yet been told to go,
  // and then the dismissal is sent. The handler stays set, so a sheet used again reports again.
  static void finish(const Id& controller, const std::optional<std::string>& type, bool completed,
                     const std::vector<Id>& returned = {}, const std::optional<Error>& error = std::nullopt) {
    auto* self = of(controller);
    if (self && self->completion_) self->completion_(type, completed, returned, error);
    vc::dismissViewController(controller, true, nullptr);
  }

  // Starts the share extension's request with the items; its answer (the
  // returned items, or the cancellation's error) reaches the completion
  // handler on the main queue, then the sheet goes.
  static void requestExtension(const Id& controller, const std::string& type, const std::vector<Id>& items) {
    ShareServices services = shareServices();
    std::optional<Error> error;
    // The controller and type are captured by value, since the answer can come long after this
    // function has returned. The captured reference also keeps the sheet alive until then.
    auto answered = [controller, type](bool completed, std::vector<Id> returned, std::optional<Error> failure) {
      // The answer may arrive on any thread, while the handler and the dismissal belong on the
      // main queue.
      Queue::main()->async([=] { finish(controller, type, completed, returned, failure); });
    };
    // A request that can't start gets no answer, so the sheet is finished here, directly on the
    // calling thread. If no request call is installed, the error stays empty and the handler sees
    // only "not completed".
    if (!services.request || !services.request(type, items, answered, &error))
      return finish(controller, type, false, {}, error);
  }

  // Items are gathered before the target is told anything, so item sources are asked once per
  // perform, whichever branch follows. The metadata matters only to the extension branch; other
  // targets ignore it.
  static void perform(const Id& controller, const Id& activity, const Id& metadata) {
    auto type = uiActivity::activityType(activity);
    std::vector<Id> items = itemsFor(controller, type);
    if (type && isShareExtension(*type)) {
      Id request = make<ShareServiceDataRequest>(*type, metadata);
      bool openIn = *type == UIActivityTypeRemoteOpenInApplicationByCopy;
      // The rest of the work waits in the completion block. An override that holds the block back
      // delays the share, and one that never runs it leaves the extension unstarted and the sheet
      // up. Everything is captured by value so that a late call still works.
      activityVC::shareExtensionServiceWillPerform(controller, request, true,
                                                   [controller, activity, items, type, openIn] {
                                                     // An extension is finished by its own answer, so
                                                     // this path must not go on to the finish below,
                                                     // which would report a second result.
                                                     if (!openIn) return requestExtension(controller, *type, items);
                                                     uiActivity::prepareWithActivityItems(activity, items);
                                                     uiActivity::performActivity(activity);
                                                     finish(controller, type, true);
                                                   });
      return;
    }
    uiActivity::prepareWithActivityItems(activity, items);
    uiActivity::performActivity(activity);
    finish(controller, type, true);
  }

  // Finds the first shown target of the type. System targets and extensions come before the app's
  // own, so they win when types are equal, and a target without a type never matches. Before the
  // sheet first appears the list is empty and the answer is null.
  static Id shown(const Id& controller, const std::string& type) {
    auto* self = of(controller);
    if (!self) return nullptr;
    for (const Id& a : self->shown_)
      if (uiActivity::activityType(a) == type) return a;
    return nullptr;
  }

  // Carries the chosen app across `_performActivityOfType:` and `_performActivity:`, whose
  // arguments have no place for it. It is set just before the send and emptied by whoever reads
  // it.
  static Id pendingMetadata;
};
Id ShareSheetAccess::pendingMetadata;

Class* ActivityViewController::runtimeClass() {
  using A = ShareSheetAccess;
  static Class* cls = [] {
    ClassBuilder builder("UIActivityViewController", ViewController::runtimeClass());
    // The class is needed inside its own methods to find the superclass. Taking it from the
    // receiver instead would make a subclass of the sheet send super to this same method without
    // end.
    Class* self = builder.cls();
    return builder.native<ActivityViewController>()
        .method(activityVC::initWithActivityItems,
                [self](ActivityViewController* me, Sel, const std::vector<Id>& items,
                       const std::vector<Id>& activities) -> Id {
                  // The super initializer may answer another object or nil, so the fields are set
                  // on what it returned and not on the receiver.
                  Id made = vc::initWithNibName.sendSuper(self->superclass(), retain(me), std::nullopt, nullptr);
                  auto* controller = A::of(made);
                  if (!controller) return made;
                  controller->items_ = items;
                  controller->applicationActivities_ = activities;
                  return made;
                })
        .method(activityVC::activityItems, [](ActivityViewController* me, Sel) { return me->items_; })
        .method(activityVC::applicationActivities,
                [](ActivityViewController* me, Sel) { return me->applicationActivities_; })
        .method(activityVC::excludedActivityTypes, [](ActivityViewController* me, Sel) { return me->excluded_; })
        .method(activityVC::setExcludedActivityTypes,
                [](ActivityViewController* me, Sel, const activityVC::Types& types) { me->excluded_ = types; })
        .method(activityVC::setCompletionWithItemsHandler,
                [](ActivityViewController* me, Sel, activityVC::Completion handler) {
                  me->completion_ = std::move(handler);
                })
        .method(activityVC::setShouldMatchOnlyUserElectedExtensions,
                [](ActivityViewController* me, Sel, bool only) { me->shouldMatchOnlyUserElectedExtensions_ = only; })
        .method(activityVC::availableActivitiesForItems,
                [](ActivityViewController* me, Sel, const std::vector<Id>& items) {
                  Id controller = retain(me);
                  // Exclusions are read through the getter, so an override counts; an unset list
                  // excludes nothing.
                  auto excluded = activityVC::excludedActivityTypes(controller).value_or(std::vector<std::string>{});
                  std::vector<Id> out;
                  auto candidates = A::systemActivities();
                  // Only the app's activities are asked whether they can perform; the system's
                  // targets and the extensions are offered for any items.
                  for (const Id& a : me->applicationActivities_)
                    if (uiActivity::canPerformWithActivityItems(a, items)) candidates.push_back(a);
                  for (const Id& a : candidates) {
                    auto type = uiActivity::activityType(a);
                    // Exclusion applies to app activities too. With Message, Mail and an app
                    // target as candidates and Mail excluded, the answer is Message and the app
                    // target. A target without a type can't be excluded.
                    if (type && std::find(excluded.begin(), excluded.end(), *type) != excluded.end()) continue;
                    out.push_back(a);
                  }
                  return out;
                })
        .method(activityVC::availableActivities,
                [](ActivityViewController* me, Sel) {
                  Id controller = retain(me);
                  return activityVC::availableActivitiesForItems(controller, activityVC::activityItems(controller));
                })
        .method(vc::viewWillAppear,
                [self](ActivityViewController* me, Sel, bool animated) {
                  Id controller = retain(me);
                  vc::viewWillAppear.sendSuper(self->superclass(), controller, animated);
                  // The snapshot is taken anew at each appearance, after super has run. Exclusions
                  // or items changed while the sheet is up have no effect on it until it appears
                  // again.
                  me->shown_ = activityVC::availableActivities(controller);
                })
        .method(activityVC::performActivityOfType,
                [](ActivityViewController* me, Sel, const std::string& type) {
                  Id controller = retain(me);
                  if (Id activity = A::shown(controller, type)) activityVC::performActivity(controller, activity);
                })
        .method(activityVC::performActivity,
                [](ActivityViewController* me, Sel, const Id& activity) {
                  // Emptying the slot while reading it keeps a second perform, started from inside
                  // this one, from picking up the same metadata. It is emptied even when the
                  // activity is nil.
                  Id metadata = std::exchange(ShareSheetAccess::pendingMetadata, nullptr);
                  if (activity) A::perform(retain(me), activity, metadata);
                })
        .method(activityVC::shareExtensionServiceWillPerform,
                [](ActivityViewController*, Sel, const Id&, bool, std::function<void()> completion) {
                  if (completion) completion();
                })
        .method(activityVC::shareExtensionServiceRequestPerformInHost,
                [](ActivityViewController* me, Sel, const std::string& bundleIdentifier) {
                  // Goes straight to `_performActivity:`, so an override of
                  // `_performActivityOfType:` doesn't see a request made by an extension. An
                  // identifier that isn't shown is ignored.
                  Id controller = retain(me);
                  if (Id activity = A::shown(controller, bundleIdentifier))
                    activityVC::performActivity(controller, activity);
                })
        .build();
  }();
  return cls;
}

Id ActivityViewController::make(const std::vector<Id>& items, const std::vector<Id>& applicationActivities) {
  return activityVC::initWithActivityItems(root::alloc(runtimeClass()), items, applicationActivities);
}

// True means the target was shown and the message was sent. It says nothing of the outcome, which
// reaches the completion handler, for an extension possibly later.
bool ActivityViewController::userPicksActivity(const Id& controller, const std::string& type) {
  if (!ShareSheetAccess::shown(controller, type)) return false;
  activityVC::performActivityOfType(controller, type);
  return true;
}

bool ActivityViewController::userOpensInApp(const Id& controller, const std::string& bundleIdentifier) {
  if (!ShareSheetAccess::shown(controller, UIActivityTypeRemoteOpenInApplicationByCopy)) return false;
  // Set only after the target is known to be shown, so a refused pick leaves nothing behind. For
  // "com.example.reader" the request's metadata is a dictionary with that string under
  // "applicationIdentifier".
  ShareSheetAccess::pendingMetadata =
      makeDictionary({{makeString("applicationIdentifier"), makeString(bundleIdentifier)}});
  activityVC::performActivityOfType(controller, UIActivityTypeRemoteOpenInApplicationByCopy);
  // An override of `_performActivityOfType:` may never reach the step that empties the slot;
  // without this line the next pick would inherit the app chosen here.
  ShareSheetAccess::pendingMetadata = nullptr;
  return true;
}

void ActivityViewController::extensionRequestsPerformInHost(const Id& controller, const std::string& bundleIdentifier) {
  activityVC::shareExtensionServiceRequestPerformInHost(controller, bundleIdentifier);
}

std::vector<Id> ActivityViewController::shownActivities(const Id& controller) {
  auto* self = ShareSheetAccess::of(controller);
  return self ? self->shown_ : std::vector<Id>{};
}

std::vector<std::string> ActivityViewController::shownActivityTypes(const Id& controller) {
  std::vector<std::string> out;
  // A target without a type gives an empty string rather than being skipped, so positions match
  // those of shownActivities.
  if (auto* self = ShareSheetAccess::of(controller))
    for (const Id& a : self->shown_) out.push_back(uiActivity::activityType(a).value_or(""));
  return out;
}

PF_REGISTER_CLASS("UIActivity", &Activity::runtimeClass);
PF_REGISTER_CLASS("UIActivityItemProvider", &ActivityItemProvider::runtimeClass);
PF_REGISTER_CLASS("_UIShareServiceDataRequest", &ShareServiceDataRequest::runtimeClass);
PF_REGISTER_CLASS("UIActivityViewController", &ActivityViewController::runtimeClass);

}  // namespace pf
