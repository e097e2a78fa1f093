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

// Indexed by the nominal form factor; Written FALSE keeps the cleared field.
struct FORM_FACTOR_MAPPING {
  BOOLEAN Written;
  UINT8 Code;
};

constexpr FORM_FACTOR_MAPPING mFormFactorCodes[16] = {
    {TRUE, FORM_FACTOR_CODE_UNKNOWN},  // 0: not reported
    {FALSE, 0},                        // 1: 5.25 inch
    {TRUE, 1},                         // 2: 3.5 inch
    {TRUE, 0},                         // 3: 2.5 inch
    {FALSE, 0},                        // 4: 1.8 inch
    {FALSE, 0},                        // 5: smaller than 1.8 inch
    {TRUE, FORM_FACTOR_CODE_UNKNOWN},  {TRUE, FORM_FACTOR_CODE_UNKNOWN}, {TRUE, FORM_FACTOR_CODE_UNKNOWN},
    {TRUE, FORM_FACTOR_CODE_UNKNOWN},  {TRUE, FORM_FACTOR_CODE_UNKNOWN}, {TRUE, FORM_FACTOR_CODE_UNKNOWN},
    {TRUE, FORM_FACTOR_CODE_UNKNOWN},  {TRUE, FORM_FACTOR_CODE_UNKNOWN}, {TRUE, FORM_FACTOR_CODE_UNKNOWN},
    {TRUE, FORM_FACTOR_CODE_UNKNOWN},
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
  const FORM_FACTOR_MAPPING &Mapping = mFormFactorCodes[NominalFormFactor & 0x0F];
  if (!Mapping.Written) {
    return EFI_UNSUPPORTED;
  }
  *Code = Mapping.Code;
  return EFI_SUCCESS;
}
