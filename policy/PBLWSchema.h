/*
 * Binds the generated lw::wire classes to the typed layer. Each message gets two global aliases,
 * one over lwpb::Message and one over lwpb::Builder, and a nested message keeps the underscore
 * form of its generated name. The aliases create no new types, so an overload or specialization
 * for lwpb::Message<T> applies to its alias as well. A trait marks the messages that may serve as
 * extension values, and C functions check raw numbers against the enums before a caller casts
 * them. The global PBLW names match those inside lw::wire, so a using-directive for that namespace
 * makes the unqualified names ambiguous.
 */
#pragma once

// Every message of the wire schema under its own name, with its builder
// (`PBLWConfiguration`, `PBLWConfiguration_Builder`), the extension value
// types, and the exported enum check functions.

#include <cstdint>

#include "base/LWExport.h"
#include "policy/LanternwayRoot.h"
#include "policy/LanternwaySchema.pb.h"
#include "policy/PBLWMessage.h"

namespace lwpb {

// These specializations must be visible before any code asks the trait about the same types.
// Specializing a template after it was implicitly instantiated for that type is an error the
// compiler need not report, so keep them ahead of anything here that would use the trait.
template <>
struct IsExtensionValue<lw::wire::PBLWDocumentInteractionPolicy> : std::true_type {};
// The match is on the exact generated class. A const-qualified type, a reference or the
// lwpb::Message wrapper around it does not select this entry, so generic code has to strip those
// before asking.
template <>
struct IsExtensionValue<lw::wire::PBLWClipboardPolicy> : std::true_type {};
// Inheriting from std::true_type makes the answer a compile-time constant, usable in static_assert
// or overload selection with no run-time lookup.
template <>
struct IsExtensionValue<lw::wire::PBLWPrintPolicy> : std::true_type {};
template <>
struct IsExtensionValue<lw::wire::PBLWAuthPolicy> : std::true_type {};
// Marking a message does not mark the messages nested in it: PBLWTunnelingPolicy_PBRule,
// PBLWTunnelingPolicy_PBTollenInfo and PBLWTunnelingPolicy_PBHeaderLine have aliases below but no
// entry here. The same holds for the nested messages of the local compliance, client TLS and
// analytics types.
template <>
struct IsExtensionValue<lw::wire::PBLWTunnelingPolicy> : std::true_type {};
template <>
struct IsExtensionValue<lw::wire::PBLWAppConfigPolicy> : std::true_type {};
template <>
struct IsExtensionValue<lw::wire::PBLWPasscodePolicy> : std::true_type {};
template <>
struct IsExtensionValue<lw::wire::PBLWScreenCapturePolicy> : std::true_type {};
template <>
struct IsExtensionValue<lw::wire::PBLWEncryptionPolicy> : std::true_type {};
template <>
struct IsExtensionValue<lw::wire::PBLWAgentCapabilitiesPolicy> : std::true_type {};
template <>
struct IsExtensionValue<lw::wire::PBLWManaged> : std::true_type {};
template <>
struct IsExtensionValue<lw::wire::PBLWLockdownPolicy> : std::true_type {};
template <>
struct IsExtensionValue<lw::wire::PBLWLocalCompliancePolicy> : std::true_type {};
template <>
struct IsExtensionValue<lw::wire::PBLWDragAndDropPolicy> : std::true_type {};
template <>
struct IsExtensionValue<lw::wire::PBLWClientTLSConfiguration> : std::true_type {};
// From here on the entries are the individual reports. PBLWReport, PBLWReports and
// PBLWAppReportsCollection have aliases but no entry.
template <>
struct IsExtensionValue<lw::wire::PBLWAppVersionReport> : std::true_type {};
template <>
struct IsExtensionValue<lw::wire::PBLWAppConfigurationsReport> : std::true_type {};
template <>
struct IsExtensionValue<lw::wire::PBLWAppAnalyticsReport> : std::true_type {};
template <>
struct IsExtensionValue<lw::wire::PBLWAppQuorvaneReport> : std::true_type {};
// An alias alone does not make a message an extension value: PBLWConfiguration,
// PBLWAppVerification and PBLWAppCheckin, for example, are aliased without being marked. A new
// extension value type needs both its aliases and its own entry in this list.
template <>
struct IsExtensionValue<lw::wire::PBLWAgentConfigurationsReport> : std::true_type {};

}  // namespace lwpb

