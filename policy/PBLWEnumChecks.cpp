/*
 * Offers the schema's generated enum checks as plain C functions, each telling whether a raw
 * number is a declared value of one enum. They keep no state and pass straight through to the
 * generated code, which accepts exactly the declared numbers, so a gap between two of them is
 * refused as well.
 */
#include "policy/PBLWSchema.h"

extern "C" {

// Takes a raw int32_t so that a number can be tested before it is cast to the enum. With C linkage
// the bare name is the symbol and overloads are impossible, hence the message and enum in each
// name.
bool PBLWConfiguration_ConfigurationStateIsValidValue(int32_t value) {
  return lw::wire::PBLWConfiguration_ConfigurationState_IsValid(value);
}
bool PBLWDocumentInteractionPolicy_PolicyTypeIsValidValue(int32_t value) {
  return lw::wire::PBLWDocumentInteractionPolicy_PolicyType_IsValid(value);
}
bool PBLWClipboardPolicy_PolicyTypeIsValidValue(int32_t value) {
  return lw::wire::PBLWClipboardPolicy_PolicyType_IsValid(value);
}
bool PBLWPrintPolicy_PolicyTypeIsValidValue(int32_t value) {
  return lw::wire::PBLWPrintPolicy_PolicyType_IsValid(value);
}
bool PBLWAuthPolicy_PolicyTypeIsValidValue(int32_t value) { return lw::wire::PBLWAuthPolicy_PolicyType_IsValid(value); }
bool PBLWTunnelingPolicy_CertificateTypeIsValidValue(int32_t value) {
  return lw::wire::PBLWTunnelingPolicy_CertificateType_IsValid(value);
}
bool PBLWTunnelingPolicy_PBRule_ServiceTypeIsValidValue(int32_t value) {
  return lw::wire::PBLWTunnelingPolicy_PBRule_ServiceType_IsValid(value);
}
bool PBLWPasscodePolicy_PolicyTypeIsValidValue(int32_t value) {
  return lw::wire::PBLWPasscodePolicy_PolicyType_IsValid(value);
}
// The three passcode checks are not interchangeable: each knows only its own enum, and a number
// valid in one may be missing from another.
bool PBLWPasscodePolicy_PasscodeTypeIsValidValue(int32_t value) {
  return lw::wire::PBLWPasscodePolicy_PasscodeType_IsValid(value);
}
bool PBLWPasscodePolicy_AuthenticationMechanismTypeIsValidValue(int32_t value) {
  return lw::wire::PBLWPasscodePolicy_AuthenticationMechanismType_IsValid(value);
}
bool PBLWScreenCapturePolicy_PolicyTypeIsValidValue(int32_t value) {
  return lw::wire::PBLWScreenCapturePolicy_PolicyType_IsValid(value);
}
bool PBLWEncryptionPolicy_PolicyTypeIsValidValue(int32_t value) {
  return lw::wire::PBLWEncryptionPolicy_PolicyType_IsValid(value);
}
// Tests one declared mask, not a set of bits: if 1 and 2 were declared but 3 was not, the
// combination 1 | 2 would be refused.
bool PBLWAgentCapabilitiesPolicy_CapabilityBitMasksIsValidValue(int32_t value) {
  return lw::wire::PBLWAgentCapabilitiesPolicy_CapabilityBitMasks_IsValid(value);
}
bool PBLWManaged_PolicyTypeIsValidValue(int32_t value) { return lw::wire::PBLWManaged_PolicyType_IsValid(value); }
bool PBLWLocalCompliancePolicy_PolicyTypeIsValidValue(int32_t value) {
  return lw::wire::PBLWLocalCompliancePolicy_PolicyType_IsValid(value);
}
bool PBLWLocalCompliancePolicy_ActionTypeIsValidValue(int32_t value) {
  return lw::wire::PBLWLocalCompliancePolicy_ActionType_IsValid(value);
}
bool PBLWDragAndDropPolicy_PolicyTypeIsValidValue(int32_t value) {
  return lw::wire::PBLWDragAndDropPolicy_PolicyType_IsValid(value);
}
bool PBLWReport_ConsolidationRuleIsValidValue(int32_t value) {
  return lw::wire::PBLWReport_ConsolidationRule_IsValid(value);
}
bool PBLWAppCheckin_CommandTypeIsValidValue(int32_t value) {
  return lw::wire::PBLWAppCheckin_CommandType_IsValid(value);
}

}  // extern "C"
