// SPDX-License-Identifier: BSD-2-Clause-Patent
// The TPM's manufacturer and firmware version, asked of the TPM itself
// through TCG2.
#pragma once
#include "Protocol/Tcg2.h"
#include "Uefi/UefiBaseType.h"

// TPM2_GetCapability(TPM_CAP_TPM_PROPERTIES) from TPM_PT_MANUFACTURER up to
// TPM_PT_FIRMWARE_VERSION_1: the manufacturer, the four vendor strings, the
// vendor TPM type, then the first 32 bits of the firmware version (by the
// vendors' convention the major version in the high 16 bits, the minor in
// the low).
constexpr UINT32 TPM_CAP_TPM_PROPERTIES = 0x00000006;
constexpr UINT32 TPM_PT_MANUFACTURER = 0x00000105;
constexpr UINT32 TPM_PT_FIRMWARE_VERSION_1 = 0x0000010B;
constexpr UINT32 TPM_IDENTITY_PROPERTY_COUNT = TPM_PT_FIRMWARE_VERSION_1 - TPM_PT_MANUFACTURER + 1;
constexpr UINTN TPM_GET_CAPABILITY_COMMAND_SIZE = 22;

/**
  Asks the TPM for TPM_PT_MANUFACTURER and TPM_PT_FIRMWARE_VERSION_1 with
  one TPM2_GetCapability. The manufacturer is the property's value as the
  TPM gives it (0x49424D00 for "IBM"): TCG2's own ManufacturerID is not used
  for it, because implementations differ in its byte order (EDK II's TCG2
  driver keeps the TPM's big-endian bytes as they are, 0x004D4249).

  @param[in]  Tcg2          The TCG2 protocol.
  @param[out] Manufacturer  TPM_PT_MANUFACTURER; untouched on failure.
  @param[out] Version       TPM_PT_FIRMWARE_VERSION_1; untouched on failure.

  @retval EFI_SUCCESS       Both are set.
  @retval EFI_DEVICE_ERROR  The TPM answered with an error code, or with a
                            response that does not hold both properties.
  @retval other             SubmitCommand's failure.
**/
EFI_STATUS ReadTpmIdentity(IN EFI_TCG2_PROTOCOL *Tcg2, OUT UINT32 *Manufacturer, OUT UINT32 *Version);
