// SPDX-License-Identifier: BSD-2-Clause-Patent
// The hash policy Corvane reads from the Setup variable: the platform's own
// Setup as it is, or a volatile one made from PcdCorvaneHashPolicy when the
// platform has none.
#pragma once
#include "Uefi/UefiBaseType.h"

// The Setup variable as Corvane reads it: into 384 bytes, the policy byte at
// offset 52, 1 selecting SHA-256 and any other value SM3.
constexpr UINTN SETUP_VARIABLE_SIZE = 384;
constexpr UINTN SETUP_HASH_POLICY_BYTE = 52;
constexpr UINT8 SETUP_HASH_POLICY_SHA256_VALUE = 1;

// Where the policy in force comes from.
// The last three leave Corvane without a policy: its digests stay zero.
enum SETUP_VARIABLE_SOURCE {
  SetupOfThePlatform,  // the platform's own Setup, not touched
  SetupCreated,        // none was there: a volatile one was set
  SetupTooLarge,       // the platform's own, larger than Corvane reads
  SetupUnreadable,     // GetVariable failed otherwise
  SetupNotSet          // none was there and SetVariable failed
};

typedef struct {
  SETUP_VARIABLE_SOURCE Source;
  // The policy Corvane applies ("SM3" or "SHA-256"); NULL without one.
  CONST CHAR8 *Policy;
  // The status of the read, or of the write when one was made.
  EFI_STATUS Status;
} SETUP_HASH_POLICY;

/**
  Makes sure Corvane finds a hash policy: a Setup variable that exists is
  left as it is; when there is none (EFI_NOT_FOUND), a volatile one
  (boot-service and runtime access, 384 bytes, zero but for byte 52 from
  PcdCorvaneHashPolicy) is set.

  @param[out] Result  Where the policy comes from and which one it is.

  @retval EFI_SUCCESS  Setup exists or was created; Result names the policy.
  @retval other        No usable Setup (read or write failed, or too large
                       for Corvane's read); Result->Status says why.
**/
EFI_STATUS EnsureSetupVariable(OUT SETUP_HASH_POLICY *Result);
