// SPDX-License-Identifier: BSD-2-Clause-Patent
// The response-code tables of the NV commands. Rows name the TPM code in a
// comment; H1/H2 mark a handle, P1/P2 a parameter and S1 the first session.
#include "tpm/ResponseCodes.h"

namespace {

// A status as one byte: its number, with 0x80 added for an error. Every
// status of these tables is below 0x80.
constexpr UINT8 Packed(EFI_STATUS Status) { return (UINT8)((Status & 0x7F) | ((Status & MAX_BIT) != 0 ? 0x80 : 0)); }

// One row of a table that serves two commands: 4 bytes in place of 24, no
// padding. Every TPM code of these tables fits in 16 bits.
struct TPM2_RC_ROW {
  UINT16 ResponseCode;
  UINT8 First;
  UINT8 Second;
  constexpr TPM2_RC_ROW(UINT16 Code, EFI_STATUS FirstStatus, EFI_STATUS SecondStatus)
      : ResponseCode(Code), First(Packed(FirstStatus)), Second(Packed(SecondStatus)) {}
};
static_assert(sizeof(TPM2_RC_ROW) == 4, "packed response-code row");

// Columns: TPM2_NV_Read, TPM2_NV_Write.
constexpr TPM2_RC_ROW mNvAccessCodes[] = {
    {0x000, EFI_SUCCESS, EFI_SUCCESS},                        // TPM_RC_SUCCESS
    {0x082, EFI_DEVICE_ERROR, EFI_UNSUPPORTED},               // TPM_RC_ATTRIBUTES
    {0x12F, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},    // TPM_RC_AUTH_UNAVAILABLE
    {0x146, EFI_BAD_BUFFER_SIZE, EFI_BAD_BUFFER_SIZE},        // TPM_RC_NV_RANGE
    {0x148, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED},            // TPM_RC_NV_LOCKED
    {0x149, EFI_SECURITY_VIOLATION, EFI_SECURITY_VIOLATION},  // TPM_RC_NV_AUTHORIZATION
    {0x14A, EFI_NOT_READY, EFI_DEVICE_ERROR},                 // TPM_RC_NV_UNINITIALIZED
    {0x14C, EFI_NOT_FOUND, EFI_DEVICE_ERROR},                 // TPM_RC_NV_DEFINED
    {0x184, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},    // TPM_RC_VALUE + H1
    {0x18B, EFI_NOT_FOUND, EFI_INVALID_PARAMETER},            // TPM_RC_HANDLE + H1
    {0x284, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},    // TPM_RC_VALUE + H2
    {0x28B, EFI_NOT_FOUND, EFI_NOT_FOUND},                    // TPM_RC_HANDLE + H2
    {0x982, EFI_UNSUPPORTED, EFI_UNSUPPORTED},                // TPM_RC_ATTRIBUTES + S1
    {0x98E, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},    // TPM_RC_AUTH_FAIL + S1
    {0x9A2, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},    // TPM_RC_BAD_AUTH + S1
};

// Columns: TPM2_NV_DefineSpace, TPM2_NV_UndefineSpace. An index that already
// exists counts as success for both.
constexpr TPM2_RC_ROW mNvSpaceCodes[] = {
    {0x000, EFI_SUCCESS, EFI_SUCCESS},                      // TPM_RC_SUCCESS
    {0x082, EFI_UNSUPPORTED, EFI_UNSUPPORTED},              // TPM_RC_ATTRIBUTES
    {0x144, EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES},        // TPM_RC_AUTHSIZE
    {0x14B, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},    // TPM_RC_NV_SPACE
    {0x14C, EFI_SUCCESS, EFI_SUCCESS},                      // TPM_RC_NV_DEFINED
    {0x182, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},  // TPM_RC_ATTRIBUTES + H1
    {0x184, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},  // TPM_RC_VALUE + H1
    {0x1D5, EFI_BAD_BUFFER_SIZE, EFI_BAD_BUFFER_SIZE},      // TPM_RC_SIZE + P1
    {0x2C2, EFI_UNSUPPORTED, EFI_UNSUPPORTED},              // TPM_RC_ATTRIBUTES + P2
    {0x2C4, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},  // TPM_RC_VALUE + P2
    {0x2D5, EFI_BAD_BUFFER_SIZE, EFI_BAD_BUFFER_SIZE},      // TPM_RC_SIZE + P2
};

/**
  Looks a code up in one column of a table. One routine for every table, not
  one per table size.

  @param[in] Table         The table.
  @param[in] Rows          Its number of rows.
  @param[in] Column        &TPM2_RC_ROW::First or &TPM2_RC_ROW::Second.
  @param[in] ResponseCode  The code.

  @return  The column's status for the code, or EFI_DEVICE_ERROR when the
           code has no row.
**/
EFI_STATUS Translate(const TPM2_RC_ROW *Table, UINTN Rows, UINT8 TPM2_RC_ROW::*Column, TPM_RC ResponseCode) {
  for (UINTN Index = 0; Index < Rows; Index++) {
    if (Table[Index].ResponseCode == ResponseCode) {
      UINT8 Code = Table[Index].*Column;
      return (Code & 0x7F) | ((Code & 0x80) != 0 ? MAX_BIT : 0);
    }
  }
  return EFI_DEVICE_ERROR;
}

}  // namespace

EFI_STATUS Tpm2NvReadStatus(IN TPM_RC ResponseCode) {
  return Translate(mNvAccessCodes, ARRAY_SIZE(mNvAccessCodes), &TPM2_RC_ROW::First, ResponseCode);
}

EFI_STATUS Tpm2NvWriteStatus(IN TPM_RC ResponseCode) {
  return Translate(mNvAccessCodes, ARRAY_SIZE(mNvAccessCodes), &TPM2_RC_ROW::Second, ResponseCode);
}

EFI_STATUS Tpm2NvDefineSpaceStatus(IN TPM_RC ResponseCode) {
  return Translate(mNvSpaceCodes, ARRAY_SIZE(mNvSpaceCodes), &TPM2_RC_ROW::First, ResponseCode);
}

EFI_STATUS Tpm2NvUnDefineSpaceStatus(IN TPM_RC ResponseCode) {
  return Translate(mNvSpaceCodes, ARRAY_SIZE(mNvSpaceCodes), &TPM2_RC_ROW::Second, ResponseCode);
}

EFI_STATUS Tpm2HierarchyControlStatus(IN TPM_RC ResponseCode) {
  return ResponseCode != TPM_RC_SUCCESS ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}
