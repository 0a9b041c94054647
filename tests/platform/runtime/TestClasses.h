#pragma once

// Classes shared by the runtime tests.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/Runtime.h"

namespace rt_test {

// Runs BODY and answers the pf::Exception it raised (fails when none).
template <class F>
pf::Exception raised(F&& body) {
  try {
    body();
  } catch (const pf::Exception& e) {
    return e;
  }
  ADD_FAILURE() << "no pf::Exception";
  return pf::Exception("", "");
}

// A model object with one object property "name" and one scalar "count".
namespace msg::TestModel {
inline constinit const pf::Message<pf::Id()> name{"name"};
inline constinit const pf::Message<void(const pf::Id&)> setName{"setName:"};
inline constinit const pf::Message<long()> count{"count"};
inline constinit const pf::Message<void(long)> setCount{"setCount:"};
}  // namespace msg::TestModel
class Model : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  pf::Id name;
  long count = 0;
};

// A text value object ("TestText"), used as property values.
class Text : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  explicit Text(std::string v = {}) : value(std::move(v)) {}
  std::string value;
};
std::shared_ptr<Text> text(std::string v);
std::string textOf(const pf::Id& value);

// Records every observeValueForKeyPath:ofObject:change:context: it receives.
class Recorder : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  struct Note {
    std::string keyPath;
    pf::Object* object;
    pf::KeyValueChange change;
    void* context;
  };
  std::vector<Note> notes() const {
    std::lock_guard lock(mutex);
    return received;
  }
  mutable std::mutex mutex;
  std::vector<Note> received;
};

}  // namespace rt_test
