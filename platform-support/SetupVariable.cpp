// SPDX-License-Identifier: BSD-2-Clause-Patent
// The Setup variable for Corvane's hash policy on platforms without one.
#include "SetupVariable.h"

#include "Guid/Variables.h"
#include "Library/BaseMemoryLib.h"
#include "Library/UefiLib.h"
#include "PlatformSupportPcd.h"

namespace {

constexpr CHAR16 SETUP_NAME[] = u"Setup";

/**
  @param[in] Bytes  Setup's bytes.
  @param[in] Size   How many.

  @return The policy Corvane's rule gives them: SHA-256 only for byte 52 = 1.
**/
CONST CHAR8 *PolicyOf(IN CONST UINT8 *Bytes, IN UINTN Size) {
  return Size > SETUP_HASH_POLICY_BYTE && Bytes[SETUP_HASH_POLICY_BYTE] == SETUP_HASH_POLICY_SHA256_VALUE ? "SHA-256"
                                                                                                        : "SM3";
}

}  // namespace

EFI_STATUS EnsureSetupVariable(OUT SETUP_HASH_POLICY *Result) {
  Result->Source = SetupUnreadable;
  Result->Policy = NULL;
  // Cleared, so a short Setup never leaves byte 52 to chance.
  UINT8 Setup[SETUP_VARIABLE_SIZE];
  SetMem(Setup, sizeof(Setup), 0);
  UINTN Size = sizeof(Setup);
  // Read as Corvane reads it, so "usable" here means usable there.
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(SETUP_NAME), &gSetupVariableGuid, NULL, &Size, Setup);
  if (Status == EFI_SUCCESS) {
    Result->Source = SetupOfThePlatform;
    Result->Policy = PolicyOf(Setup, Size);
  } else if (Status == EFI_BUFFER_TOO_SMALL) {
    Result->Source = SetupTooLarge;
  } else if (Status == EFI_NOT_FOUND) {
    Setup[SETUP_HASH_POLICY_BYTE] = CorvanePlatformSupportHashPolicy();
    Status = gRT->SetVariable(const_cast<CHAR16 *>(SETUP_NAME), &gSetupVariableGuid,
                              EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(Setup), Setup);
    Result->Source = SetupNotSet;
    if (!EFI_ERROR(Status)) {
      Result->Source = SetupCreated;
      Result->Policy = PolicyOf(Setup, sizeof(Setup));
    }
  }
  Result->Status = Status;
  return Status;
}
