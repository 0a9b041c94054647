#pragma once

// Objects shared by the hook tests: an observed model and an observer that
// records what it is told.

#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/Runtime.h"

namespace hooks_test {

namespace msg::HookModel {
inline constinit const pf::Message<long()> level{"level"};
inline constinit const pf::Message<void(long)> setLevel{"setLevel:"};
}  // namespace msg::HookModel

// "HookModel": one observable scalar "level".
class Model : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  long level = 0;
};

// "HookRecorder": records each observeValueForKeyPath:ofObject:change:context:.
class Recorder : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  struct Note {
    std::string keyPath;
    void* context;
    bool initial;  // an initial notification carries no old value
  };
  std::vector<Note> notes() const {
    std::lock_guard lock(mutex);
    return received;
  }
  mutable std::mutex mutex;
  std::vector<Note> received;
};

}  // namespace hooks_test
