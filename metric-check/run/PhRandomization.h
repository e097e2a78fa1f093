// SPDX-License-Identifier: BSD-2-Clause-Patent
// PhRandomization: the platform hierarchy's authorization replaced, at the
// end of every run past its first object, by 16 fresh random bytes that are
// also left in CMOS.
#pragma once
#include "Uefi/UefiBaseType.h"
#include "tpm/HierarchyControl.h"
#include "tpm/Tpm2NvObject.h"

constexpr UINT16 PH_AUTH_REQUEST_LENGTH_UNKNOWN = 0xFFFF;
constexpr UINT16 PH_AUTH_REQUEST_LENGTH_SHA1 = 20;    // TpmPolicyProtocol byte 6 = 1, or no protocol
constexpr UINT16 PH_AUTH_REQUEST_LENGTH_SHA256 = 32;  // byte 6 = 2
constexpr UINT8 PH_AUTH_DIGEST_SIZE_SHA1 = 1;
constexpr UINT8 PH_AUTH_DIGEST_SIZE_SHA256 = 2;
constexpr UINT16 PH_AUTH_SIZE = 16;
constexpr UINTN PH_AUTH_RDRAND_ATTEMPTS = 10;  // per 32-bit number

// CMOS bank of the authorization copy: index port, data port, first index.
constexpr UINTN PH_AUTH_CMOS_INDEX_PORT = 0x72;
constexpr UINTN PH_AUTH_CMOS_DATA_PORT = 0x73;
constexpr UINT8 PH_AUTH_CMOS_FIRST_INDEX = 0x70;

// The number of random bytes requested; unknown (0xFFFF) at load, then fixed
// at 20 or 32 for the life of the image once TpmPolicyProtocol has named one.
extern UINT16 mPhAuthRequestLength;

/**
  Replaces the platform-hierarchy authorization with 16 random bytes, unless
  TpmPolicyProtocol switches the step off: writes them to CMOS indices 0x70
  to 0x7F (ports 0x72/0x73), then sends HierarchyChangeAuth for
  TPM_RH_PLATFORM with the empty password session. The bytes are cleared
  from memory before return and never logged.

  When the request of mPhAuthRequestLength bytes fails (a request of
  0xFFFF bytes included), the 16 bytes come from a second Tpm2GetRandom of
  exactly 16 bytes, and failing that from RDRAND. With no source delivering,
  CMOS is not written and no authorization is sent: a zero or known value
  would be no authorization at all. The platform hierarchy is switched off
  instead (TPM2_HierarchyControl), so it is not left open under the empty
  password either. The same is done when HierarchyChangeAuth fails.

  @param[in] Tpm2NvObject  The run's first object, used for every command.

  @retval EFI_SUCCESS    The step is switched off, or the bytes were written
                         and HierarchyChangeAuth sent (a failure of it
                         switches the hierarchy off; not reported further).
  @retval EFI_NOT_READY  No source delivered random bytes; the hierarchy was
                         switched off (that command's status is not looked
                         at).
**/
EFI_STATUS PhRandomization(IN TPM2_NV_OBJECT *Tpm2NvObject);