using PBLWAppIdentification = lwpb::Message<lw::wire::PBLWAppIdentification>;
using PBLWAppIdentification_Builder = lwpb::Builder<lw::wire::PBLWAppIdentification>;
using PBLWAppConfigurationsCollection = lwpb::Message<lw::wire::PBLWAppConfigurationsCollection>;
using PBLWAppConfigurationsCollection_Builder = lwpb::Builder<lw::wire::PBLWAppConfigurationsCollection>;
using PBLWAppConfigurations = lwpb::Message<lw::wire::PBLWAppConfigurations>;
using PBLWAppConfigurations_Builder = lwpb::Builder<lw::wire::PBLWAppConfigurations>;
using PBLWConfiguration = lwpb::Message<lw::wire::PBLWConfiguration>;
using PBLWConfiguration_Builder = lwpb::Builder<lw::wire::PBLWConfiguration>;
using PBLWDocumentInteractionPolicy = lwpb::Message<lw::wire::PBLWDocumentInteractionPolicy>;
using PBLWDocumentInteractionPolicy_Builder = lwpb::Builder<lw::wire::PBLWDocumentInteractionPolicy>;
using PBLWClipboardPolicy = lwpb::Message<lw::wire::PBLWClipboardPolicy>;
using PBLWClipboardPolicy_Builder = lwpb::Builder<lw::wire::PBLWClipboardPolicy>;
using PBLWPrintPolicy = lwpb::Message<lw::wire::PBLWPrintPolicy>;
using PBLWPrintPolicy_Builder = lwpb::Builder<lw::wire::PBLWPrintPolicy>;
using PBLWAuthPolicy = lwpb::Message<lw::wire::PBLWAuthPolicy>;
using PBLWAuthPolicy_Builder = lwpb::Builder<lw::wire::PBLWAuthPolicy>;
using PBLWAppVerification = lwpb::Message<lw::wire::PBLWAppVerification>;
using PBLWAppVerification_Builder = lwpb::Builder<lw::wire::PBLWAppVerification>;
using PBLWTunnelingPolicy = lwpb::Message<lw::wire::PBLWTunnelingPolicy>;
using PBLWTunnelingPolicy_Builder = lwpb::Builder<lw::wire::PBLWTunnelingPolicy>;
using PBLWTunnelingPolicy_PBRule = lwpb::Message<lw::wire::PBLWTunnelingPolicy_PBRule>;
using PBLWTunnelingPolicy_PBRule_Builder = lwpb::Builder<lw::wire::PBLWTunnelingPolicy_PBRule>;
using PBLWTunnelingPolicy_PBTollenInfo = lwpb::Message<lw::wire::PBLWTunnelingPolicy_PBTollenInfo>;
using PBLWTunnelingPolicy_PBTollenInfo_Builder = lwpb::Builder<lw::wire::PBLWTunnelingPolicy_PBTollenInfo>;
using PBLWTunnelingPolicy_PBHeaderLine = lwpb::Message<lw::wire::PBLWTunnelingPolicy_PBHeaderLine>;
using PBLWTunnelingPolicy_PBHeaderLine_Builder = lwpb::Builder<lw::wire::PBLWTunnelingPolicy_PBHeaderLine>;
using PBLWAppConfigPolicy = lwpb::Message<lw::wire::PBLWAppConfigPolicy>;
using PBLWAppConfigPolicy_Builder = lwpb::Builder<lw::wire::PBLWAppConfigPolicy>;
using PBLWPasscodePolicy = lwpb::Message<lw::wire::PBLWPasscodePolicy>;
using PBLWPasscodePolicy_Builder = lwpb::Builder<lw::wire::PBLWPasscodePolicy>;
using PBLWScreenCapturePolicy = lwpb::Message<lw::wire::PBLWScreenCapturePolicy>;
using PBLWScreenCapturePolicy_Builder = lwpb::Builder<lw::wire::PBLWScreenCapturePolicy>;
using PBLWEncryptionPolicy = lwpb::Message<lw::wire::PBLWEncryptionPolicy>;
using PBLWEncryptionPolicy_Builder = lwpb::Builder<lw::wire::PBLWEncryptionPolicy>;
using PBLWAgentCapabilitiesPolicy = lwpb::Message<lw::wire::PBLWAgentCapabilitiesPolicy>;
using PBLWAgentCapabilitiesPolicy_Builder = lwpb::Builder<lw::wire::PBLWAgentCapabilitiesPolicy>;
using PBLWManaged = lwpb::Message<lw::wire::PBLWManaged>;
using PBLWManaged_Builder = lwpb::Builder<lw::wire::PBLWManaged>;
using PBLWLockdownPolicy = lwpb::Message<lw::wire::PBLWLockdownPolicy>;
using PBLWLockdownPolicy_Builder = lwpb::Builder<lw::wire::PBLWLockdownPolicy>;
using PBLWLocalCompliancePolicy = lwpb::Message<lw::wire::PBLWLocalCompliancePolicy>;
using PBLWLocalCompliancePolicy_Builder = lwpb::Builder<lw::wire::PBLWLocalCompliancePolicy>;
using PBLWLocalCompliancePolicy_PBLocalComplianceSetting =
    lwpb::Message<lw::wire::PBLWLocalCompliancePolicy_PBLocalComplianceSetting>;
