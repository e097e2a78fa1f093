// SPDX-License-Identifier: BSD-2-Clause-Patent
// The TPM's firmware version, asked of the TPM itself through TCG2.
#pragma once
#include "Protocol/Tcg2.h"
#include "Uefi/UefiBaseType.h"

// TPM2_GetCapability(TPM_CAP_TPM_PROPERTIES) of one property.
constexpr UINT32 TPM_CAP_TPM_PROPERTIES = 0x00000006;
// The first 32 bits of the vendor's firmware version; by the vendors'
// convention the major version in the high 16 bits, the minor in the low.
constexpr UINT32 TPM_PT_FIRMWARE_VERSION_1 = 0x0000010B;
constexpr UINTN TPM_GET_CAPABILITY_COMMAND_SIZE = 22;

/**
  Asks the TPM for TPM_PT_FIRMWARE_VERSION_1 with TPM2_GetCapability.

  @param[in]  Tcg2     The TCG2 protocol.
  @param[out] Version  The property's value; untouched on failure.

  @retval EFI_SUCCESS       *Version is set.
  @retval EFI_DEVICE_ERROR  The TPM answered with an error code, or with a
                            response that does not hold the property.
  @retval other             SubmitCommand's failure.
**/
EFI_STATUS ReadTpmFirmwareVersion(IN EFI_TCG2_PROTOCOL *Tcg2, OUT UINT32 *Version);
