// SPDX-License-Identifier: BSD-2-Clause-Patent
// Translation of TPM response codes into EFI_STATUS, one table per NV command
// pair. Codes are compared as whole 32-bit values; a code that is not in the
// table translates to EFI_DEVICE_ERROR. TPM2_HierarchyControl has no table:
// every nonzero code is EFI_DEVICE_ERROR.
#pragma once
#include "IndustryStandard/Tpm20.h"
#include "Uefi/UefiBaseType.h"

// The translation of one command's response codes.
typedef EFI_STATUS (*TPM2_RESPONSE_CODE_STATUS)(IN TPM_RC ResponseCode);

/**
  @param[in] ResponseCode  The responseCode of a TPM2_NV_Read response.
  @return  Its status (EFI_SUCCESS for TPM_RC_SUCCESS).
**/
EFI_STATUS Tpm2NvReadStatus(IN TPM_RC ResponseCode);

/**
  @param[in] ResponseCode  The responseCode of a TPM2_NV_Write response.
  @return  Its status (EFI_SUCCESS for TPM_RC_SUCCESS).
**/
EFI_STATUS Tpm2NvWriteStatus(IN TPM_RC ResponseCode);

/**
  @param[in] ResponseCode  The responseCode of a TPM2_NV_DefineSpace response.
  @return  Its status (EFI_SUCCESS for TPM_RC_SUCCESS and TPM_RC_NV_DEFINED).
**/
EFI_STATUS Tpm2NvDefineSpaceStatus(IN TPM_RC ResponseCode);

/**
  @param[in] ResponseCode  The responseCode of a TPM2_NV_UndefineSpace response.
  @return  Its status (EFI_SUCCESS for TPM_RC_SUCCESS and TPM_RC_NV_DEFINED).
**/
EFI_STATUS Tpm2NvUnDefineSpaceStatus(IN TPM_RC ResponseCode);

/**
  @param[in] ResponseCode  The responseCode of a TPM2_HierarchyControl response.
  @return  EFI_SUCCESS for TPM_RC_SUCCESS, else EFI_DEVICE_ERROR.
**/
EFI_STATUS Tpm2HierarchyControlStatus(IN TPM_RC ResponseCode);
