// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Force-included (Corvane.inf) after AutoGen.h: lets the code that follows use
  SSE2. Platforms build DXE drivers with -mno-sse (OVMF does, for every
  module), but the digest engines keep their message schedule in 128-bit
  vectors, as the project's own firmware build compiles them. The UEFI X64
  environment has SSE enabled, so a driver may use it; only the compiler has
  to be told.
**/
#pragma GCC target("sse2")
