// SPDX-License-Identifier: BSD-2-Clause-Patent
// CorvanePlatformSupport's entry: the hash policy and the three platform
// protocols the metric-check driver uses, for platforms that lack them.
#include "Library/DebugLib.h"
#include "Library/PrintLib.h"
#include "Library/UefiLib.h"
#include "PlatformSupportPcd.h"
#include "SetupVariable.h"
#include "Uefi/DriverEntry.h"
#include "kcs/KcsTransport.h"
#include "tpm/Tcg2Info.h"
#include "tpm/TpmPolicy.h"

namespace {

/**
  Logs how installing one protocol went.

  @param[in] What    The protocol.
  @param[in] Status  Its status.
**/
VOID Report(IN CONST CHAR8 *What, IN EFI_STATUS Status) {
  DEBUG((EFI_ERROR(Status) ? DEBUG_ERROR : DEBUG_INFO, "CorvanePlatformSupport: %a %r\n", What, Status));
}

#if !defined(MDEPKG_NDEBUG)
// The gate value that lets Corvane run.
constexpr UINT8 RUN_GATE_OPEN = 11;

// How the entry's line names the policy in force, by where it comes from
// (SETUP_VARIABLE_SOURCE order): with the policy's name (%a) or the failing
// status (%r).
struct POLICY_TEXT {
  CONST CHAR8 *Format;
  BOOLEAN HasPolicy;
};
constexpr POLICY_TEXT mPolicyTexts[] = {
    {"hash policy %a (the platform's Setup)", TRUE},
    {"hash policy %a (Setup created)", TRUE},
    {"no hash policy: the platform's Setup is larger than 384 bytes", FALSE},
    {"no hash policy: Setup unreadable (%r)", FALSE},
    {"no hash policy: Setup not set (%r)", FALSE},
};
static_assert(sizeof(mPolicyTexts) / sizeof(mPolicyTexts[0]) == SetupNotSet + 1, "one text per source");
static_assert(SETUP_VARIABLE_SIZE == 384, "the text names the size");

/**
  Logs in one line the gate's value and the hash policy in force. A closed
  gate or a missing policy, either of which leaves Corvane's run without
  effect, goes out at the error level, so it is never taken for a driver
  that broke.

  @param[in] Policy  What EnsureSetupVariable found or did.
**/
VOID ReportGateAndPolicy(IN CONST SETUP_HASH_POLICY *Policy) {
  CONST POLICY_TEXT &Text = mPolicyTexts[Policy->Source];
  CHAR8 PolicyText[80];
  if (Text.HasPolicy) {
    AsciiSPrint(PolicyText, sizeof(PolicyText), Text.Format, Policy->Policy);
  } else {
    AsciiSPrint(PolicyText, sizeof(PolicyText), Text.Format, Policy->Status);
  }
  UINT8 Gate = 0;
  EFI_STATUS GateStatus = CorvanePlatformSupportRunGate(&Gate);
  CHAR8 GateText[40];
  if (EFI_ERROR(GateStatus)) {
    AsciiSPrint(GateText, sizeof(GateText), "unknown (%r)", GateStatus);
  } else {
    AsciiSPrint(GateText, sizeof(GateText), "%d", (INT32)Gate);
  }
  BOOLEAN Effective = !EFI_ERROR(GateStatus) && Gate == RUN_GATE_OPEN && Text.HasPolicy;
  DEBUG((Effective ? DEBUG_INFO : DEBUG_ERROR, "CorvanePlatformSupport: run gate %a, %a%a\n", GateText, PolicyText,
         Text.HasPolicy ? "" : ", Corvane's digests stay zero"));
}
#endif

/**
  Makes sure Corvane has a hash policy, and says which (a build without
  prints, MDEPKG_NDEBUG, leaves the line and its formatting out).
**/
VOID SetUpHashPolicyAndReport(VOID) {
  SETUP_HASH_POLICY Policy;
  EnsureSetupVariable(&Policy);
#if !defined(MDEPKG_NDEBUG)
  ReportGateAndPolicy(&Policy);
#endif
}

}  // namespace

/**
  Driver entry. The hash policy comes first: Corvane's depex waits for
  TpmPolicyProtocol, so Corvane cannot run before Setup is there. Each
  protocol is installed on its own; one that cannot be is logged and the
  others still go in. The TPM information follows TCG2 when TCG2 comes later.

  @param[in] ImageHandle  The image.
  @param[in] SystemTable  The system table.

  @retval EFI_SUCCESS  Always: the image stays loaded, it owns the interfaces
                       it installed and the notification it registered.
**/
EFI_DRIVER_ENTRY_POINT(CorvanePlatformSupportEntry) {
  UefiLibConstructor(ImageHandle, SystemTable);
  SetUpHashPolicyAndReport();
  Report("TpmPolicyProtocol", InstallTpmPolicy());
  Report("QelTcg2InfoProtocol", InstallTcg2Info());
  Report("IpmiTransport", InstallKcsTransport());
  return EFI_SUCCESS;
}
