// SPDX-License-Identifier: BSD-2-Clause-Patent
// Rotation-rate and form-factor code tables.
#include "DeviceCodes.h"

namespace {

struct ROTATION_CODE_MAPPING {
  UINT16 Rate;
  UINT16 Code;
};

constexpr ROTATION_CODE_MAPPING mRotationCodes[] = {
    {1, 0x0501},  // non-rotating medium
    {5400, 0x0000},
    {7200, 0x0100},
    {10000, 0x0200},
    {10025, 0x0300},
    {10500, 0x0600},
    {15000, 0x0400},
};

// Indexed by the nominal form factor: the code, or FORM_FACTOR_NOT_WRITTEN
// to keep the cleared field.
constexpr UINT8 FORM_FACTOR_NOT_WRITTEN = 0xFE;
static_assert(FORM_FACTOR_CODE_UNKNOWN != FORM_FACTOR_NOT_WRITTEN, "a code is never the marker");

constexpr UINT8 mFormFactorCodes[16] = {
    FORM_FACTOR_CODE_UNKNOWN,  // 0: not reported
    FORM_FACTOR_NOT_WRITTEN,   // 1: 5.25 inch
    1,                         // 2: 3.5 inch
    0,                         // 3: 2.5 inch
    FORM_FACTOR_NOT_WRITTEN,   // 4: 1.8 inch
    FORM_FACTOR_NOT_WRITTEN,   // 5: smaller than 1.8 inch
    FORM_FACTOR_CODE_UNKNOWN,
    FORM_FACTOR_CODE_UNKNOWN,
    FORM_FACTOR_CODE_UNKNOWN,
    FORM_FACTOR_CODE_UNKNOWN,
    FORM_FACTOR_CODE_UNKNOWN,
    FORM_FACTOR_CODE_UNKNOWN,
    FORM_FACTOR_CODE_UNKNOWN,
    FORM_FACTOR_CODE_UNKNOWN,
    FORM_FACTOR_CODE_UNKNOWN,
    FORM_FACTOR_CODE_UNKNOWN,
};

}  // namespace

UINT16 RotationCodeFromRate(IN UINT16 Rate) {
  for (const ROTATION_CODE_MAPPING &Mapping : mRotationCodes) {
    if (Mapping.Rate == Rate) {
      return Mapping.Code;
    }
  }
  return ROTATION_CODE_UNKNOWN;
}

EFI_STATUS FormFactorCodeFromNominal(IN UINT8 NominalFormFactor, OUT UINT8 *Code) {
  UINT8 Mapped = mFormFactorCodes[NominalFormFactor & 0x0F];
  if (Mapped == FORM_FACTOR_NOT_WRITTEN) {
    return EFI_UNSUPPORTED;
  }
  *Code = Mapped;
  return EFI_SUCCESS;
}
