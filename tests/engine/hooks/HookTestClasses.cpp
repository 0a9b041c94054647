/*
 * Builds the runtime classes behind Model and Recorder, each once, on the first call of its
 * runtimeClass. Model reads and writes its level through messages, which is what lets a key-value
 * observer notice a change; Recorder is such an observer and appends a note for each notification
 * it gets.
 */
#include "HookTestClasses.h"

namespace hooks_test {

pf::Class* Model::runtimeClass() {
  static pf::Class* cls = pf::ClassBuilder("HookModel")
                              .native<Model>()
                              .method(msg::HookModel::level, [](Model* self, pf::Sel) { return self->level; })
                              .method(msg::HookModel::setLevel, [](Model* self, pf::Sel, long v) { self->level = v; })
                              .build();
  return cls;
}

pf::Class* Recorder::runtimeClass() {
  static pf::Class* cls = pf::ClassBuilder("HookRecorder")
                              .native<Recorder>()
                              .method(pf::msg::NSObject::observeValueForKeyPath,
                                      [](Recorder* self, pf::Sel, const std::string& keyPath, const pf::Id&,
                                         const pf::KeyValueChange& change, void* context) {
                                        // Shares the lock with notes(), so notifications may
                                        // arrive on other threads while a test copies the list.
                                        std::lock_guard lock(self->mutex);
                                        // The last field is read off the change alone: no old
                                        // value means the note is marked initial.
                                        self->received.push_back({keyPath, context, !change.hasOld});
                                      })
                              .build();
  return cls;
}

}  // namespace hooks_test
