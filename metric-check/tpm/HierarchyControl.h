// SPDX-License-Identifier: BSD-2-Clause-Patent
// TPM2_HierarchyControl: the run's last resort when no random bytes are to
// be had for a new platform authorization.
#pragma once
#include "Uefi/UefiBaseType.h"
#include "tpm/Tpm2NvObject.h"

/**
  Sends TPM2_HierarchyControl for TPM_RH_PLATFORM with state NO, authorized
  by the platform hierarchy with the empty password session: afterwards no
  command authorized by the platform hierarchy is accepted until the TPM is
  reset.

  @param[in] Tpm2NvObject  The run's first object (only its protocol is used).

  @retval EFI_SUCCESS            The TPM switched the hierarchy off.
  @retval EFI_INVALID_PARAMETER  The object has no protocol.
  @retval EFI_DEVICE_ERROR       A nonzero response code (logged), or a
                                 response too short for its header.
  @retval other                  The status of SubmitCommand.
**/
EFI_STATUS DisablePlatformHierarchy(IN TPM2_NV_OBJECT *Tpm2NvObject);
