// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The seam for AutoGen.h's <Library/PcdLib.h>, which it includes into every
  source of a module whose INF lists PCDs (CorvanePlatformSupport). Such a
  module reads its PCDs in C (AutoGen's PcdGet macros need MdePkg's PcdLib),
  so C++ gets nothing here and C gets MdePkg's PcdLib.h.
**/
#ifndef __cplusplus
#include_next <Library/PcdLib.h>
#endif