using PBLWLocalCompliancePolicy_PBLocalComplianceSetting_Builder =
    lwpb::Builder<lw::wire::PBLWLocalCompliancePolicy_PBLocalComplianceSetting>;
using PBLWDragAndDropPolicy = lwpb::Message<lw::wire::PBLWDragAndDropPolicy>;
using PBLWDragAndDropPolicy_Builder = lwpb::Builder<lw::wire::PBLWDragAndDropPolicy>;
using PBLWClientTLSConfiguration = lwpb::Message<lw::wire::PBLWClientTLSConfiguration>;
using PBLWClientTLSConfiguration_Builder = lwpb::Builder<lw::wire::PBLWClientTLSConfiguration>;
using PBLWClientTLSConfiguration_PBClientTLSEntry =
    lwpb::Message<lw::wire::PBLWClientTLSConfiguration_PBClientTLSEntry>;
using PBLWClientTLSConfiguration_PBClientTLSEntry_Builder =
    lwpb::Builder<lw::wire::PBLWClientTLSConfiguration_PBClientTLSEntry>;
using PBLWReport = lwpb::Message<lw::wire::PBLWReport>;
using PBLWReport_Builder = lwpb::Builder<lw::wire::PBLWReport>;
using PBLWReports = lwpb::Message<lw::wire::PBLWReports>;
using PBLWReports_Builder = lwpb::Builder<lw::wire::PBLWReports>;
using PBLWAppReportsCollection = lwpb::Message<lw::wire::PBLWAppReportsCollection>;
using PBLWAppReportsCollection_Builder = lwpb::Builder<lw::wire::PBLWAppReportsCollection>;
using PBLWAppVersionReport = lwpb::Message<lw::wire::PBLWAppVersionReport>;
using PBLWAppVersionReport_Builder = lwpb::Builder<lw::wire::PBLWAppVersionReport>;
using PBLWAppConfigurationsReport = lwpb::Message<lw::wire::PBLWAppConfigurationsReport>;
using PBLWAppConfigurationsReport_Builder = lwpb::Builder<lw::wire::PBLWAppConfigurationsReport>;
using PBLWAppAnalyticsReport = lwpb::Message<lw::wire::PBLWAppAnalyticsReport>;
using PBLWAppAnalyticsReport_Builder = lwpb::Builder<lw::wire::PBLWAppAnalyticsReport>;
using PBLWAppAnalyticsReport_PBLWAppSessionInformation =
    lwpb::Message<lw::wire::PBLWAppAnalyticsReport_PBLWAppSessionInformation>;
using PBLWAppAnalyticsReport_PBLWAppSessionInformation_Builder =
    lwpb::Builder<lw::wire::PBLWAppAnalyticsReport_PBLWAppSessionInformation>;
using PBLWAppAnalyticsReport_PBLWCustomAnalytic = lwpb::Message<lw::wire::PBLWAppAnalyticsReport_PBLWCustomAnalytic>;
using PBLWAppAnalyticsReport_PBLWCustomAnalytic_Builder =
    lwpb::Builder<lw::wire::PBLWAppAnalyticsReport_PBLWCustomAnalytic>;
using PBLWAppAnalyticsReport_PBLWCustomAnalytic_PBLWCustomAnalyticEntry =
    lwpb::Message<lw::wire::PBLWAppAnalyticsReport_PBLWCustomAnalytic_PBLWCustomAnalyticEntry>;
using PBLWAppAnalyticsReport_PBLWCustomAnalytic_PBLWCustomAnalyticEntry_Builder =
    lwpb::Builder<lw::wire::PBLWAppAnalyticsReport_PBLWCustomAnalytic_PBLWCustomAnalyticEntry>;
