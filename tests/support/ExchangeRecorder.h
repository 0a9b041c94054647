#pragma once

// Exchanges OS methods in a test as a hook would, each with a body that
// records that it ran and calls the original: a test then drives the user's
// action and checks that the flow reached the exchanged method.
//
//   lwtest::recordExchange(cls, pf::msg::UIActivityViewController::performActivity);
//   ... drive ...
//   EXPECT_TRUE(lwtest::reached("_performActivity:"));
//
// An exchange is made once per class and selector for the whole test binary.

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Replacement.h"

namespace lwtest {

struct ExchangeLog {
  std::mutex mutex;
  std::vector<std::string> hits;
  std::set<std::pair<const pf::Class*, std::string>> exchanged;
  static ExchangeLog& get() {
    static auto* log = new ExchangeLog();
    return *log;
  }
};

inline void clearReached() {
  auto& log = ExchangeLog::get();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.hits.clear();
}

inline bool reached(const std::string& selector) {
  auto& log = ExchangeLog::get();
  std::lock_guard<std::mutex> lock(log.mutex);
  for (const auto& hit : log.hits)
    if (hit == selector) return true;
  return false;
}

inline void noteReached(const std::string& selector) {
  auto& log = ExchangeLog::get();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.hits.push_back(selector);
}

// Exchanges MESSAGE on CLS with BODY_FOR(replacement), which answers the
// replacement body; false when it was exchanged before.
template <class Sig, pf::MessageKind K, class BodyFor>
bool exchangeWith(pf::Class* cls, const pf::Message<Sig, K>& message, BodyFor bodyFor) {
  auto& log = ExchangeLog::get();
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    if (!log.exchanged.insert({cls, message.name()}).second) return false;
  }
  auto* replacement = new pf::Replacement<Sig, K>(message, "test_original_");
  EXPECT_TRUE(replacement->addTo(cls, bodyFor(*replacement))) << message.name();
  EXPECT_TRUE(pf::exchangeMethods(cls, message, replacement->original())) << message.name();
  return true;
}

namespace detail {
template <class Self, class Sig, pf::MessageKind K>
struct Recorder;
template <class Self, class R, class... A, pf::MessageKind K>
struct Recorder<Self, R(A...), K> {
  static auto body(const pf::Replacement<R(A...), K>& replacement) {
    return [&replacement](Self* self, pf::Sel, const std::decay_t<A>&... args) -> std::decay_t<R> {
      noteReached(std::string(replacement.target().name()));
      return replacement.original()(self, args...);
    };
  }
};
}  // namespace detail

// Exchanges MESSAGE on CLS with a body that records the selector and calls the original.
template <class Sig, pf::MessageKind K>
void recordExchange(pf::Class* cls, const pf::Message<Sig, K>& message) {
  using Self = std::conditional_t<K == pf::MessageKind::Class, pf::Class, pf::Object>;
  exchangeWith(cls, message, [](const pf::Replacement<Sig, K>& r) { return detail::Recorder<Self, Sig, K>::body(r); });
}

}  // namespace lwtest
