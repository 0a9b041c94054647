/*
 * Builds configuration envelopes and turns them into configuration objects for the tests to
 * inspect. with and bare both go through envelope, one with a payload and one without; make hands
 * the result to the helper's factory, and as casts the object to a concrete class.
 */
#pragma once

// Envelopes for the configuration tests, an app process with the SDK's log
// at Debug and its lines captured.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/LWLog.h"
#include "platform/foundation/SystemLog.h"
#include "policy/LWConfigurationProtocol.h"
#include "policy/PBLWSchema.h"
#include "policy/PBLWWire.h"
#include "policy/store/LWAppConfigurationsHelper.h"
#include "tests/support/InProcessApp.h"

namespace configtest {

// {typeId, uuid, state} with PAYLOAD (a generated message) as its extension.
template <class V>
PBLWConfiguration envelope(std::int32_t typeId, const std::string& uuid, std::int32_t state, const V* payload) {
  PBLWConfiguration_Builder builder;
  builder->set_type_id(typeId);
  builder->set_uuid(uuid);
  builder->set_state(static_cast<lw::wire::PBLWConfiguration::ConfigurationState>(state));
  if (payload) {
    lwpb::Builder<V> value;
    // The payload is copied, so a test may go on changing its message and build another envelope
    // from it.
    value->CopyFrom(*payload);
    EXPECT_TRUE(builder.setExtension(lwpb::Message<V>::extension(), value.buildPartial()));
  }
  return builder.build().value();
}

inline PBLWConfiguration bare(std::int32_t typeId, const std::string& uuid = "u1", std::int32_t state = 0) {
  // The print type only completes the template; with a null payload it has no effect on the
  // envelope.
  return envelope<lw::wire::PBLWPrintPolicy>(typeId, uuid, state, nullptr);
}

template <class V>
PBLWConfiguration with(const V& payload, const std::string& uuid = "u1", std::int32_t state = 0) {
  // The extension's field number doubles as the type id, so the two cannot disagree.
  return envelope<V>(lwpb::Message<V>::extension().fieldNumber(), uuid, state, &payload);
}

inline pf::Id make(const PBLWConfiguration& m) { return LWAppConfigurationsHelper::createConfigurationFromPB(m); }

template <class T>
std::shared_ptr<T> as(const pf::Id& object) {
  return pf::objectAs<T>(object);
}

class ConfigurationTest : public ::testing::Test {
 protected:
  ConfigurationTest() : app_(options()) { LWLog::setLogLevel(LWLogLevelDebug); }
  static lwtest::InProcessAppOptions options() {
    lwtest::InProcessAppOptions o;
    o.bundleIdentifier = "com.example.host";
    return o;
  }
  // Declared before log_, so the app is set up before the capture starts and torn down after it
  // ends.
  lwtest::InProcessApp app_;
  pf::SystemLogCapture log_;
};

}  // namespace configtest
