// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The seam for AutoGen.h's <Library/PcdLib.h>, which it includes because
  Corvane.inf lists the run's gate PCD (so that the build puts the PCD in the
  platform's database and numbers it). The drivers read that PCD through
  PCD_PROTOCOL by token number, never through PcdLib, so C++ gets nothing
  here; C (AutoGen.c) gets MdePkg's PcdLib.h.
**/
#ifndef __cplusplus
#include_next <Library/PcdLib.h>
#endif
