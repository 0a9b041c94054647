/*
 * Delegate messages arrive in two runtime method bodies that both go through record(), which
 * appends the notice and its thread under m_. Tests read back through notices() and names(), which
 * hand out copies, so they can look while other threads still deliver.
 */
#pragma once

// A stand-in for the engine: an object of a runtime class conforming to
// LWKeymasterDelegate that records every notice with its thread.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "keys/keymaster/LWKeymasterDelegate.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Object.h"

namespace keystest {

struct Notice {
  std::string what;  // "locked", "unlocked", "firstUnlocked"
  std::thread::id thread;
};

class FakeKeymasterListener : public pf::Object {
 public:
  static pf::Class* runtimeClass() {
    // A function-local static, so the class is built once, on first use, even when several threads
    // ask for it together.
    static pf::Class* cls = pf::ClassBuilder("FakeKeymasterListener")
                                .native<FakeKeymasterListener>()
                                .protocol(LWKeymasterDelegateProtocol())
                                .method(lw::msg::LWKeymasterDelegate::lwkeymasterIsLockedChangedTo,
                                        [](FakeKeymasterListener* self, pf::Sel, bool locked) {
                                          self->record(locked ? "locked" : "unlocked");
                                        })
                                .method(lw::msg::LWKeymasterDelegate::firstUnlocked,
                                        [](FakeKeymasterListener* self, pf::Sel) { self->record("firstUnlocked"); })
                                .build();
    return cls;
  }

  // Copies under the lock, so a caller can iterate the result while record() appends.
  std::vector<Notice> notices() const {
    std::lock_guard<std::mutex> lock(m_);
    return notices_;
  }
  // Leaves the locking to notices(): m_ is not recursive, so taking it here as well would
  // deadlock.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& n : notices()) out.push_back(n.what);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_);
    notices_.clear();
  }

 private:
  void record(const char* what) {
    std::lock_guard<std::mutex> lock(m_);
    notices_.push_back({what, std::this_thread::get_id()});
  }
  mutable std::mutex m_;
  std::vector<Notice> notices_;
};

}  // namespace keystest