using PBLWAppQuorvaneReport = lwpb::Message<lw::wire::PBLWAppQuorvaneReport>;
using PBLWAppQuorvaneReport_Builder = lwpb::Builder<lw::wire::PBLWAppQuorvaneReport>;
using PBLWAgentConfigurationsReport = lwpb::Message<lw::wire::PBLWAgentConfigurationsReport>;
using PBLWAgentConfigurationsReport_Builder = lwpb::Builder<lw::wire::PBLWAgentConfigurationsReport>;
using PBLWAppCheckin = lwpb::Message<lw::wire::PBLWAppCheckin>;
using PBLWAppCheckin_Builder = lwpb::Builder<lw::wire::PBLWAppCheckin>;
using PBLWAppCheckinResponse = lwpb::Message<lw::wire::PBLWAppCheckinResponse>;
using PBLWAppCheckinResponse_Builder = lwpb::Builder<lw::wire::PBLWAppCheckinResponse>;

// Each answers true exactly for the values of its enum (every negative value
// is refused).
extern "C" {
// C linkage leaves the namespace and the parameter types out of the symbol, so each name must be
// unique in the whole program. These names are also exported, and renaming one breaks binaries
// already linked against it.
LW_EXPORT bool PBLWConfiguration_ConfigurationStateIsValidValue(int32_t value);
// PolicyType is a separate enum in each message that has one. A number accepted here may be
// refused by another message's check, so use the one that belongs to the message holding the
// field.
LW_EXPORT bool PBLWDocumentInteractionPolicy_PolicyTypeIsValidValue(int32_t value);
// Zero gets no special treatment: it passes only if the enum declares it.
LW_EXPORT bool PBLWClipboardPolicy_PolicyTypeIsValidValue(int32_t value);
LW_EXPORT bool PBLWPrintPolicy_PolicyTypeIsValidValue(int32_t value);
// The argument is the value after narrowing to int32. A varint of 4294967297 (2^32 + 1) has low 32
// bits of 1 and is checked as 1, while low bits of 0xFFFFFFFF become -1 and are refused.
LW_EXPORT bool PBLWAuthPolicy_PolicyTypeIsValidValue(int32_t value);
// This enum belongs to the policy itself, whereas the next one belongs to the nested PBRule
// message, which is why its name has one more part.
LW_EXPORT bool PBLWTunnelingPolicy_CertificateTypeIsValidValue(int32_t value);
LW_EXPORT bool PBLWTunnelingPolicy_PBRule_ServiceTypeIsValidValue(int32_t value);
// PBLWPasscodePolicy has three enums, each with its own check. All three take a plain int32_t, so
// the compiler cannot catch a value handed to the wrong one.
LW_EXPORT bool PBLWPasscodePolicy_PolicyTypeIsValidValue(int32_t value);
LW_EXPORT bool PBLWPasscodePolicy_PasscodeTypeIsValidValue(int32_t value);
LW_EXPORT bool PBLWPasscodePolicy_AuthenticationMechanismTypeIsValidValue(int32_t value);
LW_EXPORT bool PBLWScreenCapturePolicy_PolicyTypeIsValidValue(int32_t value);
LW_EXPORT bool PBLWEncryptionPolicy_PolicyTypeIsValidValue(int32_t value);
// Tests one declared value, not a combination. If an enum declares 1 and 2 but not 3, then 1 | 2 =
// 3 is refused, so a combined mask has to be taken apart and checked bit by bit.
LW_EXPORT bool PBLWAgentCapabilitiesPolicy_CapabilityBitMasksIsValidValue(int32_t value);
LW_EXPORT bool PBLWManaged_PolicyTypeIsValidValue(int32_t value);
// Some marked types, such as PBLWAppConfigPolicy and PBLWLockdownPolicy, have no check in this
// list; another message's PolicyType check is no substitute for them.
LW_EXPORT bool PBLWLocalCompliancePolicy_PolicyTypeIsValidValue(int32_t value);
// Separate from the PolicyType check above: a setting that carries both a policy type and an
// action type needs both calls.
LW_EXPORT bool PBLWLocalCompliancePolicy_ActionTypeIsValidValue(int32_t value);
LW_EXPORT bool PBLWDragAndDropPolicy_PolicyTypeIsValidValue(int32_t value);
LW_EXPORT bool PBLWReport_ConsolidationRuleIsValidValue(int32_t value);
// True means only that the enum declares the number; it says nothing about whether the command
// suits the message's other fields.
LW_EXPORT bool PBLWAppCheckin_CommandTypeIsValidValue(int32_t value);
}
