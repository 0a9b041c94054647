/*
 * Builds the run-time classes behind the shared test objects and binds their messages to lambdas
 * that work directly on the C++ fields of self. Each runtimeClass() keeps its class in a
 * function-local static, so the name is registered on the first call and later calls get the same
 * pointer.
 */
#include "TestClasses.h"

namespace rt_test {

using namespace pf;

Class* Model::runtimeClass() {
  static Class* cls = ClassBuilder("TestModel")
                          .native<Model>()
                          .method(msg::TestModel::name, [](Model* self, Sel) -> Id { return self->name; })
                          .method(msg::TestModel::setName, [](Model* self, Sel, const Id& v) { self->name = v; })
                          .method(msg::TestModel::count, [](Model* self, Sel) -> long { return self->count; })
                          .method(msg::TestModel::setCount, [](Model* self, Sel, long v) { self->count = v; })
                          .build();
  return cls;
}

Class* Text::runtimeClass() {
  static Class* cls =
      ClassBuilder("TestText")
          .native<Text>()
          .method(pf::msg::NSObject::description, [](Text* self, Sel) { return self->value; })
          .method(pf::msg::NSObject::copyWithZone, [](Text* self, Sel, void*) -> Id { return make<Text>(self->value); })
          .build();
  return cls;
}

std::shared_ptr<Text> text(std::string v) { return make<Text>(std::move(v)); }

// A null Id and an object of another class both fail the cast and answer "(none)", so a comparison
// fails instead of crashing.
std::string textOf(const Id& value) {
  auto* t = dynamic_cast<Text*>(value.get());
  return t ? t->value : "(none)";
}

Class* Recorder::runtimeClass() {
  static Class* cls = ClassBuilder("TestRecorder")
                          .native<Recorder>()
                          .method(pf::msg::NSObject::observeValueForKeyPath,
                                  [](Recorder* self, Sel, const std::string& keyPath, const Id& object,
                                     const KeyValueChange& change, void* context) {
                                    // notes() takes the same mutex, so its copy can't meet a
                                    // half-finished push.
                                    std::lock_guard lock(self->mutex);
                                    // The object is noted as a raw pointer, which doesn't keep it
                                    // alive.
                                    self->received.push_back({keyPath, object.get(), change, context});
                                  })
                          .build();
  return cls;
}

}  // namespace rt_test
