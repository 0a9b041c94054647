// The text description: field names, nesting, extensions in place, unknown
// fields by number, and secret fields shown by name only.

#include <gtest/gtest.h>

#include "SchemaRegistry.h"
#include "SchemaTestSupport.h"
#include "policy/PBLWSchema.h"

using schematest::fromHex;
using schematest::root;

// Description order is decided by which message owns a field. The tunnelling policy's fields
// appear at the envelope's own indentation, with no wrapper line around them, and its unknown
// field 7 is printed before the envelope's unknown fields 6 and 115. That is why "7: 9" comes
// ahead of "6: 7".
TEST(Description, FieldsNestingExtensionsAndUnknownFields) {
  // Envelope 104 with a tunnelling policy (header line, rule, tag, type 9
  // out of range) and an unknown varint 6 and extension 115.
  const std::string wire = fromHex(
      "08 68 12 01 30 20 01 "
      "C2 06 17 0A 06 0A 01 6B 12 01 76 22 08 0A 01 61 10 01 1A 01 62 32 01 74 38 09 "
      "30 07 9A 07 02 08 05");
  auto config = PBLWConfiguration::parseFromData(wire, root()).value();
  // An unknown varint shows its value, while an unknown length-delimited field shows only its
  // size. The two payload bytes 08 05 of field 115 therefore become "<2 bytes>".
  EXPECT_EQ(config.description(),
            "typeId: 104\n"
            "uuid: 0\n"
            "state: 1\n"
            "headerLines {\n"
            "  headerKey: k\n"
            "  headerValue: v\n"
            "}\n"
            "rules {\n"
            "  domainRegexPattern: a\n"
            "  port: 1\n"
            "  service: b\n"
            "}\n"
            "clientCertTag: t\n"
            "7: 9\n"
            "6: 7\n"
            "115: <2 bytes>\n");

  std::string indented;
  config.writeDescriptionTo(indented, "    ");
  // Seventeen characters are four spaces, the eleven of "typeId: 104", a newline and one more
  // space. That last space shows that the indent is applied again on the second line.
  EXPECT_EQ(indented.substr(0, 17), "    typeId: 104\n ");
}

// The setters run in a different order from the expected lines: minimumLength is set last but
// printed second. Enums and booleans come out as numbers, strings without quotes, and a repeated
// field gives one line per element in the order added, zero values included.
TEST(Description, ValueForms) {
  PBLWPasscodePolicy_Builder b;
  b->set_required(lw::wire::PBLWPasscodePolicy::PasscodeRequired);
  b->set_lock_lanternway_container_on_device_lock(true);
  b->set_enforce_passcode_strength(false);
  b->add_auth_mechanisms(lw::wire::PBLWPasscodePolicy::AuthenticationMechanismDevice);
  b->add_auth_mechanisms(lw::wire::PBLWPasscodePolicy::AuthenticationMechanism0);
  b->add_i_osapis_for_monitoring_device_lock_state("com.example.lock");
  b->set_minimum_length(-2);
  EXPECT_EQ(b.build()->description(),
            "required: 1\n"
            "minimumLength: -2\n"
            "authMechanisms: 1\n"
            "authMechanisms: 0\n"
            "enforcePasscodeStrength: 0\n"
            "lockLanternwayContainerOnDeviceLock: 1\n"
            "iOsapisForMonitoringDeviceLockState: com.example.lock\n");

  PBLWTunnelingPolicy_PBTollenInfo_Builder gateway;
  gateway->set_id(-5);
  // Bytes fields print as lower-case hex in groups of four bytes, so five bytes give one full
  // group and a remainder of "02".
  gateway->set_tollen_cert(fromHex("30 82 01 0A 02"));
  EXPECT_EQ(gateway.build()->description(), "id: -5\ntollenCert: <3082010a 02>\n");
}

TEST(Description, SecretFieldsShowTheirNameOnly) {
  // One value goes into every secret field, so a single search of the text covers them all.
  const std::string key = "K3y-S3cr3t";
  PBLWTunnelingPolicy_Builder tunnel;
  tunnel->set_client_cert(key);
  tunnel->set_client_cert_password(key);
  PBLWClipboardPolicy_Builder clip;
  clip->set_secure_pasteboard_keys(key);
  PBLWAppConfigPolicy_Builder app;
  app->set_configuration(key);
  PBLWPasscodePolicy_Builder pass;
  pass->set_activity_pasteboard_key(key);
  // The pasteboard name is the counterexample: it sits in the same policy as a secret field but
  // must still print its value.
  pass->set_activity_pasteboard_name("board");
  PBLWAgentCapabilitiesPolicy_Builder caps;
  caps->set_derived_credential_data(key);

  PBLWConfiguration_Builder env;
  env->set_type_id(104);
  env->set_uuid("0");
  env->set_state(lw::wire::PBLWConfiguration::ConfigurationStatePending);
  // Five policies with different field numbers share one envelope, so each secret has to be hidden
  // by the description of the policy that holds it.
  ASSERT_TRUE(env.setExtension(PBLWTunnelingPolicy::extension(), tunnel.build().value()));
  ASSERT_TRUE(env.setExtension(PBLWClipboardPolicy::extension(), clip.build().value()));
  ASSERT_TRUE(env.setExtension(PBLWAppConfigPolicy::extension(), app.build().value()));
  ASSERT_TRUE(env.setExtension(PBLWPasscodePolicy::extension(), pass.build().value()));
  ASSERT_TRUE(env.setExtension(PBLWAgentCapabilitiesPolicy::extension(), caps.build().value()));
  auto config = env.build().value();

  const std::string text = config.description();
  EXPECT_EQ(text.find(key), std::string::npos) << text;
  // "K3" is 4B 33 in hex. These are the first two bytes of the key, so the space after each
  // four-byte group could not split them.
  EXPECT_EQ(text.find("4b33"), std::string::npos) << text;  // nor as hex
  // Absence of the key alone would also pass if the fields were dropped from the text, so each
  // name must be present next to its marker.
  for (const char* line :
       {"securePasteboardKeys: <secret>\n", "clientCert: <secret>\n", "clientCertPassword: <secret>\n",
        "configuration: <secret>\n", "activityPasteboardKey: <secret>\n", "derivedCredentialData: <secret>\n",
        "activityPasteboardName: board\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }

  // Read without the registry the policies are unknown fields: still hidden.
  auto opaque = PBLWConfiguration::parseFromData(config.data()).value();
  EXPECT_EQ(opaque.description().find(key), std::string::npos);

  // Inside a report too.
  PBLWAppConfigurationsReport_Builder report;
  *report->add_configurations() = config.pb();
  // The configuration is now a nested message of a report, so hiding has to work through nested
  // printing as well as at the top level.
  EXPECT_EQ(report.build()->description().find(key), std::string::npos);
}
