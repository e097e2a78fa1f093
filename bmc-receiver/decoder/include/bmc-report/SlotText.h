// SPDX-License-Identifier: BSD-2-Clause-Patent
// The text of a disk-slot report, "S<slot> <serial> <change>" cut to 31
// characters, taken apart again.
#pragma once
#include <cstddef>

#include "bmc-report/ReportDecoder.h"

namespace bmcreport {

/**
  Parses Text (TextLength characters, no NUL among them) as a slot text and,
  when it is one, fills Out's Change, Slot, Serial, ChangeWord and ChangeCut.

  @retval true   A slot text: a slot of 0-255 printed without leading zeros,
                 a serial of at most 20 characters, and "Mismatch", "Added"
                 or "Lost" (or, in a text of exactly 31 characters, the
                 beginning of one of them).
  @retval false  Not a slot text; Out is not changed.
**/
bool ParseSlotText(const char *Text, size_t TextLength, DecodedReport *Out);

}  // namespace bmcreport
